#include "generation/archive.h"

#include "base/strings.h"
#include "generation/road.h"

namespace loomhall::generation {

void Road::archiveGenerationMedia(const Ctx&, content::Generation&) const {}

std::optional<std::string> Road::archiveMediaItem(const Ctx&, const content::Generation&, size_t,
                                                  size_t, std::string_view, std::string_view,
                                                  std::string_view, std::string_view,
                                                  std::string_view) const {
  return std::nullopt;
}

std::string Road::generatedMediaBaseName(const Ctx&, const content::Generation& g) const {
  return fallbackGeneratedMediaBaseName(g);
}

std::string Road::fallbackGeneratedMediaBaseName(const content::Generation& g) {
  return mediaDefaultsFor(g.type).fallbackName;
}

std::unique_ptr<Summarizer> Road::requestSummarizer(const Ctx&) const {
  return nullptr;
}

Result<std::string> gatewaySummarizer::Generate(const Ctx&, const std::string&,
                                                const std::string&) {
  return Fail(Code::Unavailable, "对话网关响应异常");
}

std::string stripThink(std::string_view text) {
  return std::string(TrimSpace(text));
}
std::string unwrapGeneratedMediaMarkdownLink(std::string_view text) {
  return std::string(text);
}
std::string sanitizeGeneratedMediaBaseName(std::string_view) {
  return "";
}
bool isHan(char32_t) {
  return false;
}
std::string generatedMediaFilename(std::string_view baseName, size_t, size_t,
                                   std::string_view mimeType, std::string_view defaultExt) {
  return std::string(baseName) + "." + generatedMediaExtension(mimeType, defaultExt);
}
std::string generatedMediaExtension(std::string_view, std::string_view defaultExt) {
  return std::string(defaultExt);
}
MediaDefaults mediaDefaultsFor(std::string_view type) {
  if (type == "video") return {"video/mp4", "mp4", "生成视频", "视频", "生成视频"};
  if (type == "model3d") return {"model/gltf-binary", "glb", "生成3D模型", "3D 模型", "生成3D模型"};
  if (type == "image") return {"image/png", "png", "生成图片", "图片", "生成图片"};
  return {"image/png", "png", "生成", "图片", "生成图片"};
}
std::string generationTitle(std::string_view prompt) {
  return Truncate(TrimSpace(prompt), 40);
}

}  // namespace loomhall::generation
