// The update commands: check_update answers what the manifest offers; install_update
// downloads and verifies the package with progress events, stops loomhall, runs the installer
// and starts the program anew.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.h"
#include "lib/runtime.h"
#include "lib/sidecar.h"
#include "lib/updater.h"

namespace quillfen::shell {

inline constexpr std::string_view kStatusEvent = "client-update://status";
inline constexpr std::string_view kProgressEvent = "client-update://progress";
inline constexpr std::string_view kDownloadFailedText = "下载更新失败: ";
inline constexpr std::string_view kInstallBusyText = "已有更新正在安装";
inline constexpr std::string_view kInstallFailedPrefix = "[updater] install failed: ";

// What installing needs from the system; tests put in their own.
struct UpdateSystem {
  // Sends an event to every window; failures are ignored.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emitAll;
  // Runs the verified package's installer for the program's folder.
  std::function<std::expected<void, std::string>(const std::string& package)> install;
  // Starts the program anew; the real one does not return.
  std::function<void()> restart;
  StderrWriter writeStderr;

  // The Linux installer run and the restart by exec; events and standard error are the
  // caller's.
  static UpdateSystem Real(std::function<void(std::string_view, const nlohmann::json&)> emitAll,
                           StderrWriter writeStderr);
};

// The update information the page shows, members in the page's order.
nlohmann::ordered_json UpdateInfoJson(const Release& release, std::string_view currentVersion);

// Runs the package as the installer: made executable, started with --install-dir and the
// program's folder, waited for; exit status 0 is success.
std::expected<void, std::string> RunLinuxInstaller(const std::string& package,
                                                   const std::string& installDir);

// Adds check_update and install_update. setup is read at each call; the registry, runtime
// and sidecar outlive the commands.
void RegisterUpdateCommands(CommandRegistry& commands, Runtime& runtime, Sidecar& sidecar,
                            std::function<UpdaterSetup()> setup, UpdateSystem system);

}  // namespace quillfen::shell
