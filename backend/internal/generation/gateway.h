// The transport to the media gateway: URLs with the app code, the account token, one HTTP client
// with its time limit, the retry of HTTP 429, the Chinese texts of gateway failures, and the
// download of result files (which never carries the token or the app code).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "home/client.h"
#include "net/client.h"

namespace loomhall::generation {

inline constexpr std::string_view kGatewayPath = "/api/v1/model-gateway/v1";

// Gateway replies are read up to this size; past it the call fails with kMsgReplyTooLarge.
inline constexpr size_t kMaxGatewayReply = size_t{512} << 20;
// Result files are archived up to this size; a larger one keeps its remote address.
inline constexpr int64_t kMaxResultFile = int64_t{2} << 30;

inline constexpr std::string_view kMsgReplyTooLarge = "网关响应过大";
inline constexpr std::string_view kMsgSafetyBlocked =
    "生成结果未通过内容安全检查，请改写为更中性的画面描述后重试。";
inline constexpr std::string_view kMsgImageRateLimited = "生图请求过于频繁，请稍后重试";
inline constexpr std::string_view kMsgVideoRateLimited = "生视频请求过于频繁，请稍后重试";
inline constexpr std::string_view kMsgMediaRateLimited = "媒体生成请求过于频繁，请稍后重试";

// Every wait of the road, with the values the service runs with; tests shorten them.
struct Timings {
  std::chrono::milliseconds mediaTimeout{std::chrono::seconds(300)};
  // One "second" of the 429 rule: Retry-After counts in it, the doubling starts at it.
  std::chrono::milliseconds retryUnit{std::chrono::seconds(1)};
  // The wait before download attempt k+1 is k times this.
  std::chrono::milliseconds fetchWait{std::chrono::seconds(3)};
  std::chrono::milliseconds summarizerTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds namingLimit{std::chrono::seconds(15)};
  // A video task is polled once per tick; the first poll comes one tick after the submission.
  std::chrono::milliseconds videoPollEvery{std::chrono::seconds(5)};
  // This many failed polls in a row end the wait.
  int videoMaxFailedPolls = 24;
};

// The size limits of the road, with the values the service runs with; tests lower them.
struct Limits {
  size_t maxReply = kMaxGatewayReply;
  int64_t maxResultFile = kMaxResultFile;
};

// The receiver of a downloaded file. begin runs at the start of every attempt's body (so a retry
// starts over) with the reply's Content-Type; write takes the body piece by piece.
struct MediaSink {
  std::function<Result<void>(std::string_view contentType)> begin;
  std::function<Result<void>(std::string_view chunk)> write;
};

// Read-only after construction; safe for any number of tasks at once (the HTTP client is shared,
// the call log has its own lock).
class MediaGateway {
 public:
  // The base is the account service's gateway base; a 401 reports the token to `home`.
  explicit MediaGateway(const home::Client& home, Timings timings = {}, Limits limits = {});

  const std::string& BaseURL() const { return base_; }
  const std::string& AppCode() const { return home_.AppCode(); }
  const Timings& timings() const { return timings_; }
  const Limits& limits() const { return limits_; }
  const net::Client& mediaHTTPClient() const { return http_; }

  // The URL with the `code` query parameter of the app code.
  std::string withCode(std::string_view url) const;

  // The signed-in user's account token ("" when none).
  static std::string mediaAPIKey(const Ctx& ctx);
  // Signs out every session holding the token (after a gateway 401).
  void invalidateMediaCredential(const std::string& token) const;

  // One gateway call with up to two retries of 429; every attempt goes to the call log. The
  // body of a 2xx reply comes back when it is JSON without an `error` member.
  Result<std::string> mediaDo(const Ctx& ctx, std::string_view method, std::string_view url,
                              const std::optional<std::string>& body) const;
  // A GET of a task's state, as mediaDo, except for the reply's `error` member: null is no error
  // (task states carry one while all is well), and a reply for which `ended` holds is the
  // caller's to read (a task that failed names its failure there).
  Result<std::string> mediaPoll(const Ctx& ctx, std::string_view url,
                                const std::function<bool(const Json& reply)>& ended) const;
  // One multipart POST, never retried; logged with only the body's length.
  Result<std::string> mediaDoMultipart(const Ctx& ctx, std::string_view url,
                                       const std::string& body, std::string_view contentType) const;
  // Downloads a result file into the sink, up to 3 attempts (waits of 3 and 6 s); no header of
  // its own, only http(s), also on redirects; a file over the limit fails at once with
  // Code::TooLarge. Returns the reply's Content-Type.
  Result<std::string> fetchMediaWithRetry(const Ctx& ctx, std::string_view url,
                                          MediaSink& sink) const;

 private:
  struct Attempt;
  Result<std::string> send(const Ctx& ctx, std::string_view method, std::string_view url,
                           const std::optional<std::string>& body, std::string_view contentType,
                           const std::optional<std::string>& logRequest, bool retry429,
                           const std::function<bool(const Json&)>* taskEnded = nullptr) const;

  const home::Client& home_;
  std::string base_;
  Timings timings_;
  Limits limits_;
  net::Client http_;
};

// The error a reply body carries in its `error` member, or nullopt when it has none (or, with
// `nullIsNone`, when that member is null).
std::optional<Error> mediaResponseError(std::string_view body, bool nullIsNone = false);
// The error of a failed status: the 429 texts by path, else the body's `error`, else `msg`,
// else "网关返回 %d: %s".
Error mediaGatewayError(int status, std::string_view url, std::string_view body);
bool isOutputSafetyBlocked(std::string_view text);
// The wait after the attempt-th 429: Retry-After seconds (at least 1), else 1 doubled per
// earlier attempt; at most 5 (in units of `unit`).
std::chrono::milliseconds mediaRetryDelay(std::string_view retryAfter, int attempt,
                                          std::chrono::milliseconds unit = std::chrono::seconds(1));
// Waits the duration or until the context ends (its error).
Result<void> sleepWithContext(const Ctx& ctx, std::chrono::nanoseconds d);

}  // namespace loomhall::generation
