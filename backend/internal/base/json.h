// JSON in the service's one written form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace loomhall {

// Records keep their members in declaration order; maps are filled in sorted order by callers.
using Json = nlohmann::ordered_json;

inline constexpr int kMaxJSONDepth = 512;

// Compact JSON with "<", ">" and "&" written as \u003c, \u003e, \u0026 and invalid UTF-8 replaced.
std::string DumpJSON(const Json& v);
// The same with the members of every object in ascending key order.
std::string DumpJSONSortedKeys(const Json& v);
// Indented by `indent` spaces per level, same escaping.
std::string DumpJSONIndented(const Json& v, int indent);

// Parses one JSON value. With `strict` false, text after the first value is not read.
// Nesting deeper than kMaxJSONDepth is refused. The error text is the reader's description.
Result<Json> ParseJSON(std::string_view text, bool strict = true);

// The text member `key` of an object; "" when the value is no object or the member is absent or
// of another type.
std::string JSONText(const Json& obj, std::string_view key);

// Typed reads of a JSON request body, the one rule every route decodes by, the way the JSON
// reader fills a record: an absent member or null leaves the target unset; a body that is not an
// object (null aside), a member of another type and a whole number outside the signed 64-bit
// range are refused, and nothing is read into the target. Each gives the refusal's text, nullopt
// when the read went through.
using BodyRefusal = std::optional<std::string>;
BodyRefusal TakeObject(const Json& body, bool allowNull = true);
BodyRefusal TakeText(const Json& body, const char* key, std::optional<std::string>& out);
BodyRefusal TakeBool(const Json& body, const char* key, std::optional<bool>& out);
BodyRefusal TakeInteger(const Json& body, const char* key, std::optional<int64_t>& out);
// The list only when every element is text.
BodyRefusal TakeTextList(const Json& body, const char* key, std::vector<std::string>& out);
// The member as a list (null when absent).
BodyRefusal TakeList(const Json& body, const char* key, const Json*& out);

}  // namespace loomhall
