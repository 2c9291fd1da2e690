// Asking QuillfenCoding for a chat: a request file in the shared folder, and a start of
// QuillfenCoding when no running copy takes it within the time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "dock/dock.h"

namespace quillfen::coding {

inline constexpr std::string_view kWriteFailedText = "写入对话请求失败: ";
inline constexpr std::string_view kNotInstalledText = "没有找到 QuillfenCoding，请先安装。";
inline constexpr std::string_view kLaunchFailedPrefix = "[coding] launch failed: ";
// The program's file name on this system.
#if defined(_WIN32)
inline constexpr std::string_view kCodingProgram = "QuillfenCoding.exe";
#else
inline constexpr std::string_view kCodingProgram = "QuillfenCoding";
#endif

struct ChatTiming {
  std::chrono::milliseconds timeLimit{2000};
  std::chrono::milliseconds interval{100};
};

// What the request needs from the system; tests put in a clock of their own.
struct ChatSystem {
  dock::GetEnv getEnv;
  std::function<std::chrono::steady_clock::time_point()> now;  // monotonic
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<uint64_t()> unixMillis;
  // Starts the program with no arguments, without waiting for it.
  std::function<std::expected<void, std::string>(const std::string& program)> start;
  std::function<void(std::string_view line)> writeStderr;
  uint32_t pid = 0;

  static ChatSystem Real(dock::GetEnv getEnv, std::function<void(std::string_view)> writeStderr);
};

// The compact text of requests/coding.json.
std::string CodingRequestText(uint64_t at);

// Writes requests/coding.json through its temporary file; the path of the request.
std::expected<std::filesystem::path, std::string> WriteCodingRequest(
    const std::filesystem::path& requestsDir, uint32_t pid, uint64_t at);

// Starts QuillfenCoding from the first of its locations that holds the program; a start
// failure there is final.
std::expected<void, std::string> LaunchCodingApp(const ChatSystem& sys);

// Writes the request, waits for a running QuillfenCoding to take it, else starts one.
std::expected<void, std::string> SendCodingChatRequest(const std::filesystem::path& requestsDir,
                                                       ChatTiming timing, const ChatSystem& sys);

// The command's work: the shared folder's requests folder, 2 s, 100 ms.
std::expected<void, std::string> DeliverChatRequest(const ChatSystem& sys, ChatTiming timing = {});

}  // namespace quillfen::coding
