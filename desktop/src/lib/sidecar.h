// The loomhall child: starting it, following its output, handing its base URL to the page
// and ending it at exit.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/backend_ready_channel.h"
#include "lib/runtime.h"
#include "platform/child_process.h"

namespace quillfen::shell {

inline constexpr std::string_view kReadyPrefix = "LOOMHALL_READY ";
inline constexpr std::string_view kStderrPrefix = "[loomhall] ";
inline constexpr size_t kTailLines = 5;

inline constexpr std::string_view kNoDataDirText = "无法确定数据目录: ";
inline constexpr std::string_view kNoBackendText = "找不到后端程序: ";
inline constexpr std::string_view kStartFailedText = "后端启动失败: ";
inline constexpr std::string_view kBackendGoneText = "后端进程已退出";
inline constexpr std::string_view kWaitTimeoutText = "等待本机后端启动超时";

struct ShellTimeouts {
  std::chrono::milliseconds serverBaseWait{30000};
  // How long open_url waits for the system's handler to report a failure.
  std::chrono::milliseconds openerWait{10000};
};

// The shell's managed state, one per process.
struct Sidecar {
  BackendReadyReceiver base;
  std::mutex childMu;
  std::unique_ptr<platform::ChildHandle> child;
};

using StderrWriter = std::function<void(std::string_view line)>;

// What starting the child needs from the system; tests put in their own.
struct SidecarSystem {
  std::function<std::optional<std::string>(const char* name)> getEnv;
  std::function<std::expected<std::string, std::string>()> userDataDir;
  std::function<std::expected<std::string, std::string>()> executableDir;
  std::function<std::expected<platform::SpawnedChild, std::string>(
      const std::string& program, const std::vector<std::string>& args)>
      spawn;
  std::function<long()> processId;
  StderrWriter writeStderr;

  static SidecarSystem Real();
};

// The setup step: publishes the base from LOOMHALL_BASE, or starts loomhall from exeName in
// the program's folder and hands the sender to the task that follows it. Never fails the
// start: every failure becomes a failure text on the channel.
void StartBackendSidecar(Sidecar& sidecar, BackendReadySender sender, Runtime& runtime,
                         const SidecarSystem& sys, std::string_view identifier,
                         std::string_view exeName);

// Follows the child's events until it ends: readiness lines publish the base, standard-error
// lines are echoed and the last five kept for the text that reports the child's end.
void WatchBackendOutput(platform::ChildEvents& events, BackendReadySender sender,
                        const StderrWriter& writeStderr, std::stop_token stop = {});

// The base URL or a failure text; nullopt when the deadline passed or stop was asked.
std::optional<BackendState> WaitBackendReady(BackendReadyReceiver& receiver,
                                             std::chrono::steady_clock::time_point deadline,
                                             std::stop_token stop = {});

// The server_base command: the base URL, or the failure text.
std::expected<std::string, std::string> ServerBase(Sidecar& sidecar, std::chrono::milliseconds wait,
                                                   std::stop_token stop = {});

// The exit path: takes the child out of the slot and kills it; failures are ignored.
void KillBackendChild(Sidecar& sidecar);

}  // namespace quillfen::shell
