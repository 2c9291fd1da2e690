// Reply and request helpers shared by every handler.
#pragma once

#include <string>
#include <string_view>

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
// Reads the body as one JSON value; on failure answers 400 and returns false.
bool decodeJSON(Response& w, Request& r, Json& out);
// NotFound -> 404 "未找到"; anything else -> 500 with the error's text.
void fail(Response& w, const Error& err);

// The first value of a query flag counts only when it is exactly "1".
bool queryFlag(const Request& r, const std::string& name);

std::string newID();
std::string truncate(std::string_view s, size_t n);

// Typed reads of JSON members that tolerate absent or wrongly typed values.
std::string jsonString(const Json& obj, const char* key);

}  // namespace loomhall::api
