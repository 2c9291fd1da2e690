/*
 * Talks to the HOME service: builds the requests, unwraps the reply envelope and decodes its data
 * into typed results. Every endpoint method goes through CallJSON() into callWithHeaders(), which
 * returns the raw JSON text of the envelope's `data`, and the method then decodes that text by
 * itself. The typed readers share one convention: false means a wrong type and the whole decode is
 * given up. Tokens are passed in on each call and are not kept by the client, and a refused token
 * is reported only when the caller hands the error to CheckAuth().
 */
#include "home/client.h"

#include <limits>

#include "base/strings.h"

namespace loomhall::home {
namespace {

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Typed reads in the decoder's rules: an absent member or null is the zero value, a value of
// another type fails the whole decode.
bool readString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // `out` is left untouched here, so the zero value comes from the caller passing a fresh
  // variable. The other readers rely on the same.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool intValue(const Json& v, int64_t& out) {
  if (v.is_null()) return true;
  // The unsigned case has to come first, because is_number_integer() is true for unsigned values
  // as well and the range check would be skipped. 9223372036854775808, one above the int64_t
  // maximum, is refused instead of wrapping to a negative number.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  // A number written as 7.0 is stored as floating point and fails here, even though it is whole.
  if (!v.is_number_integer()) return false;
  out = v.get<int64_t>();
  return true;
}

bool readInt64(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  // Only the absent member is handled here, since intValue() already accepts null.
  return it == obj.end() || intValue(*it, out);
}

bool readNumber(const Json& obj, const char* key, double& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // Integers pass as well as fractions and are converted to double.
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// Each element of an array member (absent or null: none) through `one`; elements must be
// objects or null.
template <class F>
bool readObjects(const Json& obj, const char* key, F one) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& e : *it) {
    if (!e.is_null() && !e.is_object()) return false;
    // A null element reaches `one` as an empty object and so yields an entry of zero values. If
    // `one` returns false the loop stops, but what it stored for earlier elements remains, so the
    // caller must throw its result away.
    if (!one(e.is_null() ? Json::object() : e)) return false;
  }
  return true;
}

bool readStrings(const Json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    if (v.is_null()) {
      // A null element becomes an empty string and keeps its place: ["a",null] gives "a" and "".
      out.emplace_back();
    } else if (v.is_string()) {
      out.push_back(v.get<std::string>());
    } else {
      return false;
    }
  }
  return true;
}

// An object or null (which decodes to the zero value).
std::optional<Json> decodeObject(std::string_view text) {
  auto v = ParseJSON(text);
  if (!v || !(v->is_object() || v->is_null())) return std::nullopt;
  return std::move(*v);
}

// `data` keeps the member's JSON text unparsed, so each endpoint can decode it by its own rules.
// It is empty when the member is absent, and a missing `code` reads as 0, which means success.
struct Envelope {
  int64_t code = 0;
  std::string msg;
  std::string data;
};

std::optional<Envelope> decodeEnvelope(std::string_view body) {
  auto v = decodeObject(body);
  if (!v) return std::nullopt;
  Envelope env;
  if (v->is_null()) return env;
  if (!readInt64(*v, "code", env.code) || !readString(*v, "msg", env.msg)) return std::nullopt;
  // Runs only after the body has parsed as a JSON object, because RawMember() scans the text
  // without validating it.
  if (auto raw = RawMember(body, "data")) env.data = std::string(*raw);
  return env;
}

// Whether the byte may appear in an HTTP header name. Setting bit 0x20 folds upper-case letters
// onto lower-case ones, 'A' (0x41) to 'a' (0x61), so one range check covers both.
bool tokenByte(unsigned char c) {
  if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Index just past the JSON string that starts at text[i] == '"'.
size_t skipString(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so the quote in "a\"b" does not end the string. Text
      // that ends inside a string gives text.size().
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

size_t skipSpace(std::string_view text, size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
  return i;
}

// Index just past the JSON value at text[i]; nesting is counted, never recursed.
size_t skipValue(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  char c = text[i];
  if (c == '"') return skipString(text, i);
  if (c == '{' || c == '[') {
    // The opening bracket raises the depth to 1, and the value ends where it is back at 0. Both
    // bracket kinds share the one counter, so mismatched pairs go unnoticed and validity is left
    // to the JSON parser.
    size_t depth = 0;
    while (i < text.size()) {
      char d = text[i];
      if (d == '"') {
        // Strings are skipped whole, otherwise the brace inside {"a":"}"} would end the object too
        // early.
        i = skipString(text, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  // Numbers, true, false and null have no closing mark, so they run up to the next comma, closing
  // bracket or space.
  while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos)
    ++i;
  return i;
}

}  // namespace

const Error& ErrUnauthorized() {
  // One shared object, built on first use and alive until the program ends, so returning a
  // reference is fine.
  static const Error e(Code::Unauthorized, std::string(kMsgUnauthorized));
  return e;
}

std::string BadReplyText(int status) {
  return "HOME 响应异常(HTTP " + std::to_string(status) + ")";
}

// A label of nothing but spaces counts as missing and the id is shown in its place.
std::string CatalogModel::DisplayName() const {
  std::string_view l = TrimSpace(label);
  return l.empty() ? id : std::string(l);
}

// Empty members are left out and only `id` is always written. The keys are the ones Catalog()
// reads.
Json CatalogModel::toJSON() const {
  Json j = Json::object();
  j["id"] = id;
  if (!label.empty()) j["label"] = label;
  if (!capabilities.empty()) j["capabilities"] = capabilities;
  if (!category.empty()) j["category"] = category;
  if (!tiers.empty()) j["tiers"] = tiers;
  if (!defaultVariant.empty()) j["default_variant"] = defaultVariant;
  return j;
}

// http_ takes its timeout from opts_, not from `opts`, which has been moved from by then. Members
// are initialised in the order of their declaration, so opts_ must stay declared before http_ in
// the class.
Client::Client(std::string_view baseURL, std::string_view appCode, Options opts)
    : base_(trimTrailingSlashes(baseURL)),
      code_(TrimSpace(appCode)),
      opts_(std::move(opts)),
      http_(net::Options{.timeout = opts_.timeout}) {}

Result<std::string> Client::CallJSON(const Ctx& ctx, std::string_view method, std::string_view path,
                                     const std::optional<Json>& body,
                                     std::string_view token) const {
  return callWithHeaders(ctx, method, path, body, token, {});
}

Result<std::string> Client::CallJSONWithHeaders(const Ctx& ctx, std::string_view method,
                                                std::string_view path,
                                                const std::optional<Json>& body,
                                                std::string_view token,
                                                const net::Headers& extra) const {
  return callWithHeaders(ctx, method, path, body, token, extra);
}

Result<std::string> Client::callWithHeaders(const Ctx& ctx, std::string_view method,
                                            std::string_view path, const std::optional<Json>& body,
                                            std::string_view token,
                                            const net::Headers& extra) const {
  // Without a base URL the call fails here, before a request is built.
  if (base_.empty()) return Fail(Code::Unavailable, std::string(kMsgNoBaseURL));
  net::Request req;
  req.method = std::string(method);
  // The app code joins the query before the check, so the URL that is checked is exactly the one
  // that is sent.
  req.url = WithAppCode(base_ + std::string(path), code_);
  if (auto ok = net::CheckURL(req.url); !ok) return Fail(ok.error());
  if (body) {
    req.body = DumpJSON(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.headers.emplace_back("Accept-Language", "zh-CN");
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  // An extra header replaces one of the same name instead of being added beside it:
  // "accept-language" is put in canonical form and takes over the "zh-CN" entry. The comparison
  // works because the names set above are already canonical. If `extra` repeats a name, its last
  // value wins.
  for (const auto& [name, value] : extra) {
    std::string key = CanonicalHeaderKey(name);
    bool replaced = false;
    for (auto it = req.headers.begin(); it != req.headers.end();) {
      if (it->first != key) {
        ++it;
      } else if (!replaced) {
        it->second = value;
        replaced = true;
        ++it;
      } else {
        // erase() returns the element after the removed one, so the iterator must not be advanced
        // again.
        it = req.headers.erase(it);
      }
    }
    if (!replaced) req.headers.emplace_back(key, value);
  }
  req.maxBody = kMaxReplyBytes;
  req.overCap = net::OverCap::Cut;

  auto resp = http_.Do(ctx, req);
  if (!resp) return Fail(Wrap(kMsgConnectPrefix, resp.error()));
  // Tested before the body is decoded, so a 401 with an unreadable body is still reported as
  // unauthorized. Other statuses are not tested: the envelope decides, and the status only appears
  // in the bad-reply text.
  if (resp->status == 401) return Fail(ErrUnauthorized());
  auto env = decodeEnvelope(resp->body);
  if (!env) return Fail(Code::Unavailable, BadReplyText(resp->status));
  if (env->code != 0) {
    // The service's own message is passed on when it has one, and a blank one gives way to the
    // general failure text.
    std::string_view msg = TrimSpace(env->msg);
    return Fail(Code::Invalid, msg.empty() ? std::string(kMsgFailed) : std::string(msg));
  }
  return std::move(env->data);
}

Result<std::string> parseToken(std::string_view data) {
  auto v = decodeObject(data);
  std::string token;
  // The order of the conditions matters, since readString() fills `token` before IsBlank() looks
  // at it. Null data skips the read and leaves the token empty, so bad JSON, null, a wrong type
  // and a blank token all end in the same error.
  if (!v || (v->is_object() && !readString(*v, "token", token)) || IsBlank(token)) {
    return Fail(Code::Unavailable, std::string(kMsgNoToken));
  }
  return token;
}

Result<std::string> Client::LoginPassword(const Ctx& ctx, std::string_view phone,
                                          std::string_view password) const {
  // The app code travels twice: as `oem_code` in the body and as the `code` query parameter that
  // callWithHeaders() adds. The empty token below means that no Authorization header is sent.
  Json body = {{"phone", phone}, {"password", password}, {"oem_code", code_}};
  auto data = CallJSON(ctx, "POST", "/api/v1/auth/login/password", body, "");
  if (!data) return Fail(data.error());
  return parseToken(*data);
}

Result<std::string> Client::LoginSMS(const Ctx& ctx, std::string_view phone,
                                     std::string_view code) const {
  // `code` is the caller's SMS code and code_ is the app code, and the two must not be swapped.
  Json body = {{"phone", phone}, {"code", code}, {"oem_code", code_}};
  auto data = CallJSON(ctx, "POST", "/api/v1/auth/login/sms", body, "");
  if (!data) return Fail(data.error());
  return parseToken(*data);
}

Result<void> Client::SendSMS(const Ctx& ctx, std::string_view phone) const {
  Json body = {{"phone", phone}};
  // The returned data is not looked at, as an envelope with code 0 is all that counts as success.
  auto data = CallJSON(ctx, "POST", "/api/v1/auth/sms/send", body, "");
  if (!data) return Fail(data.error());
  return {};
}

Result<User> Client::UserDetail(const Ctx& ctx, std::string_view token) const {
  auto data = CallJSON(ctx, "GET", "/api/v1/user/detail", std::nullopt, token);
  if (!data) return Fail(data.error());
  auto bad = [] { return Fail(Code::Unavailable, std::string(kMsgBadUser)); };
  auto v = decodeObject(*data);
  if (!v) return bad();
  User u;
  if (v->is_object()) {
    auto it = v->find("user");
    if (it != v->end() && !it->is_null()) {
      if (!it->is_object()) return bad();
      if (!readInt64(*it, "id", u.id) || !readString(*it, "phone", u.phone) ||
          !readString(*it, "name", u.name) || !readString(*it, "email", u.email)) {
        return bad();
      }
    }
  }
  // An id of 0 stands for no user. Null data, a missing or null `user` and a `user` without an id
  // all arrive here without a type error and are refused together.
  if (u.id == 0) return bad();
  return u;
}

// Sends the current token and returns the new one. The client stores neither, so the caller has to
// take over the result.
Result<std::string> Client::Refresh(const Ctx& ctx, std::string_view token) const {
  auto data = CallJSON(ctx, "GET", "/api/v1/auth/refresh", std::nullopt, token);
  if (!data) return Fail(data.error());
  return parseToken(*data);
}

Result<std::vector<CatalogModel>> Client::Catalog(const Ctx& ctx, std::string_view token) const {
  auto data = CallJSON(ctx, "GET", "/api/v1/model-gateway/catalog", std::nullopt, token);
  if (!data) return Fail(data.error());
  auto bad = [] { return Fail(Code::Unavailable, std::string(kMsgBadCatalog)); };
  auto v = decodeObject(*data);
  if (!v) return bad();
  std::vector<CatalogModel> out;
  // Null data is an empty catalog, not an error.
  if (v->is_null()) return out;
  bool ok = readObjects(*v, "models", [&](const Json& m) {
    CatalogModel cm;
    if (!readString(m, "id", cm.id) || !readString(m, "label", cm.label) ||
        !readStrings(m, "capabilities", cm.capabilities) ||
        !readString(m, "category", cm.category) || !readStrings(m, "tiers", cm.tiers) ||
        !readString(m, "default_variant", cm.defaultVariant)) {
      return false;
    }
    // Entries whose id is blank after trimming are dropped quietly, while a member of the wrong
    // type in any entry fails the whole catalog.
    cm.id = std::string(TrimSpace(cm.id));
    if (!cm.id.empty()) out.push_back(std::move(cm));
    return true;
  });
  if (!ok) return bad();
  return out;
}

std::optional<StorageQuota> DecodeStorageQuota(std::string_view data) {
  auto v = decodeObject(data);
  if (!v) return std::nullopt;
  StorageQuota q;
  if (v->is_null()) return q;
  const Json& o = *v;
  if (!readInt64(o, "used_bytes", q.usedBytes) || !readInt64(o, "quota_bytes", q.quotaBytes) ||
      !readInt64(o, "base_bytes", q.baseBytes) || !readInt64(o, "extra_bytes", q.extraBytes)) {
    return std::nullopt;
  }
  if (auto it = o.find("usage_by_app"); it != o.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    std::map<std::string, int64_t> usage;
    for (auto& [app, bytes] : it->items()) {
      // usage[app] creates the entry with 0 before intValue() fills it, so an app whose value is
      // null stays in the map with 0 bytes.
      if (!intValue(bytes, usage[app])) return std::nullopt;
    }
    q.usageByApp = std::move(usage);
  }
  bool ok = readObjects(o, "plans", [&](const Json& e) {
    StoragePlan p;
    if (!readString(e, "id", p.id) || !readString(e, "label", p.label) ||
        !readInt64(e, "bytes", p.bytes) || !readInt64(e, "months", p.months) ||
        !readNumber(e, "credits", p.credits)) {
      return false;
    }
    q.plans.push_back(std::move(p));
    return true;
  });
  // Grants are read only if the plans were, and one bad entry in either list discards the whole
  // quota, including what was already pushed into `q`.
  ok = ok && readObjects(o, "grants", [&](const Json& e) {
         StorageGrant g;
         if (!readInt64(e, "bytes", g.bytes) || !readString(e, "starts_at", g.startsAt) ||
             !readString(e, "expires_at", g.expiresAt)) {
           return false;
         }
         q.grants.push_back(std::move(g));
         return true;
       });
  if (!ok) return std::nullopt;
  return q;
}

// Reports a refused token to the onRefused callback. Nothing happens for an empty token, because a
// login without a session has none to give up, nor for any other kind of error.
void Client::CheckAuth(std::string_view token, const Error& err) const {
  if (token.empty() || !IsUnauthorized(err) || !opts_.onRefused) return;
  opts_.onRefused(std::string(token));
}

std::string WithAppCode(std::string_view url, std::string_view code) {
  std::string_view c = TrimSpace(code);
  if (c.empty() || !net::CheckURL(url)) return std::string(url);
  std::string_view head = url, fragment;
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    head = url.substr(0, hash);
    fragment = url.substr(hash);
  }
  auto q = head.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : head.substr(q + 1);
  for (const auto& pair : Split(query, '&')) {
    std::string_view key = std::string_view(pair).substr(0, pair.find('='));
    if (key.find(';') != std::string_view::npos) continue;
    // A `code` already in the query is kept and no second one is added. Names are unescaped before
    // comparing, so "c%6Fde=1" counts too.
    if (net::QueryUnescape(key) == std::optional<std::string>("code")) return std::string(url);
  }
  std::string out(head);
  if (q == std::string_view::npos) {
    out += '?';
  } else if (!query.empty()) {
    out += '&';
  }
  out += "code=" + net::QueryEscape(c);
  out += fragment;
  return out;
}

// Accepts http and https URLs with a host and returns them trimmed, without trailing slashes.
// `example` is used only to complete the error text.
Result<std::string> SafeURL(std::string_view text, std::string_view example) {
  std::string_view s = trimTrailingSlashes(TrimSpace(text));
  auto bad = [example] {
    return Fail(Code::Invalid, std::string(kMsgSafeURLPrefix) + std::string(example));
  };
  auto sep = s.find("://");
  if (sep == std::string_view::npos || !net::CheckURL(s)) return bad();
  std::string scheme = ToLowerASCII(s.substr(0, sep));
  if (scheme != "http" && scheme != "https") return bad();
  std::string_view rest = s.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return bad();
  return std::string(s);
}

// Finds a top-level member and returns its value as written: for `data` in
// {"code":0,"data":{"id":7}} that is {"id":7}. Members of nested objects are not searched. The
// result is a view into `text` and must not outlive it.
std::optional<std::string_view> RawMember(std::string_view text, std::string_view key) {
  size_t i = 0;
  // Skips a UTF-8 byte order mark, which is three bytes long.
  if (text.starts_with("\xEF\xBB\xBF")) i = 3;
  i = skipSpace(text, i);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  i = skipSpace(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    size_t keyEnd = skipString(text, i);
    std::string_view rawKey = text.substr(i, keyEnd - i);
    bool match = rawKey.size() == key.size() + 2 && rawKey.substr(1, key.size()) == key;
    if (!match && rawKey.find('\\') != std::string_view::npos) {
      auto decoded = ParseJSON(rawKey);
      match = decoded && decoded->is_string() && decoded->get<std::string>() == key;
    }
    i = skipSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = skipSpace(text, i + 1);
    size_t valueEnd = skipValue(text, i);
    // The scan goes on after a match, so the last of several members with the same name is
    // returned.
    if (match) found = text.substr(i, valueEnd - i);
    i = skipSpace(text, valueEnd);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return found;
}

// Writes a header name with a capital at the start and after each hyphen and small letters
// elsewhere: "x-app-ID" becomes "X-App-Id". A name with a byte not allowed in header names, or an
// empty one, is returned as it is.
std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!tokenByte(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace loomhall::home
