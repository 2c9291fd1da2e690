#include "api/http.h"

#include <cctype>
#include <charconv>

#include "base/log.h"

namespace loomhall::api {
namespace {
// A refused request's unread body is read and dropped up to this much; past it the
// connection is not worth keeping.
constexpr size_t kDrainLimit = 256u << 20;
}  // namespace

namespace {
// A request without a length and not chunked has an empty body; asking the transport to read
// one would wait for the connection to end and then fail the request.
bool hasBody(const httplib::Request& raw) {
  if (raw.has_header("Content-Length")) return true;
  std::string te = raw.get_header_value("Transfer-Encoding");
  for (auto& c : te) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return te.find("chunked") != std::string::npos;
}
}  // namespace

Request::Request(const httplib::Request& raw, const httplib::ContentReader* reader)
    : raw_(raw), reader_(reader) {
  if (!reader_ || !hasBody(raw_)) consumed_ = bodyDone_ = true;
}

std::string Request::header(const std::string& name) const {
  return raw_.get_header_value(name);
}

std::string Request::query(const std::string& name) const {
  auto it = raw_.params.find(name);
  return it == raw_.params.end() ? "" : it->second;
}

std::string Request::rawQuery() const {
  auto p = raw_.target.find('?');
  return p == std::string::npos ? "" : raw_.target.substr(p + 1);
}

std::string Request::pathValue(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? "" : it->second;
}

Result<std::string> Request::readBody(size_t limit) {
  if (consumed_) return std::string();
  consumed_ = true;
  std::string body;
  // Sized once from the declared length, so a large body is not copied as it grows; a length
  // over the limit is refused below anyway.
  uint64_t declared = 0;
  std::string len = header("Content-Length");
  if (auto [p, ec] = std::from_chars(len.data(), len.data() + len.size(), declared);
      ec == std::errc() && p == len.data() + len.size() && declared <= limit) {
    body.reserve(static_cast<size_t>(declared));
  }
  bool tooLarge = false;
  bool ok = (*reader_)([&](const char* data, size_t n) {
    if (body.size() + n > limit) {
      tooLarge = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (tooLarge) return Fail(Code::TooLarge, "request body too large");
  if (!ok) return Fail(Code::Invalid, "reading the request body failed");
  bodyDone_ = true;
  return body;
}

Result<std::string> Request::readRawBody(size_t limit) {
  // The transport parses a body as a form by the request's type; without it the bytes pass.
  auto& headers = const_cast<httplib::Request&>(raw_).headers;
  auto type = headers.find("Content-Type");
  if (type == headers.end() || !raw_.is_multipart_form_data()) return readBody(limit);
  std::string value = type->second;
  headers.erase(type);
  auto body = readBody(limit);
  headers.emplace("Content-Type", std::move(value));
  return body;
}

bool Request::streamBody(const std::function<bool(const char*, size_t)>& onData) {
  if (consumed_) return true;
  consumed_ = true;
  bodyDone_ = (*reader_)([&](const char* data, size_t n) { return onData(data, n); });
  return bodyDone_;
}

bool Request::streamMultipart(const std::function<bool(const httplib::MultipartFormData&)>& onPart,
                              const std::function<bool(const char*, size_t)>& onData) {
  if (consumed_) return false;
  consumed_ = true;
  bodyDone_ = (*reader_)([&](const httplib::MultipartFormData& f) { return onPart(f); },
                         [&](const char* data, size_t n) { return onData(data, n); });
  return bodyDone_;
}

bool Request::drain() {
  if (consumed_) return bodyDone_;
  consumed_ = true;
  uint64_t declared = 0;
  std::string len = header("Content-Length");
  auto [p, ec] = std::from_chars(len.data(), len.data() + len.size(), declared);
  if (!len.empty() &&
      (ec != std::errc() || p != len.data() + len.size() || declared > kDrainLimit)) {
    return false;
  }
  size_t seen = 0;
  bodyDone_ = (*reader_)([&](const char*, size_t n) {
    seen += n;
    return seen <= kDrainLimit;
  });
  return bodyDone_;
}

void Response::replaceHeader(const std::string& name, const std::string& value) {
  raw_.headers.erase(name);
  raw_.set_header(name, value);
}

void Response::write(int status, std::string body, const std::string& contentType) {
  raw_.status = status;
  started_ = true;
  raw_.body = std::move(body);
  if (!contentType.empty()) replaceHeader("Content-Type", contentType);
}

void Response::stream(int status, size_t length, const std::string& contentType,
                      httplib::ContentProvider provider,
                      httplib::ContentProviderResourceReleaser release) {
  raw_.status = status;
  started_ = true;
  raw_.headers.erase("Content-Type");
  raw_.set_content_provider(length, contentType, std::move(provider), std::move(release));
}

void Response::streamChunked(int status, const std::string& contentType,
                             httplib::ContentProviderWithoutLength provider,
                             httplib::ContentProviderResourceReleaser release) {
  raw_.status = status;
  started_ = true;
  raw_.headers.erase("Content-Type");
  raw_.set_chunked_content_provider(contentType, std::move(provider), std::move(release));
}

platform::HangupWatch watchHangup(Request& r) {
  const auto& raw = r.raw();
  int sock = platform::FindSocket(raw.local_addr, raw.local_port, raw.remote_addr, raw.remote_port);
  if (sock < 0 || !r.stop.stop_possible()) {
    log::Warn("无法监视请求连接", {{"path", r.path()}});
    return {};
  }
  return platform::HangupWatch(sock, r.stop);
}

void disableCompression(Request& r) {
  // The transport decides from the request's header; the request object is its own, not const.
  const_cast<httplib::Request&>(r.raw()).headers.erase("Accept-Encoding");
}

}  // namespace loomhall::api
