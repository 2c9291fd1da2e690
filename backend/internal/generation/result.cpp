/*
 * Parses a result text into an envelope of trimmed items, which the two list and media helpers
 * build on, so they share its rules for odd input. Malformed input gives an empty or partial
 * envelope, not an error. The integer reader stands apart and accepts numbers and numeric text
 * alike.
 */
#include "generation/result.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/strings.h"

namespace loomhall::generation {
namespace {

std::string trimmedText(const Json& obj, const char* key) {
  return std::string(TrimSpace(JSONText(obj, key)));
}

// The text "null" counts as null too, after trimming.
bool blankOrNull(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) {
    std::string_view t = TrimSpace(v.get_ref<const std::string&>());
    return t.empty() || t == "null";
  }
  return false;
}

}  // namespace

GenerationResultEnvelope generationResultEnvelope(std::string_view result) {
  GenerationResultEnvelope env;
  auto parsed = ParseJSON(result);
  if (!parsed || !parsed->is_object()) return env;
  const Json& root = *parsed;
  // A video_url of any other type voids the whole result, so items in data aren't read either.
  if (root.contains("video_url") && !root["video_url"].is_null() &&
      !root["video_url"].is_string()) {
    return env;
  }
  env.videoURL = trimmedText(root, "video_url");
  auto data = root.find("data");
  if (data == root.end() || data->is_null()) return env;
  // Returns a fresh envelope, not env, so the video URL already read is dropped as well.
  if (!data->is_array()) return {};
  for (const Json& el : *data) {
    if (blankOrNull(el)) continue;
    GenerationResultItem item;
    if (el.is_object()) {
      item.fileID = trimmedText(el, "file_id");
      item.url = trimmedText(el, "url");
      item.b64JSON = trimmedText(el, "b64_json");
    }
    // An address of its own wins over the file id; with only file_id "f1" the url becomes
    // "file:f1".
    if (item.url.empty() && !item.fileID.empty()) item.url = "file:" + item.fileID;
    env.items.push_back(std::move(item));
  }
  return env;
}

std::vector<GenerationResultItem> generationDataItems(std::string_view result) {
  return generationResultEnvelope(result).items;
}

bool hasResultMedia(std::string_view result) {
  for (const auto& item : generationDataItems(result)) {
    if (!item.url.empty() || !item.b64JSON.empty()) return true;
  }
  return false;
}

std::optional<int64_t> intValue(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // The bound lies just inside the int64 range of about 9.22e18, so the cast can't overflow.
    if (d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    std::string_view t = TrimSpace(v.get_ref<const std::string&>());
    if (!t.empty() && t.front() == '+') {
      t.remove_prefix(1);
      // from_chars takes a minus but no plus; without this check "+-5" would read as -5.
      if (!t.empty() && t.front() == '-') return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    int64_t out = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace loomhall::generation
