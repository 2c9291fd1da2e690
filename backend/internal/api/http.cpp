#include "api/http.h"

#include <cctype>
#include <charconv>

#include "base/log.h"
#include "base/strings.h"

namespace loomhall::api {
namespace {
// A refused request's unread body is read and dropped up to this much; past it the
// connection is not worth keeping.
constexpr size_t kDrainLimit = 256u << 20;

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// While it lives, the request shows the transport no form type, so its reader hands over the
// bytes instead of parsing a form (which, asked for bytes, it cannot do).
class HiddenFormType {
 public:
  explicit HiddenFormType(const httplib::Request& raw)
      : headers_(const_cast<httplib::Request&>(raw).headers) {
    if (!raw.is_multipart_form_data()) return;
    auto [from, to] = headers_.equal_range("Content-Type");
    for (auto it = from; it != to; ++it) values_.push_back(it->second);
    headers_.erase(from, to);
  }
  ~HiddenFormType() {
    for (auto& v : values_) headers_.emplace("Content-Type", std::move(v));
  }
  HiddenFormType(const HiddenFormType&) = delete;
  HiddenFormType& operator=(const HiddenFormType&) = delete;

 private:
  httplib::Headers& headers_;
  std::vector<std::string> values_;
};

}  // namespace

// RFC 9112 6.1-6.3: "chunked" alone, or one decimal length. No length and no chunked is an
// empty body; anything else leaves the body's end unknown. The transport itself takes the
// first value of each header as it stands, so only what it reads the same way passes.
Request::Framing Request::framingOf(const httplib::Request& raw, uint64_t& length,
                                    bool& closeAfter) {
  auto te = raw.headers.equal_range("Transfer-Encoding");
  if (te.first != te.second) {
    if (std::next(te.first) != te.second || ToLowerASCII(te.first->second) != "chunked")
      return Framing::Bad;
    // A length beside chunked is ignored, but such a message may be smuggled.
    closeAfter = raw.has_header("Content-Length");
    return Framing::Chunked;
  }
  auto cl = raw.headers.equal_range("Content-Length");
  if (cl.first == cl.second) return Framing::None;
  const std::string& value = cl.first->second;
  for (auto it = cl.first; it != cl.second; ++it) {
    if (it->second != value) return Framing::Bad;
  }
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (!allDigits(value) || ec != std::errc() || p != value.data() + value.size())
    return Framing::Bad;
  return length == 0 ? Framing::None : Framing::Length;
}

Request::Request(const httplib::Request& raw, const httplib::ContentReader* reader,
                 std::string method)
    : raw_(raw),
      reader_(reader),
      method_(method.empty() ? raw.method : std::move(method)),
      framing_(framingOf(raw, length_, closeAfter_)) {
  if (framing_ == Framing::None) {
    consumed_ = bodyDone_ = true;
  } else if (!reader_ && framing_ != Framing::Bad) {
    consumed_ = true;  // no reader for it: the connection closes after the reply
  }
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

std::string Request::rawPath() const {
  return raw_.target.substr(0, raw_.target.find('?'));
}

std::string Request::pathValue(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? "" : it->second;
}

bool Request::pump(const std::function<bool(const char*, size_t)>& onData) {
  consumed_ = true;
  if (framing_ == Framing::Bad) return false;
  HiddenFormType hidden(raw_);
  bodyDone_ = (*reader_)(onData);
  return bodyDone_;
}

Result<std::string> Request::readBody(size_t limit) {
  if (consumed_) return std::string();
  std::string body;
  // Sized once from the declared length, so a large body is not copied as it grows; a length
  // over the limit is refused below anyway.
  if (framing_ == Framing::Length && length_ <= limit) body.reserve(static_cast<size_t>(length_));
  bool tooLarge = false;
  bool ok = pump([&](const char* data, size_t n) {
    if (body.size() + n > limit) {
      tooLarge = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (tooLarge) return Fail(Code::TooLarge, "request body too large");
  if (!ok) return Fail(Code::Invalid, std::string(kMsgBodyUnreadable));
  return body;
}

bool Request::streamBody(const std::function<bool(const char*, size_t)>& onData) {
  if (consumed_) return true;
  return pump(onData);
}

bool Request::streamMultipart(const std::function<bool(const httplib::MultipartFormData&)>& onPart,
                              const std::function<bool(const char*, size_t)>& onData) {
  if (consumed_) return false;
  consumed_ = true;
  // Without a form type the transport's form reader has no parser to hand the bytes to.
  if (framing_ == Framing::Bad || !isMultipart()) return false;
  bodyDone_ = (*reader_)(onPart, onData);
  return bodyDone_;
}

bool Request::drain() {
  if (framing_ == Framing::Bad || closeAfter_) return false;
  if (consumed_) return bodyDone_;
  if (framing_ == Framing::Length && length_ > kDrainLimit) return false;
  size_t seen = 0;
  return pump([&](const char*, size_t n) {
    seen += n;
    return seen <= kDrainLimit;
  });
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
