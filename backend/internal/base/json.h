// JSON in the service's one written form.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

}  // namespace loomhall
