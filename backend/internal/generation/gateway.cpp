/*
 * Carries media traffic in two ways. API calls all end in `send`, which adds the app code and the
 * account token, logs each attempt, repeats rate-limited calls where allowed and returns either
 * the JSON text of a reply or an error with the token masked. Result files go through
 * `fetchMediaWithRetry`, which streams them into a sink without the token and under a size limit.
 * The functions at the end turn replies into error texts and compute or carry out the waits.
 */
#include "generation/gateway.h"

#include <charconv>
#include <condition_variable>
#include <mutex>

#include "base/json.h"
#include "base/strings.h"
#include "content/session_ctx.h"
#include "generation/calllog.h"

namespace loomhall::generation {
namespace {

using Clock = std::chrono::steady_clock;

// Counts the first try as well, for both API calls and downloads.
constexpr int kMaxAttempts = 3;
// Caps the server's own Retry-After too, so a large value cannot hold a request for long.
constexpr int kMaxRetryUnits = 5;
constexpr size_t kErrorTextCut = 500;

// Only 401 gets its own code, so callers can tell a refused token from other gateway failures.
Error gatewayFailure(int status, std::string text) {
  return Error(status == 401 ? Code::Unauthorized : Code::Unavailable, std::move(text));
}

// The form for a 2xx reply that is not JSON, and for failed statuses without a message.
std::string statusText(int status, std::string_view body) {
  return "网关返回 " + std::to_string(status) + ": " + Truncate(body, kErrorTextCut);
}

// Takes the first non-empty of message, code and type: {"message":" ","code":"X"} gives "X". A
// field that is neither a string nor null, such as a numeric code, ends the search with `usable`
// false, and the caller prints the whole value instead.
std::string errorTextOfObject(const Json& e, bool& usable) {
  usable = false;
  std::string parts[3];
  const char* keys[3] = {"message", "code", "type"};
  for (int i = 0; i < 3; ++i) {
    auto it = e.find(keys[i]);
    if (it == e.end() || it->is_null()) continue;
    if (!it->is_string()) return "";
    parts[i] = std::string(TrimSpace(it->get_ref<const std::string&>()));
  }
  const std::string& message = parts[0];
  const std::string& code = parts[1];
  // The two content-check cases come before the plain text, so the user sees a fixed explanation
  // and not the gateway's wording.
  if (isOutputSafetyBlocked(message)) {
    usable = true;
    return std::string(kMsgSafetyBlocked);
  }
  if (code == "DataInspectionFailed" ||
      ToLowerASCII(message).find("green net check failed") != std::string::npos) {
    usable = true;
    return "参考图未通过内容安全检查，请更换图片后重试（" +
           (code.empty() ? std::string("DataInspectionFailed") : code) + "）";
  }
  std::string text = FirstNonEmpty({parts[0], parts[1], parts[2]});
  usable = !text.empty();
  return text;
}

}  // namespace

MediaGateway::MediaGateway(const home::Client& home, Timings timings, Limits limits)
    : home_(home),
      base_(home.GatewayBaseURL()),
      timings_(timings),
      limits_(limits),
      http_(net::Options{.timeout = timings.mediaTimeout}) {}

std::string MediaGateway::withCode(std::string_view url) const {
  return home::WithAppCode(url, AppCode());
}

std::string MediaGateway::mediaAPIKey(const Ctx& ctx) {
  return content::homeTokenFromCtx(ctx);
}

// Hands the token to the home client with the unauthorized error, just as if one of its own calls
// had been refused.
void MediaGateway::invalidateMediaCredential(const std::string& token) const {
  home_.CheckAuth(token, home::ErrUnauthorized());
}

Result<std::string> MediaGateway::mediaDo(const Ctx& ctx, std::string_view method,
                                          std::string_view url,
                                          const std::optional<std::string>& body) const {
  // The body doubles as the log text, and a call without a body sends no Content-Type.
  return send(ctx, method, url, body, body ? "application/json" : "", body, true);
}

Result<std::string> MediaGateway::mediaPoll(
    const Ctx& ctx, std::string_view url,
    const std::function<bool(const Json& reply)>& ended) const {
  // `ended` changes how a 2xx reply is judged: a finished task is returned even if it carries an
  // error, for the caller to read, and in an unfinished one a null error counts as none.
  return send(ctx, "GET", url, std::nullopt, "", std::nullopt, true, &ended);
}

Result<std::string> MediaGateway::mediaDoMultipart(const Ctx& ctx, std::string_view url,
                                                   const std::string& body,
                                                   std::string_view contentType) const {
  // The log gets only the size, for example {"multipart_bytes":2048}, in place of the image bytes.
  // Rate-limited uploads are not repeated.
  Json summary = Json::object();
  summary["multipart_bytes"] = body.size();
  return send(ctx, "POST", url, body, contentType, DumpJSON(summary), false);
}

Result<std::string> MediaGateway::send(const Ctx& ctx, std::string_view method,
                                       std::string_view url, const std::optional<std::string>& body,
                                       std::string_view contentType,
                                       const std::optional<std::string>& logRequest, bool retry429,
                                       const std::function<bool(const Json&)>* taskEnded) const {
  // Read once, so each attempt and the masking below use the same token.
  const std::string token = mediaAPIKey(ctx);
  // No error text leaves here with the token in it, whatever the gateway echoed.
  auto failed = [&](Error e) {
    e.message = redactSecret(e.message, token);
    return Fail(std::move(e));
  };
  // Has no bound of its own: the one `continue` needs `attempt` below `kMaxAttempts`, so a third
  // 429 falls through to the error.
  for (int attempt = 1;; ++attempt) {
    auto start = Clock::now();
    std::string full = withCode(url);
    if (auto ok = net::CheckURL(full); !ok) return failed(ok.error());
    net::Request req;
    req.method = std::string(method);
    req.url = full;
    if (!contentType.empty()) req.headers.emplace_back("Content-Type", std::string(contentType));
    req.headers.emplace_back("Accept-Language", "zh-CN");
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    req.body = body;
    req.maxBody = limits_.maxReply;
    // Kept outside the result because a failed call returns no response. A 401 whose body was too
    // large or broke off still invalidates the token this way.
    int seen = 0;
    req.onHeaders = [&seen](int status, const net::Headers&) {
      seen = status;
      return true;
    };
    auto r = http_.Do(ctx, req);
    auto elapsed = Clock::now() - start;
    if (!r) {
      Error e = r.error();
      if (e.is(Code::TooLarge)) e = Error(Code::TooLarge, std::string(kMsgReplyTooLarge));
      if (seen == 401 && !token.empty()) invalidateMediaCredential(token);
      logMediaCall(ctx, method, url, logRequest, seen, elapsed, std::nullopt, e.message);
      return failed(std::move(e));
    }
    const int status = r->status;
    const std::string& reply = r->body;
    if (status == 401 && !token.empty()) invalidateMediaCredential(token);
    // Redirect statuses do not count as success and take the error path below.
    if (status < 300) {
      auto parsed = ParseJSON(reply);
      std::optional<Error> e;
      if (!parsed) {
        e = Error(Code::Unavailable, statusText(status, reply));
      } else if (!(taskEnded && (*taskEnded)(*parsed))) {
        // A 2xx reply can still report a failure in its `error` member.
        e = mediaResponseError(reply, taskEnded != nullptr);
      }
      if (e) {
        logMediaCall(ctx, method, url, logRequest, status, elapsed, reply, e->message);
        return failed(std::move(*e));
      }
      logMediaCall(ctx, method, url, logRequest, status, elapsed, reply, std::nullopt);
      // Must follow the log call, since `reply` refers to the string moved out here.
      return std::move(r->body);
    }
    if (status == 429 && retry429 && attempt < kMaxAttempts) {
      logMediaCall(ctx, method, url, logRequest, status, elapsed, reply,
                   "429 限流,重试第 " + std::to_string(attempt) + " 次");
      auto wait = mediaRetryDelay(r->header("Retry-After"), attempt, timings_.retryUnit);
      // A context that ends during the wait ends the call with the context's error, not with the
      // 429.
      if (auto slept = sleepWithContext(ctx, wait); !slept) return failed(slept.error());
      continue;
    }
    Error e = mediaGatewayError(status, url, reply);
    logMediaCall(ctx, method, url, logRequest, status, elapsed, reply, e.message);
    return failed(std::move(e));
  }
}

// Returns the Content-Type of the attempt that succeeded. `begin` runs again on the same sink
// after a broken transfer, so a sink must start over there and drop what it had.
Result<std::string> MediaGateway::fetchMediaWithRetry(const Ctx& ctx, std::string_view url,
                                                      MediaSink& sink) const {
  const int64_t limit = limits_.maxResultFile;
  Error last(Code::Unavailable, "下载失败");
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (attempt > 1) {
      // The wait grows with each try: none before the first, one `fetchWait` before the second,
      // two before the third.
      if (auto slept = sleepWithContext(ctx, timings_.fetchWait * (attempt - 1)); !slept)
        return Fail(slept.error());
    }
    net::Request req;
    req.url = std::string(url);
    int status = 0;
    std::string contentType;
    std::optional<Error> local;  // the sink's failure or the size limit: not worth a retry
    int64_t got = 0;
    auto overLimit = [&] {
      local = Error(Code::TooLarge, "结果文件超过 " + std::to_string(limit) + " 字节");
      return false;
    };
    req.onHeaders = [&](int s, const net::Headers& h) {
      status = s;
      if (s >= 300) return false;
      // A file declared too large is refused before any of it is fetched.
      const std::string header = net::HeaderValue(h, "Content-Length");
      std::string_view declared = TrimSpace(header);
      int64_t length = 0;
      auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
      // A number too big for 64 bits counts as over the limit. A missing or malformed length is
      // let through, and the byte count in `onData` enforces the limit instead.
      if (ec == std::errc::result_out_of_range ||
          (ec == std::errc() && end == declared.data() + declared.size() && length > limit))
        return overLimit();
      contentType = net::HeaderValue(h, "Content-Type");
      // Comes after the status and length checks, so a refused reply never touches the sink.
      if (auto ok = sink.begin(contentType); !ok) {
        local = ok.error();
        return false;
      }
      return true;
    };
    req.onData = [&](std::string_view chunk) {
      // Counted before writing, so the sink never receives more than `limit` bytes in one attempt.
      got += static_cast<int64_t>(chunk.size());
      if (got > limit) return overLimit();
      if (auto ok = sink.write(chunk); !ok) {
        local = ok.error();
        return false;
      }
      return true;
    };
    auto r = http_.Do(ctx, req);
    // The order matters: stopping from a callback can also make the call itself fail. The local
    // reason is therefore read first, then the status, and only then the transport error.
    if (local) return Fail(*local);
    if (status >= 300) {
      last = Error(Code::Unavailable, "HTTP " + std::to_string(status));
      continue;
    }
    if (!r) {
      // A cancelled or expired context would fail the next try too, so it ends the loop at once.
      if (ctx.done()) return Fail(ctx.err());
      last = r.error();
      continue;
    }
    return contentType;
  }
  return Fail(last);
}

// Empty text, non-JSON and JSON that is not an object all give no error here. With `nullIsNone`
// false, {"error":null} does count as one and reads "网关返回错误: null".
std::optional<Error> mediaResponseError(std::string_view body, bool nullIsNone) {
  std::string_view t = TrimSpace(body);
  if (t.empty()) return std::nullopt;
  auto parsed = ParseJSON(t);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("error");
  if (it == parsed->end() || (nullIsNone && it->is_null())) return std::nullopt;
  const Json& ev = *it;
  if (ev.is_object()) {
    bool usable = false;
    std::string text = errorTextOfObject(ev, usable);
    if (usable) return Error(Code::Unavailable, std::move(text));
  }
  if (ev.is_string()) {
    std::string_view s = TrimSpace(ev.get_ref<const std::string&>());
    if (!s.empty()) return Error(Code::Unavailable, std::string(s));
  }
  // Reached by an unusable object, a blank string, a number, a list or a boolean: the raw value is
  // shown, cut to `kErrorTextCut`.
  return Error(Code::Unavailable, "网关返回错误: " + Truncate(DumpJSON(ev), kErrorTextCut));
}

// A 429 is worded by the kind of call, found in the address, and its body is ignored. Other
// statuses use the first text found: the `error` member, then `msg`, then the status with the
// start of the body.
Error mediaGatewayError(int status, std::string_view url, std::string_view body) {
  if (status == 429) {
    if (url.find("/images/generations") != std::string_view::npos)
      return gatewayFailure(status, std::string(kMsgImageRateLimited));
    if (url.find("/videos") != std::string_view::npos)
      return gatewayFailure(status, std::string(kMsgVideoRateLimited));
    return gatewayFailure(status, std::string(kMsgMediaRateLimited));
  }
  if (auto e = mediaResponseError(body)) return gatewayFailure(status, std::move(e->message));
  if (auto parsed = ParseJSON(body); parsed && parsed->is_object()) {
    std::string raw = JSONText(*parsed, "msg");
    std::string_view msg = TrimSpace(raw);
    if (!msg.empty()) return gatewayFailure(status, std::string(msg));
  }
  return gatewayFailure(status, statusText(status, body));
}

bool isOutputSafetyBlocked(std::string_view text) {
  return ToLowerASCII(TrimSpace(text)).find("inappropriate content") != std::string::npos;
}

std::chrono::milliseconds mediaRetryDelay(std::string_view retryAfter, int attempt,
                                          std::chrono::milliseconds unit) {
  std::string_view t = TrimSpace(retryAfter);
  long long units = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), units);
  // Only a whole number of at least 1 is taken from the header; a date, "0" or "2s" falls back to
  // doubling. Attempts 1, 2 and 3 then wait 1, 2 and 4 units, and a fourth would reach 8 and be
  // cut to 5. A header of "30" also gives 5.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || units < 1) {
    units = 1;
    for (int i = 1; i < attempt && units < kMaxRetryUnits; ++i) units *= 2;
  }
  if (units > kMaxRetryUnits) units = kMaxRetryUnits;
  return unit * units;
}

Result<void> sleepWithContext(const Ctx& ctx, std::chrono::nanoseconds d) {
  // Nothing to wait for is a success, even if the context has already ended.
  if (d <= std::chrono::nanoseconds::zero()) return {};
  auto until = Clock::now() + d;
  bool ctxFirst = false;
  // If the deadline falls within the wait, sleeping to the end is pointless: it wakes at the
  // deadline and reports the context's error.
  if (ctx.deadline() && *ctx.deadline() < until) {
    until = *ctx.deadline();
    ctxFirst = true;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token stop = ctx.stopToken();
  // The predicate stays false, so a spurious wake-up goes back to sleep; only the time or a stop
  // request ends the wait. The stop token wakes it at once, without polling.
  cv.wait_until(lock, stop, until, [] { return false; });
  if (stop.stop_requested() || ctxFirst) return Fail(ctx.err());
  return {};
}

}  // namespace loomhall::generation
