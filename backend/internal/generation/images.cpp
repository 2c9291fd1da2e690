/*
 * Checks and conversions for image requests: the limit on images, models and gateway errors
 * recognised by their text, and JSON values turned into form fields and references. The text form
 * of the count check parses its input and hands it to the JSON form. The functions share no state.
 */
#include "generation/images.h"

#include <charconv>

#include "base/strings.h"
#include "generation/result.h"

namespace loomhall::generation {

Result<void> checkImageCount(const Json& params) {
  if (!params.is_object()) return {};
  auto it = params.find("n");
  if (it == params.end()) return {};
  auto n = intValue(*it);
  // 16 passes, 17 and "17" are refused. Zero, negative or non-integer values pass, as only the
  // upper limit is checked here.
  if (n && *n > kMaxImagesPerRequest) return Fail(Code::Invalid, std::string(kMsgTooManyImages));
  return {};
}

Result<void> checkImageCountText(std::string_view params) {
  if (IsBlank(params)) return {};
  auto parsed = ParseJSON(params);
  if (!parsed) return {};
  return checkImageCount(*parsed);
}

bool isSeedreamModel(std::string_view model) {
  return ToLowerASCII(model).find("seedream") != std::string::npos;
}

bool isEditUnsupported(const Error& err) {
  return ToLowerASCII(err.message).find("resource not found") != std::string::npos ||
         err.message.find("网关返回 404") != std::string::npos;
}

std::vector<std::string> imageRefStrings(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& el : value) {
    if (el.is_string() && !IsBlank(el.get_ref<const std::string&>()))
      out.push_back(el.get<std::string>());
  }
  return out;
}

std::string formFieldText(const Json* value) {
  if (!value || value->is_null()) return "";
  if (value->is_string()) return std::string(TrimSpace(value->get_ref<const std::string&>()));
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  // Dumped as an integer, because a double would lose digits beyond 2^53.
  if (value->is_number_integer()) return value->dump();
  if (value->is_number_float()) {
    // The shortest digits that read back as the same number, never with an exponent.
    char buf[512];
    // Fixed notation can be long: the largest double takes 309 digits, which the buffer holds.
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value->get<double>(), std::chars_format::fixed);
    if (ec != std::errc()) return value->dump();
    return std::string(buf, end);
  }
  return DumpJSON(*value);
}

std::string imageRefExtension(std::string_view mimeType) {
  std::string m = ToLowerASCII(mimeType);
  if (m == "image/jpeg" || m == "image/jpg") return ".jpg";
  if (m == "image/webp") return ".webp";
  return ".png";
}

}  // namespace loomhall::generation
