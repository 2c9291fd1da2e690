// Reading a stored generation result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace loomhall::generation {

struct GenerationResultItem {
  std::string fileID;
  std::string url;  // "file:" + file id when only the file id is set
  std::string b64JSON;
};

struct GenerationResultEnvelope {
  std::vector<GenerationResultItem> data;
  std::string videoURL;
};

// A result that is no JSON object reads as no items and no video URL.
GenerationResultEnvelope generationResultEnvelope(std::string_view result);
std::vector<GenerationResultItem> generationDataItems(std::string_view result);

}  // namespace loomhall::generation
