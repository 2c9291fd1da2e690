// Reply and request helpers shared by every route group.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http.h"
#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"

namespace loomhall::api {

inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kMsgNotFound = "未找到";
inline constexpr std::string_view kMsgBadJSONPrefix = "请求体不是合法的 JSON: ";
// The sign-in check's replies, and the one given when the account service ends a session.
inline constexpr std::string_view kMsgNotSignedIn = "未登录";
inline constexpr std::string_view kMsgSessionExpired = "登录已失效,请重新登录";

// Status, JSON body and one line end.
void writeJSON(Response& w, int status, const Json& value);
// {"error": message} through writeJSON.
void writeError(Response& w, int status, std::string_view message);
// Plain text and one line end, for the routes that answer errors so.
void writeText(Response& w, int status, std::string_view text);
// Reads the body as one JSON value; on failure answers 400 (413 when too large) and returns
// false. With `raw` the body's text is kept there too.
bool decodeJSON(Response& w, Request& r, Json& out, std::string* raw = nullptr);

// The status of an error code: NotFound 404, Invalid 400, Unauthorized 401, Forbidden 403,
// Conflict and VersionConflict 409, TooLarge 413, Unavailable 503, anything else 500.
int statusOf(Code code);
// {"error": text} with the status of the error's code; the store's not-found error (also
// wrapped) is 404 "未找到".
void fail(Response& w, const Error& err);

// The first value of a query flag counts only when it is exactly "1".
bool queryFlag(const Request& r, const std::string& name);

// The typed reads of base/json.h (TakeText and the others), answering a refusal as 400
// "请求体不是合法的 JSON: " + its text and returning false.
bool objectBody(Response& w, const Json& body, bool allowNull = true);
bool readText(Response& w, const Json& body, const char* key, std::optional<std::string>& out);
bool readBool(Response& w, const Json& body, const char* key, std::optional<bool>& out);
bool readInteger(Response& w, const Json& body, const char* key, std::optional<int64_t>& out);
bool readTextList(Response& w, const Json& body, const char* key, std::vector<std::string>& out);
bool readList(Response& w, const Json& body, const char* key, const Json*& out);
// objectBody, then readText into each target ("" when unset).
bool readTextMembers(Response& w, const Json& body,
                     std::initializer_list<std::pair<const char*, std::string*>> members);

}  // namespace loomhall::api
