#include "base/json.h"

namespace loomhall {
namespace {

std::string escapeMarkup(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// These three characters only ever appear inside strings in dumped JSON, so a plain pass is exact.
bool hasMarkup(const std::string& s) {
  return s.find_first_of("<>&") != std::string::npos;
}

// A DOM builder that refuses deep nesting and stops at the end of the first value.
class BoundedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit BoundedSax(Json& j) : Base(j, false) {}

  bool start_object(std::size_t n) {
    if (++depth_ > kMaxJSONDepth) return tooDeep();
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > kMaxJSONDepth) return tooDeep();
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  std::string error_;

 private:
  bool tooDeep() {
    error_ = "JSON nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels";
    return false;
  }
  int depth_ = 0;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the description.
std::string describe(std::string what) {
  if (what.starts_with("[json.exception.")) {
    auto p = what.find("] ");
    if (p != std::string::npos) what = what.substr(p + 2);
  }
  return what;
}

}  // namespace

std::string DumpJSON(const Json& v) {
  std::string s = v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return hasMarkup(s) ? escapeMarkup(std::move(s)) : s;
}

std::string DumpJSONSortedKeys(const Json& v) {
  // The sorted form is the plain nlohmann::json; the value comes from our own compact dump,
  // whose depth the reader that made `v` already bounded.
  nlohmann::json sorted =
      nlohmann::json::parse(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  std::string s = sorted.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return hasMarkup(s) ? escapeMarkup(std::move(s)) : s;
}

std::string DumpJSONIndented(const Json& v, int indent) {
  std::string s = v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  return hasMarkup(s) ? escapeMarkup(std::move(s)) : s;
}

Result<Json> ParseJSON(std::string_view text, bool strict) {
  Json out;
  BoundedSax sax(out);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                         strict);
  } catch (const std::exception& e) {
    return Fail(Code::Invalid, describe(e.what()));
  }
  if (!ok) return Fail(Code::Invalid, describe(sax.error_.empty() ? "invalid JSON" : sax.error_));
  return out;
}

std::string JSONText(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

namespace {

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

}  // namespace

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

}  // namespace loomhall
