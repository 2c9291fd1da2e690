// The generation call log: one JSON line per gateway attempt in <folder>/generation-calls.jsonl,
// with media and long texts redacted, plus a line in the structured log for every attempt.
// Records carry the owner of the request; reading returns only that owner's records.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ctx.h"

namespace loomhall::generation {

inline constexpr std::string_view kGenCallLogFile = "generation-calls.jsonl";
inline constexpr int kGenCallLogMaxRead = 1000;
inline constexpr std::string_view kRedacted = "[redacted]";

// Guards the log folder, the open file and each append; held only for the open and one write.
std::mutex& genCallLogMu();

// Sets the folder (created when missing; "" turns the file off) and closes an open file.
void SetGenCallLogDir(const std::string& dir);

// One attempt. `request` and `reply` are raw bytes (nullopt: none); `error` only for a failed
// attempt. The context gives the owner and the account token, which never reaches either log.
void logMediaCall(const Ctx& ctx, std::string_view method, std::string_view url,
                  const std::optional<std::string>& request, int status,
                  std::chrono::nanoseconds elapsed, const std::optional<std::string>& reply,
                  const std::optional<std::string>& error);

// A video request that had to drop part of its input; `kept` is "文案" or "图片".
void logVideoInputAdjustment(const Ctx& ctx, std::string_view model, std::string_view reason,
                             std::string_view kept);

// The newest records of `owner`, newest first, at most n (clamped to 1..1000), each as the JSON
// text stored. The file is read from its end; torn or unparsable lines are skipped.
std::vector<std::string> readGenCallLog(std::string_view owner, int n);

// Bytes as the log keeps them: null when empty, the redacted value when they are JSON, else
// {"_head": first 200 characters, "_nonjson": "[N bytes]"}.
nlohmann::json redactJSONForLog(const std::optional<std::string>& bytes);
// Long data URIs, base64 texts and texts over 8192 characters replaced by their lengths.
nlohmann::json redactLogValue(nlohmann::json v);

// Every occurrence of the secret replaced by "[redacted]" (the text as it is when it is empty).
std::string redactSecret(std::string_view text, std::string_view secret);

}  // namespace loomhall::generation
