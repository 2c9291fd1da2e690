// Reading a stored generation result: the envelope {data:[{url, file_id, b64_json}], video_url}
// and the integer rule used for counts taken from request params.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace loomhall::generation {

// A success that gives nothing to show.
inline constexpr std::string_view kMsgNoRefs = "生成成功但未取到素材引用";

// One item of a result, members trimmed; url is "file:<id>" when only file_id was set.
struct GenerationResultItem {
  std::string fileID;
  std::string url;
  std::string b64JSON;
};

struct GenerationResultEnvelope {
  std::vector<GenerationResultItem> items;
  std::string videoURL;  // trimmed
};

// A result that is no JSON object reads as no items and no video URL; empty and null elements of
// `data` are skipped, other non-objects count as items with empty members.
GenerationResultEnvelope generationResultEnvelope(std::string_view result);
std::vector<GenerationResultItem> generationDataItems(std::string_view result);
// Whether some item has a url, a file id or base64 data.
bool hasResultMedia(std::string_view result);

// A decoded value read as a whole number: a text holding a decimal integer after trimming, a
// native integer, or a double without fraction (truncated). Anything else is no integer.
std::optional<int64_t> intValue(const Json& v);

}  // namespace loomhall::generation
