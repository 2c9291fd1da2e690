/*
 * Delivers a chat request by file and watches for the file to vanish, which is the only sign that
 * a running program took it. DeliverChatRequest finds the folder and SendCodingChatRequest writes,
 * polls and, after the time limit, falls back to LaunchCodingApp. Clock, sleep, environment and
 * program start all go through ChatSystem, while the file work is done directly on the disk.
 */
#include "coding/coding_chat.h"

#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/self.h"

namespace quillfen::coding {

namespace fs = std::filesystem;

namespace {

// Whether there is anything at path (a link counts as itself).
bool Present(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link is still present. A failed query
  // counts as absent.
  auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

ChatSystem ChatSystem::Real(dock::GetEnv getEnv,
                            std::function<void(std::string_view)> writeStderr) {
  ChatSystem s;
  s.getEnv = std::move(getEnv);
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.unixMillis = dock::UnixMillisNow;
  s.start = platform::StartDetached;
  s.writeStderr = std::move(writeStderr);
  return s;
}

std::string CodingRequestText(uint64_t at) {
  nlohmann::ordered_json j;
  j["action"] = "chat";
  j["app"] = "canvas";
  j["at"] = at;
  return j.dump();
}

std::expected<fs::path, std::string> WriteCodingRequest(const fs::path& requestsDir, uint32_t pid,
                                                        uint64_t at) {
  std::error_code ec;
  fs::create_directories(requestsDir, ec);
  if (ec) return std::unexpected("创建 " + requestsDir.string() + " 失败: " + ec.message());
  // Process id and time keep the temporary files of different senders apart: pid 4242 at
  // 1700000000123 gives ".coding.json.4242.1700000000123.tmp".
  std::string temp = ".coding.json." + std::to_string(pid) + "." + std::to_string(at) + ".tmp";
  auto written =
      platform::ReplaceFile(requestsDir.string(), temp, "coding.json", CodingRequestText(at));
  if (!written) return std::unexpected(written.error());
  return requestsDir / "coding.json";
}

std::expected<void, std::string> LaunchCodingApp(const ChatSystem& sys) {
  for (const char* var : {"LOCALAPPDATA", "ProgramFiles"}) {
    auto base = sys.getEnv(var);
    if (!base || base->empty()) continue;
    fs::path program = fs::path(*base) / "QuillfenCoding" / std::string(kCodingProgram);
    if (!Present(program)) continue;
    return sys.start(program.string());
  }
  return std::unexpected(std::string(kCodingProgram) + " not found");
}

std::expected<void, std::string> SendCodingChatRequest(const fs::path& requestsDir,
                                                       ChatTiming timing, const ChatSystem& sys) {
  auto request = WriteCodingRequest(requestsDir, sys.pid, sys.unixMillis());
  if (!request) return std::unexpected(std::string(kWriteFailedText) + request.error());
  auto deadline = sys.now() + timing.timeLimit;
  // The deadline is tested before the sleep and the file after it, so each sleep is followed by a
  // look. A time limit of 0 skips the wait and goes straight to the launch.
  while (sys.now() < deadline) {
    sys.sleep(timing.interval);
    // Gone: a running QuillfenCoding took it.
    if (!Present(*request)) return {};
  }
  auto launched = LaunchCodingApp(sys);
  if (launched) return {};  // the request stays for the program that starts
  if (sys.writeStderr) sys.writeStderr(std::string(kLaunchFailedPrefix) + launched.error());
  // The caller is about to be told of a failure, so the request must not stay for a program
  // started later. It may already be gone, hence the ignored result.
  std::error_code ignored;
  fs::remove(*request, ignored);
  return std::unexpected(std::string(kNotInstalledText));
}

std::expected<void, std::string> DeliverChatRequest(const ChatSystem& sys, ChatTiming timing) {
  auto shared = dock::SharedDir(sys.getEnv);
  if (!shared) return std::unexpected(std::string(dock::kNoSharedDirText));
  return SendCodingChatRequest(*shared / "requests", timing, sys);
}

}  // namespace quillfen::coding
