// The HTTP transport seen by handlers: a request with its context and a response writer.
// cpp-httplib only carries bytes; routing, CORS and body handling are ours.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "platform/hangup.h"

namespace loomhall::api {

// The answer to a request body that cannot be read: its framing is broken or the connection
// failed while it arrived.
inline constexpr std::string_view kMsgBodyUnreadable = "请求体读取失败";
// The answer to a request whose line or head cannot be read.
inline constexpr std::string_view kMsgBadRequest = "请求格式错误";

class Request {
 public:
  // `method` replaces the method of `raw` when given.
  Request(const httplib::Request& raw, const httplib::ContentReader* reader,
          std::string method = "");

  const std::string& method() const { return method_; }
  // The decoded path, without the query.
  const std::string& path() const { return raw_.path; }
  // The path as sent, still percent-encoded, without the query.
  std::string rawPath() const;
  const httplib::Request& raw() const { return raw_; }

  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return raw_.has_header(name); }
  // The first value of a query parameter ("" when absent).
  std::string query(const std::string& name) const;
  bool hasQuery(const std::string& name) const { return raw_.has_param(name); }
  // The raw query string (after "?"), "" when none.
  std::string rawQuery() const;

  std::string pathValue(const std::string& name) const;
  void setPathValue(const std::string& name, std::string v) { params_[name] = std::move(v); }

  // The whole body, or TooLarge when it holds more than `limit` bytes, or Invalid with
  // kMsgBodyUnreadable. A multipart form is read as its bytes.
  Result<std::string> readBody(size_t limit);
  // Streams the body as bytes; the callback returns false to stop. Returns false when reading
  // failed or was stopped.
  bool streamBody(const std::function<bool(const char*, size_t)>& onData);
  // Streams a multipart/form-data body part by part.
  bool streamMultipart(const std::function<bool(const httplib::MultipartFormData&)>& onPart,
                       const std::function<bool(const char*, size_t)>& onData);
  bool isMultipart() const { return raw_.is_multipart_form_data(); }
  // The length and transfer headers do not frame a body (RFC 9112 6.3): nothing is read and the
  // connection ends after the reply.
  bool badFraming() const { return framing_ == Framing::Bad; }
  // Reads and discards what the handler left unread, so keep-alive stays in step. False when
  // the body was not read to its end (a handler stopped early, the rest is too large to be worth
  // reading, or reading failed) or its framing asks for the end of the connection: the
  // connection is then out of step and must close after the reply.
  bool drain();

  Ctx ctx;
  // The source of ctx's stop token: a stop ends the request's work (see hangup.h).
  std::stop_source stop{std::nostopstate};

 private:
  const httplib::Request& raw_;
  const httplib::ContentReader* reader_;
  std::string method_;
  enum class Framing { None, Length, Chunked, Bad };
  static Framing framingOf(const httplib::Request& raw, uint64_t& length, bool& closeAfter);
  // Runs the transport's reader over the body's bytes; false unless it reached the end.
  bool pump(const std::function<bool(const char*, size_t)>& onData);

  std::map<std::string, std::string> params_;
  uint64_t length_ = 0;      // the declared length
  bool closeAfter_ = false;  // a length beside chunked: the message may be smuggled
  Framing framing_ = Framing::None;
  bool consumed_ = false;
  bool bodyDone_ = false;  // the body was read to its end
};

class Response {
 public:
  explicit Response(httplib::Response& raw) : raw_(raw) {}

  void setHeader(const std::string& name, const std::string& value) {
    raw_.set_header(name, value);
  }
  // Replaces every value of a header.
  void replaceHeader(const std::string& name, const std::string& value);
  std::string header(const std::string& name) const { return raw_.get_header_value(name); }
  void writeHeader(int status) {
    raw_.status = status;
    started_ = true;
  }
  // Status, content type and the whole body.
  void write(int status, std::string body, const std::string& contentType);
  // A body streamed by `provider` (offset, length, sink) of the given total length.
  void stream(int status, size_t length, const std::string& contentType,
              httplib::ContentProvider provider,
              httplib::ContentProviderResourceReleaser release = nullptr);
  void streamChunked(int status, const std::string& contentType,
                     httplib::ContentProviderWithoutLength provider,
                     httplib::ContentProviderResourceReleaser release = nullptr);

  bool started() const { return started_; }
  int status() const { return raw_.status; }
  httplib::Response& raw() { return raw_; }

 private:
  httplib::Response& raw_;
  bool started_ = false;
};

// Ends the request's context as soon as its client closes the connection, while the watch lives
// (see platform/hangup.h); inert, with a log line, when the connection cannot be watched.
platform::HangupWatch watchHangup(Request& r);

// The reply goes out uncompressed whatever the client accepts: the transport gzips chunked text
// replies and holds them back until they end, which a stream cannot wait for.
void disableCompression(Request& r);

using Handler = std::function<void(Response&, Request&)>;
// A step in front of handlers: calls next() to go on, or answers itself.
using Middleware = std::function<void(Response&, Request&, const std::function<void()>& next)>;

}  // namespace loomhall::api
