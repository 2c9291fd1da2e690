/*
 * Turns handler results into HTTP replies and request bodies into typed values. Error replies in
 * JSON funnel through writeError into writeJSON, and refusals of the typed reads pass through
 * answered first. A handler normally calls decodeJSON once, then the typed reads on the resulting
 * value. Each of these returns false once it has sent an error reply, so the handler must return
 * at that point.
 */
#include "api/helpers.h"

#include "base/strings.h"

namespace loomhall::api {
namespace {

// decodeJSON has no limit of its own in the protocol; this only keeps one request from
// exhausting memory.
constexpr size_t kDecodeCap = 256u << 20;

// A false result means the 400 is already stored in the response; a later write would replace its
// status and body.
bool answered(Response& w, const BodyRefusal& refusal) {
  if (!refusal) return true;
  writeError(w, 400, std::string(kMsgBadJSONPrefix) + *refusal);
  return false;
}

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

void writeText(Response& w, int status, std::string_view text) {
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.write(status, std::string(text) + "\n", "text/plain; charset=utf-8");
}

bool decodeJSON(Response& w, Request& r, Json& out, std::string* raw) {
  // A body of exactly 268435456 bytes still passes; one more gives 413. Once the body has been
  // consumed, readBody returns an empty string, so a second call would parse "" and not the first
  // text.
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
  // Both outputs are set only after the parse succeeds; on failure they keep their earlier values.
  out = std::move(*v);
  if (raw) *raw = std::move(*body);
  return true;
}

int statusOf(Code code) {
  switch (code) {
    case Code::NotFound:
      return 404;
    case Code::Invalid:
      return 400;
    case Code::Unauthorized:
      return 401;
    case Code::Forbidden:
      return 403;
    case Code::Conflict:
    case Code::VersionConflict:
      return 409;
    case Code::TooLarge:
      return 413;
    case Code::Unavailable:
      return 503;
    default:
      return 500;
  }
}

void fail(Response& w, const Error& err) {
  // Tested before the code mapping so that the client gets the fixed text instead of the error's
  // own message.
  if (IsRecordNotFound(err)) {
    writeError(w, 404, kMsgNotFound);
    return;
  }
  writeError(w, statusOf(err.code), err.message);
}

bool queryFlag(const Request& r, const std::string& name) {
  return r.query(name) == "1";
}

bool objectBody(Response& w, const Json& body, bool allowNull) {
  return answered(w, TakeObject(body, allowNull));
}

bool readText(Response& w, const Json& body, const char* key, std::optional<std::string>& out) {
  return answered(w, TakeText(body, key, out));
}

bool readBool(Response& w, const Json& body, const char* key, std::optional<bool>& out) {
  return answered(w, TakeBool(body, key, out));
}

bool readInteger(Response& w, const Json& body, const char* key, std::optional<int64_t>& out) {
  return answered(w, TakeInteger(body, key, out));
}

bool readTextList(Response& w, const Json& body, const char* key, std::vector<std::string>& out) {
  return answered(w, TakeTextList(body, key, out));
}

bool readList(Response& w, const Json& body, const char* key, const Json*& out) {
  return answered(w, TakeList(body, key, out));
}

bool readTextMembers(Response& w, const Json& body,
                     std::initializer_list<std::pair<const char*, std::string*>> members) {
  if (!objectBody(w, body)) return false;
  // Stops at the first refusal: if the second of three members is refused, the first target is
  // already overwritten and the third untouched.
  for (const auto& [key, out] : members) {
    std::optional<std::string> v;
    if (!readText(w, body, key, v)) return false;
    *out = v.value_or("");
  }
  return true;
}

}  // namespace loomhall::api
