#include "api/helpers.h"

#include "base/strings.h"

namespace loomhall::api {
namespace {
// decodeJSON has no limit of its own in the protocol; this only keeps one request from
// exhausting memory.
constexpr size_t kDecodeCap = 256u << 20;
}  // namespace

void writeJSON(Response& w, int status, const Json& value) {
  std::string body = DumpJSON(value);
  body += '\n';
  w.write(status, std::move(body), std::string(kJSONContentType));
}

void writeError(Response& w, int status, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(message);
  writeJSON(w, status, j);
}

bool decodeJSON(Response& w, Request& r, Json& out) {
  auto body = r.readBody(kDecodeCap);
  if (!body) {
    if (body.error().is(Code::TooLarge)) {
      writeError(w, 413, "请求体过大");
    } else {
      writeError(w, 400, std::string(kMsgBadJSONPrefix) + body.error().message);
    }
    return false;
  }
  auto v = ParseJSON(*body, /*strict=*/false);
  if (!v) {
    writeError(w, 400, std::string(kMsgBadJSONPrefix) + v.error().message);
    return false;
  }
  out = std::move(*v);
  return true;
}

void fail(Response& w, const Error& err) {
  if (err.is(Code::NotFound)) {
    writeError(w, 404, kMsgNotFound);
    return;
  }
  writeError(w, 500, err.message);
}

bool queryFlag(const Request& r, const std::string& name) { return r.query(name) == "1"; }

std::string newID() { return NewID(); }
std::string truncate(std::string_view s, size_t n) { return Truncate(s, n); }

std::string jsonString(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace loomhall::api
