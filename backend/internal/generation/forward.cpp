#include "base/strings.h"
#include "generation/road.h"

namespace loomhall::generation {

Result<std::string> Road::forwardGeneration(const Ctx& ctx, std::string_view type,
                                            std::string_view model, std::string_view prompt,
                                            std::string_view params) const {
  Json body = Json::object();
  if (!IsBlank(params) && TrimSpace(params) != "null") {
    auto parsed = ParseJSON(params);
    if (!parsed) return Fail(Code::Invalid, "生成参数不是合法的 JSON: " + parsed.error().message);
    if (!parsed->is_object()) return Fail(Code::Invalid, "生成参数不是合法的 JSON: 不是对象");
    body = std::move(*parsed);
  }
  if (!prompt.empty()) body["prompt"] = prompt;
  std::string resolved(model);
  if (resolveModel_) {
    auto m = resolveModel_(ctx, type, model);
    if (!m) return Fail(m.error());
    resolved = std::move(*m);
  }
  body["model"] = resolved;
  std::string base = gateway_.BaseURL();
  while (base.ends_with('/')) base.pop_back();
  if (type != "image") return Fail(Code::Unavailable, std::string(kMsgVideo3DNotYet));
  return forwardImage(ctx, base, body);
}

Result<std::string> Road::resolveMediaRef(const Ctx& ctx, std::string_view ref) const {
  return std::string(ref);
}

Result<std::string> Road::forwardImage(const Ctx& ctx, std::string_view base,
                                       const Json& body) const {
  Json out = Json::object();
  out["model"] = body.contains("model") ? body["model"] : Json();
  out["prompt"] = body.contains("prompt") ? body["prompt"] : Json();
  return gateway_.mediaDo(ctx, "POST", std::string(base) + "/images/generations", DumpJSON(out));
}

Result<std::string> Road::postImageEdit(const Ctx&, std::string_view, const Json&,
                                        const std::vector<ImageRefData>&, bool) const {
  return Fail(Code::Unavailable, "not yet");
}

Result<ImageRefData> Road::readImageRef(const Ctx&, std::string_view) const {
  return Fail(Code::Invalid, "不支持的参考图地址");
}

}  // namespace loomhall::generation
