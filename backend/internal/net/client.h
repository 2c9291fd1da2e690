// Outbound HTTP over libcurl: the one road by which the service calls anything remote.
// Every exchange is limited to http and https (also on redirects), follows at most 10
// redirects, never sends loopback traffic through a proxy, and ends when the caller's
// context is cancelled or runs out of time. Error texts name the method and the URL without
// its query, so no presigned signature or token in a URL reaches a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/strings.h"

namespace loomhall::net {

// Header lines in the order they are sent or were received.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, compared without letter case ("" when absent).
std::string HeaderValue(const Headers& h, std::string_view name);

// What happens to a response body longer than the cap.
enum class OverCap {
  Fail,  // the call fails with Code::TooLarge
  Cut,   // the body ends at the cap and Response::truncated is set
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;

  // The body, one of: bytes, a file streamed from disk, or a reader. None of them: no body.
  std::optional<std::string> body;
  std::string bodyFile;
  // Fills the buffer and returns the number of bytes, 0 at the end; an error aborts the call.
  std::function<Result<size_t>(char* buf, size_t len)> bodyReader;
  // Length of the reader's body; -1 sends it chunked.
  int64_t bodySize = -1;

  // The response body goes to memory (capped), or to onData, or to responseFile.
  size_t maxBody = 64u << 20;
  OverCap overCap = OverCap::Fail;
  // Called once with the final status and headers as soon as they have arrived, before any
  // body byte; false aborts.
  std::function<bool(int status, const Headers& headers)> onHeaders;
  // Receives the body in pieces; false aborts the call.
  std::function<bool(std::string_view chunk)> onData;
  // Written (created or truncated, mode 0600) with the body; no cap.
  std::string responseFile;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;        // only when neither onData nor responseFile took it
  bool truncated = false;  // OverCap::Cut ended the body at the cap
  std::string header(std::string_view name) const { return HeaderValue(headers, name); }
};

struct Options {
  // The whole exchange: connect, send, headers and the body. Zero: no limit of its own.
  std::chrono::milliseconds timeout{0};
  int maxRedirects = 10;
  bool followRedirects = true;
  // Largest piece a body is received in; 0 keeps curl's own (16 KiB).
  long receiveBuffer = 0;
};

// Thread-safe; one per time limit, shared by every task.
class Client {
 public:
  explicit Client(Options opts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Transport failures come back as Code::Unavailable, the context's end as Canceled or
  // DeadlineExceeded, the client's own limit as DeadlineExceeded, a body over its cap as
  // TooLarge. Any HTTP status is a success here; judging it is the caller's part.
  // Connections are reused. A request is never sent twice without a reply between: a reused
  // connection that closes unanswered fails the call (Unavailable), except for GET, HEAD,
  // OPTIONS and TRACE without a body, which go out once more on a fresh connection.
  Result<Response> Do(const Ctx& ctx, const Request& req) const;

  const Options& options() const { return opts_; }

 private:
  struct Pool;
  Options opts_;
  std::unique_ptr<Pool> pool_;
};

// Whether the text parses as an absolute URL (any scheme); the error names it redacted.
Result<void> CheckURL(std::string_view url);

// The URL as error texts may show it: no query, no fragment, no user or password.
std::string RedactURL(std::string_view url);

// The URL encodings live in base; these names stay for the callers of this unit.
using ::loomhall::PathEscape;
using ::loomhall::QueryEscape;
using ::loomhall::QueryUnescape;

}  // namespace loomhall::net
