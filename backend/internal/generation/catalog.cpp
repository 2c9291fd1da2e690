/*
 * Sorts the models of the cloud catalog into kinds such as image, video, audio and chat, and
 * attaches the limits and modes a client needs to offer them. Kind comes from the catalog category
 * where that is decisive, otherwise from words in the model id; limits come from tables keyed by
 * id fragments, with catalog tiers laid over the video resolutions. buildGenModelCatalog ties
 * these steps together for genModels and for resolveModelSource, which swaps retired subscription
 * models for current ones, while chatModels uses the classification alone. In these keyword chains
 * the first match wins, so the order of the tests is part of the rules.
 */
#include "generation/catalog.h"

#include <set>

#include "base/log.h"
#include "base/strings.h"
#include "content/session_ctx.h"
#include "modelcap/modelcap.h"
#include "modelid/modelid.h"

namespace loomhall::generation {
namespace {

bool has(std::string_view s, std::string_view word) {
  return s.find(word) != std::string_view::npos;
}

template <class List>
Json textList(const List& list) {
  Json a = Json::array();
  for (const auto& v : list) a.push_back(v);
  return a;
}

Json modelList(const std::vector<GenModel>& list) {
  Json a = Json::array();
  for (const auto& m : list) a.push_back(m.toJSON());
  return a;
}

}  // namespace

// Image and audio models use this struct too, so fields left at zero, false or empty are omitted.
// A client therefore cannot tell a limit of 0 from one that was not set.
Json VideoLimits::toJSON() const {
  Json j = Json::object();
  if (!resolutions.empty()) j["resolutions"] = textList(resolutions);
  if (!aspectRatios.empty()) j["aspect_ratios"] = textList(aspectRatios);
  if (minSeconds) j["min_seconds"] = minSeconds;
  if (maxSeconds) j["max_seconds"] = maxSeconds;
  if (!durations.empty()) j["durations"] = textList(durations);
  if (maxPrompt) j["max_prompt"] = maxPrompt;
  if (audio) j["audio"] = true;
  if (!sizing.empty()) j["sizing"] = sizing;
  if (resolutionToken) j["resolution_token"] = true;
  if (!scenes.empty()) j["scenes"] = textList(scenes);
  if (transparent) j["transparent"] = true;
  if (!maxRes.empty()) j["max_res"] = maxRes;
  if (maxN) j["max_n"] = maxN;
  if (minPx) j["min_px"] = minPx;
  if (!voices.empty()) {
    Json a = Json::array();
    for (const auto& v : voices) a.push_back(Json{{"id", v.id}, {"label", v.label}});
    j["voices"] = std::move(a);
  }
  if (maxRef) j["max_ref"] = maxRef;
  if (noSeed) j["no_seed"] = true;
  if (noNegativePrompt) j["no_negative_prompt"] = true;
  if (!pxRange.empty()) j["px_range"] = textList(pxRange);
  return j;
}

// Mode and limits appear only when present; the chat list relies on this to get bare id and label
// pairs.
Json GenModel::toJSON() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  if (!mode.empty()) j["mode"] = mode;
  if (limits) j["limits"] = limits->toJSON();
  return j;
}

Json VoiceEnrollmentModel::toJSON() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["provider"] = provider;
  j["target_models"] = textList(targetModels);
  j["input_formats"] = textList(inputFormats);
  j["min_duration_seconds"] = minDurationSeconds;
  j["max_duration_seconds"] = maxDurationSeconds;
  return j;
}

// The lists are written even when empty, so a client can count on their keys; `error` appears only
// after a failed catalog read.
Json GenModelCatalog::toJSON() const {
  Json j = Json::object();
  j["image"] = modelList(image);
  j["video"] = modelList(video);
  j["audio"] = modelList(audio);
  j["model3d"] = modelList(model3d);
  j["embedding"] = modelList(embedding);
  j["realtime_voice"] = modelList(realtimeVoice);
  Json enroll = Json::array();
  for (const auto& m : voiceEnrollment) enroll.push_back(m.toJSON());
  j["voice_enrollment"] = std::move(enroll);
  if (!error.empty()) j["error"] = error;
  return j;
}

// With a single entry the first and the last voice are the same, so ttsVoiceFor maps both of its
// name groups to this one.
const std::vector<VoiceOption>& cosyVoiceVoices() {
  static const std::vector<VoiceOption> v{{"longanyang", "龙安洋"}};
  return v;
}

// Order matters: ttsVoiceFor picks the first entry for one group of foreign voice names and the
// last for the other.
const std::vector<VoiceOption>& qwenTTSVoices() {
  static const std::vector<VoiceOption> v{{"Cherry", "Cherry 女声"}, {"Ethan", "Ethan 男声"}};
  return v;
}

// The full set of what can be enrolled; buildGenModelCatalog narrows it to the models the
// account's catalog really lists.
const std::vector<VoiceEnrollmentModel>& voiceEnrollmentModels() {
  static const std::vector<VoiceEnrollmentModel> v{
      {.id = "voice-enrollment",
       .label = "CosyVoice Voice Enrollment",
       .provider = "aliyun",
       .targetModels = {"cosyvoice-v3.5-plus", "cosyvoice-v3.5-flash"},
       .inputFormats = {"wav"},
       .minDurationSeconds = 20,
       .maxDurationSeconds = 30}};
  return v;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (has(text, w)) return true;
  return false;
}

// Guesses the kind from the id alone, for catalog entries whose category does not settle it. An id
// that fits no rule is taken for a chat model, so a new family of another kind needs its keyword
// here or it shows up among the chat models.
std::string classifyModel(std::string_view id) {
  std::string s = modelid::Normalize(id);
  if (modelid::IsVoiceEnrollment(s)) return "voice_enrollment";
  // Image words count only without a video word: text holding both "image" and "i2v" goes on to
  // the video keywords below.
  if (containsAny(s, {"image", "img", "图像", "图片", "t2i", "text2image", "seedream", "wanx",
                      "seededit"}) &&
      !containsAny(s, {"i2v", "t2v", "r2v", "v2v", "s2v", "video", "视频"}))
    return "image";
  for (auto k : videoModelKeywords)
    if (has(s, k)) return "video";
  // Must stay ahead of the realtime test: text with both "tts" and "realtime" is a speech model
  // and belongs under audio.
  if (containsAny(s, {"tts", "语音合成", "text-to-speech", "text2speech", "speech", "-audio-",
                      "cosyvoice", "sambert"}))
    return "audio";
  // Needs both words and has to come before the general realtime rule, which would otherwise claim
  // these ids.
  if (has(s, "omni") && has(s, "realtime")) return "realtime_voice";
  if (has(s, "embedding")) return "embedding";
  // A holding kind for models that are neither generators nor chat: buildGenModelCatalog has no
  // list for it and chatModels passes over it.
  if (containsAny(s, {"realtime", "livetranslate", "实时", "asr", "rerank", "paraformer",
                      "sensevoice", "whisper", "gummy"}))
    return "realtime";
  return "chat";
}

// The category decides first and the id is consulted only for broad or unlisted categories.
std::string classifyCatalogModel(std::string_view id, std::string_view /*label*/,
                                 const std::vector<std::string>& /*capabilities*/,
                                 std::string_view category,
                                 const std::vector<std::string>& /*tiers*/,
                                 std::string_view /*defaultVariant*/) {
  std::string_view c = TrimSpace(category);
  if (c == "3D" || c == "3D模型") return "model3d";
  if (c == "向量") return "embedding";
  if (c == "图片") return "image";
  if (c == "文本") return "chat";
  if (c == "视频") return "video";
  if (c == "重排" || c == "语音识别") return "realtime";
  if (c == "语音合成") return "audio";
  // These categories cover several kinds, so the id decides. Only the fallback answer "chat" is
  // overruled, because the category already says the model is about sound; a recogniser with "asr"
  // in its id stays "realtime".
  if (c == "语音" || c == "音频") {
    std::string k = classifyModel(id);
    return k == "chat" ? "audio" : k;
  }
  // Other models of this category become "realtime", which keeps them out of the lists offered.
  if (c == "声音复刻") return modelid::IsVoiceEnrollment(id) ? "voice_enrollment" : "realtime";
  return classifyModel(id);
}

// Replaces all three duration fields together when modelcap knows the model, and otherwise leaves
// the given limits as they are.
VideoLimits withVideoDurationLimits(std::string_view id, VideoLimits limits) {
  if (auto d = modelcap::VideoDurationLimitsFor(id)) {
    limits.minSeconds = d->minSeconds;
    limits.maxSeconds = d->maxSeconds;
    limits.durations = d->durations;
  }
  return limits;
}

// Looks up a family by id fragment, ignoring ASCII case. An unknown family gives nullopt rather
// than empty limits, and its durations are not looked up either.
std::optional<VideoLimits> videoLimitsFor(std::string_view id) {
  std::string s = ToLowerASCII(id);
  VideoLimits l;
  if (has(s, "seedance")) {
    l.resolutions = {"480p", "720p"};
    l.aspectRatios = {"1:1", "4:3", "3:4", "16:9", "9:16", "21:9", "adaptive"};
    l.scenes = {"t2v", "i2v", "r2v", "flf2v"};
    l.maxPrompt = 2500;
    l.audio = true;
    l.noNegativePrompt = true;
  } else if (has(s, "happyhorse")) {
    l.resolutions = {"480p", "720p", "1080p"};
    l.aspectRatios = {"1:1", "4:3", "3:4", "16:9", "9:16", "21:9"};
    l.scenes = {"t2v", "i2v", "r2v", "flf2v"};
    l.maxPrompt = 2500;
  } else if (has(s, "comfyh3")) {
    l.resolutions = {"480p", "768p"};
    l.aspectRatios = {"16:9", "9:16", "1:1"};
    l.scenes = {"t2v", "i2v", "r2v", "flf2v"};
    l.maxRef = 9;
  } else if (containsAny(s, {"minimax-h", "minimax_h", "hailuo"})) {
    // For "minimax-hailuo-02" h3 is false, but the second test below still adds "flf2v"; maxRef is
    // set only for the h3 ids.
    bool h3 = containsAny(s, {"minimax-h3", "minimax_h3"});
    l.resolutions = {"768p", "1080p"};
    l.aspectRatios = {"16:9", "9:16", "1:1", "4:3", "3:4", "21:9"};
    l.scenes = {"t2v", "i2v", "r2v"};
    if (h3 || has(s, "hailuo-02")) l.scenes.push_back("flf2v");
    l.resolutionToken = true;
    l.noSeed = true;
    l.noNegativePrompt = true;
    if (h3) l.maxRef = 5;
  } else if (has(s, "wan2.")) {
    l.resolutions = {"480p", "720p", "1080p"};
    l.aspectRatios = {"1:1", "4:3", "3:4", "16:9", "9:16"};
    l.scenes = {"t2v", "i2v", "r2v"};
  } else {
    return std::nullopt;
  }
  return withVideoDurationLimits(id, std::move(l));
}

// Lets the tiers from the catalog replace the built-in resolutions. For a minimax-h3 model the
// tiers " 720P ", "" and "1080p" become "720p" and "768p"; if only blank tiers were given, the
// built-in list stays.
std::optional<VideoLimits> applyVideoTiers(std::string_view id, std::optional<VideoLimits> limits,
                                           const std::vector<std::string>& tiers) {
  std::string s = ToLowerASCII(id);
  // For comfyh3 the built-in list has the last word, whatever tiers the catalog names.
  if (tiers.empty() || has(s, "comfyh3")) return limits;
  // A model without a table entry still gets its resolutions from the tiers.
  if (!limits) limits.emplace();
  bool h3 = containsAny(s, {"minimax-h3", "minimax_h3"});
  std::vector<std::string> kept;
  for (const auto& t : tiers) {
    std::string v = ToLowerASCII(TrimSpace(t));
    if (v.empty()) continue;
    if (h3 && v == "1080p") v = "768p";
    kept.push_back(std::move(v));
  }
  if (!kept.empty()) limits->resolutions = std::move(kept);
  return limits;
}

// The ratios and maxN set first are shared by the families below; they are thrown away with `l`
// when no family matches.
std::optional<VideoLimits> imageLimitsFor(std::string_view id) {
  std::string s = ToLowerASCII(id);
  VideoLimits l;
  l.aspectRatios = {"1:1", "4:3", "3:4", "16:9", "9:16", "3:2", "2:3"};
  l.maxN = 4;
  if (has(s, "seedream")) {
    l.maxRes = "4k";
    l.minPx = 3686400;
  } else if (containsAny(s, {"qwen-image", "wanx", "seededit"}) ||
             (has(s, "wan2.") && has(s, "image"))) {
    l.maxRes = "2k";
  } else if (containsAny(s, {"gemini", "nano-banana", "flux"})) {
    l.maxRes = "2k";
    l.transparent = true;
  } else {
    return std::nullopt;
  }
  return l;
}

// Voices are the only limit set for audio. Without a match the result is nullopt, which makes
// ttsVoiceFor pass voice names through.
std::optional<VideoLimits> audioLimitsFor(std::string_view id) {
  std::string s = ToLowerASCII(id);
  VideoLimits l;
  if (s.starts_with("cosyvoice")) {
    l.voices = cosyVoiceVoices();
  } else if (has(s, "qwen") && has(s, "tts")) {
    l.voices = qwenTTSVoices();
  } else {
    return std::nullopt;
  }
  return l;
}

// An id that names two modes gets the one tested first, so "r2v" wins over "i2v"; without any hint
// the model counts as text to video. The Chinese words have no letter case and are looked up in
// the id as given.
std::string videoMode(std::string_view id) {
  std::string s = ToLowerASCII(id);
  if (has(s, "r2v") || has(id, "参考生")) return "r2v";
  if (has(s, "i2v") || has(id, "图生")) return "i2v";
  if (containsAny(s, {"s2v", "digital-human", "digitalhuman"}) || has(id, "数字人")) return "s2v";
  if (containsAny(s, {"videoedit", "video-edit", "v2v"}) || has(id, "视频编辑")) return "v2v";
  return "t2v";
}

std::string model3DMode(std::string_view id) {
  return has(ToLowerASCII(id), "rig") ? "rig" : "generate";
}

// Compares the whole trimmed id, not a part of it. The id is lowered but the list is not, so
// entries in disabledVideoModels have to be in lower case to match.
bool isDisabledVideoModel(std::string_view id) {
  std::string s = ToLowerASCII(TrimSpace(id));
  for (auto d : disabledVideoModels)
    if (s == d) return true;
  return false;
}

// Translates voice names the model does not have into ones it does. For a Qwen TTS model "nova"
// becomes "Cherry" and "Onyx" becomes "Ethan". Other names, among them the model's own, come back
// trimmed but otherwise as given.
std::string ttsVoiceFor(std::string_view model, std::string_view voice) {
  std::string v(TrimSpace(voice));
  auto limits = audioLimitsFor(model);
  if (!limits || limits->voices.empty()) return v;
  std::string lower = ToLowerASCII(v);
  for (std::string_view w : {"", "alloy", "coral", "fable", "marin", "nova", "sage", "shimmer"})
    if (lower == w) return limits->voices.front().id;
  for (std::string_view w : {"ash", "ballad", "cedar", "echo", "onyx", "verse"})
    if (lower == w) return limits->voices.back().id;
  return v;
}

// The prefix test is case-sensitive, unlike the lookups above.
bool isLegacySubscriptionModel(std::string_view model) {
  for (auto p : legacyModelPrefixes)
    if (model.starts_with(p)) return true;
  return false;
}

// Keeps the order of the catalog within each list; resolveModelSource depends on that, since it
// takes the first entry as the replacement.
GenModelCatalog buildGenModelCatalog(const std::vector<home::CatalogModel>& list) {
  GenModelCatalog out;
  std::set<std::string, std::less<>> ids;
  // Collected before sorting because the enrollment step needs to ask about any id, wherever it
  // stands in the list.
  for (const auto& m : list) ids.insert(m.id);
  for (const auto& m : list) {
    std::string label = m.DisplayName();
    std::string kind =
        classifyCatalogModel(m.id, m.label, m.capabilities, m.category, m.tiers, m.defaultVariant);
    if (kind == "image") {
      out.image.push_back({m.id, label, "", imageLimitsFor(m.id)});
    } else if (kind == "video") {
      // Leaving disabled models out here also means resolveModelSource cannot choose one as a
      // replacement.
      if (isDisabledVideoModel(m.id)) continue;
      out.video.push_back(
          {m.id, label, videoMode(m.id), applyVideoTiers(m.id, videoLimitsFor(m.id), m.tiers)});
    } else if (kind == "audio") {
      out.audio.push_back({m.id, label, "", audioLimitsFor(m.id)});
    } else if (kind == "model3d") {
      out.model3d.push_back({m.id, label, model3DMode(m.id), std::nullopt});
    } else if (kind == "embedding") {
      out.embedding.push_back({m.id, label, "", std::nullopt});
    } else if (kind == "realtime_voice") {
      out.realtimeVoice.push_back({m.id, label, "", std::nullopt});
    }
  }
  // Enrollment entries come from the built-in table, not from the loop above, and need their own
  // id in the catalog. If that lists "voice-enrollment" and "cosyvoice-v3.5-flash" but not the
  // plus model, the entry is offered with the flash model as its only target.
  for (const auto& e : voiceEnrollmentModels()) {
    if (!ids.contains(e.id)) continue;
    VoiceEnrollmentModel copy = e;
    copy.targetModels.clear();
    for (const auto& t : e.targetModels)
      if (ids.contains(t)) copy.targetModels.push_back(t);
    out.voiceEnrollment.push_back(std::move(copy));
  }
  return out;
}

// Gives the model to use for a request. Ids without a legacy prefix come back unchanged and
// without a catalog call; a legacy id is replaced by the default chat model or by the first cloud
// model of the same kind, and the swap is logged.
Result<std::string> resolveModelSource(const Ctx& ctx, const home::Client& home,
                                       std::string_view kind, std::string_view model) {
  // Tested before anything else, so a disabled video model is refused rather than replaced.
  if (kind == "video" && isDisabledVideoModel(model))
    return Fail(Code::Invalid, "视频模型 " + std::string(model) + " 已暂停使用,请换一个视频模型");
  if (!isLegacySubscriptionModel(model)) return std::string(model);
  auto replaced = [&](std::string_view to) {
    log::Info("订阅模型已下线,换成云端模型",
              {{"type", std::string(kind)}, {"from", std::string(model)}, {"to", std::string(to)}});
    return std::string(to);
  };
  // The chat replacement is a constant, so this path works without reading the catalog.
  if (kind == "chat") return replaced(defaultChatModel);
  auto models = home.Catalog(ctx, content::homeTokenFromCtx(ctx));
  if (!models) return Fail(Wrap("这个模型属于已下线的第三方订阅,读取云端模型失败", models.error()));
  GenModelCatalog cat = buildGenModelCatalog(*models);
  const auto& same = kind == "video" ? cat.video : cat.image;
  if (same.empty())
    return Fail(Code::Invalid,
                "这个模型属于已下线的第三方订阅,云端也没有可用的同类模型,请换一个模型");
  return replaced(same.front().id);
}

// A failed read is reported inside the result: the lists stay empty and `error` carries the
// message, so callers need to look at that field to tell a failure from an empty catalog.
GenModelCatalog genModels(const Ctx& ctx, const home::Client& home) {
  std::string token = content::homeTokenFromCtx(ctx);
  auto models = home.Catalog(ctx, token);
  if (!models) {
    home.CheckAuth(token, models.error());
    GenModelCatalog empty;
    empty.error = models.error().message;
    return empty;
  }
  return buildGenModelCatalog(*models);
}

// Returns the chat models twice in the same order, as plain ids and as id and label pairs. Both
// outcomes have the same keys except for `error`, which is there only when the catalog could not
// be read.
Json chatModels(const Ctx& ctx, const home::Client& home) {
  std::string token = content::homeTokenFromCtx(ctx);
  Json models = Json::array();
  Json items = Json::array();
  Json out = Json::object();
  auto list = home.Catalog(ctx, token);
  if (!list) {
    home.CheckAuth(token, list.error());
    out["models"] = models;
    out["items"] = items;
    out["default_llm_model"] = "";
    out["default_vision_model"] = "";
    out["error"] = list.error().message;
    return out;
  }
  bool haveDefault = false;
  for (const auto& m : *list) {
    if (classifyCatalogModel(m.id, m.label, m.capabilities, m.category, m.tiers,
                             m.defaultVariant) != "chat")
      continue;
    models.push_back(m.id);
    items.push_back(GenModel{.id = m.id, .label = m.DisplayName()}.toJSON());
    // Stays true once the default has been seen; a default the catalog does not list as a chat
    // model is not offered as one.
    haveDefault = haveDefault || m.id == defaultChatModel;
  }
  out["models"] = std::move(models);
  out["items"] = std::move(items);
  out["default_llm_model"] = haveDefault ? std::string(defaultChatModel) : "";
  out["default_vision_model"] = "";
  return out;
}

}  // namespace loomhall::generation
