#include "generation/result.h"

#include "base/strings.h"

namespace loomhall::generation {

GenerationResultEnvelope generationResultEnvelope(std::string_view result) {
  GenerationResultEnvelope env;
  auto v = ParseJSON(result);
  if (!v || !v->is_object()) return env;
  env.videoURL = std::string(TrimSpace(JSONText(*v, "video_url")));
  auto data = v->find("data");
  if (data == v->end() || !data->is_array()) return env;
  for (const auto& el : *data) {
    if (el.is_null()) continue;
    GenerationResultItem item;
    item.fileID = std::string(TrimSpace(JSONText(el, "file_id")));
    item.url = std::string(TrimSpace(JSONText(el, "url")));
    item.b64JSON = std::string(TrimSpace(JSONText(el, "b64_json")));
    if (item.url.empty() && !item.fileID.empty()) item.url = "file:" + item.fileID;
    env.data.push_back(std::move(item));
  }
  return env;
}

std::vector<GenerationResultItem> generationDataItems(std::string_view result) {
  return generationResultEnvelope(result).data;
}

}  // namespace loomhall::generation
