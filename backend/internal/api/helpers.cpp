#include "api/helpers.h"

#include "base/strings.h"

namespace loomhall::api {
namespace {

// decodeJSON has no limit of its own in the protocol; this only keeps one request from
// exhausting memory.
constexpr size_t kDecodeCap = 256u << 20;

const char* kindOf(const Json& v) {
  if (v.is_string()) return "text";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "list";
  if (v.is_object()) return "object";
  return "null";
}

std::string wrongType(const Json& got, std::string_view key, std::string_view want) {
  return std::string(key) + " must be " + std::string(want) + ", not " + kindOf(got);
}

// The member to read: absent or null leaves the target unset (nullptr, no refusal). A body that
// is not an object has no members to read, so every read of it is refused.
BodyRefusal member(const Json& body, const char* key, const Json*& out) {
  out = nullptr;
  if (body.is_null()) return std::nullopt;
  if (!body.is_object()) return wrongType(body, "the body", "an object");
  auto it = body.find(key);
  if (it != body.end() && !it->is_null()) out = &*it;
  return std::nullopt;
}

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
  if (IsRecordNotFound(err)) {
    writeError(w, 404, kMsgNotFound);
    return;
  }
  writeError(w, statusOf(err.code), err.message);
}

bool queryFlag(const Request& r, const std::string& name) {
  return r.query(name) == "1";
}

BodyRefusal TakeObject(const Json& body, bool allowNull) {
  if (body.is_object() || (allowNull && body.is_null())) return std::nullopt;
  return wrongType(body, "the body", "an object");
}

BodyRefusal TakeText(const Json& body, const char* key, std::optional<std::string>& out) {
  const Json* v;
  if (auto no = member(body, key, v)) return no;
  if (!v) return std::nullopt;
  if (!v->is_string()) return wrongType(*v, key, "text");
  out = v->get<std::string>();
  return std::nullopt;
}

BodyRefusal TakeBool(const Json& body, const char* key, std::optional<bool>& out) {
  const Json* v;
  if (auto no = member(body, key, v)) return no;
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return wrongType(*v, key, "true or false");
  out = v->get<bool>();
  return std::nullopt;
}

BodyRefusal TakeInteger(const Json& body, const char* key, std::optional<int64_t>& out) {
  const Json* v;
  if (auto no = member(body, key, v)) return no;
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) return wrongType(*v, key, "a whole number");
  // The reader keeps a whole number past the signed range as unsigned.
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX))
    return std::string(key) + " is out of range: " + DumpJSON(*v);
  out = v->get<int64_t>();
  return std::nullopt;
}

BodyRefusal TakeTextList(const Json& body, const char* key, std::vector<std::string>& out) {
  const Json* v;
  if (auto no = member(body, key, v)) return no;
  if (!v) return std::nullopt;
  if (!v->is_array()) return wrongType(*v, key, "a list of texts");
  std::vector<std::string> list;
  for (const auto& e : *v) {
    if (!e.is_string()) return wrongType(e, key, "a list of texts");
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return std::nullopt;
}

BodyRefusal TakeList(const Json& body, const char* key, const Json*& out) {
  if (auto no = member(body, key, out)) return no;
  if (out && !out->is_array()) return wrongType(*out, key, "a list");
  return std::nullopt;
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
  for (const auto& [key, out] : members) {
    std::optional<std::string> v;
    if (!readText(w, body, key, v)) return false;
    *out = v.value_or("");
  }
  return true;
}

}  // namespace loomhall::api
