// The generation model catalogue: the account service's model list sorted into kinds, with
// capability records from built-in keyword tables, and the rules on single model ids.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "home/client.h"

namespace loomhall::generation {

struct VoiceOption {
  std::string id;
  std::string label;
};

// The capability record of an image, video or audio model; empty members are not written.
struct VideoLimits {
  std::vector<std::string> resolutions;
  std::vector<std::string> aspectRatios;
  int minSeconds = 0;
  int maxSeconds = 0;
  std::vector<int> durations;
  int maxPrompt = 0;
  bool audio = false;
  std::string sizing;
  bool resolutionToken = false;
  std::vector<std::string> scenes;
  bool transparent = false;
  std::string maxRes;
  int maxN = 0;
  int64_t minPx = 0;
  std::vector<VoiceOption> voices;
  int maxRef = 0;
  bool noSeed = false;
  bool noNegativePrompt = false;
  std::vector<int> pxRange;

  Json toJSON() const;
};

struct GenModel {
  std::string id;
  std::string label;
  std::string mode;
  std::optional<VideoLimits> limits;

  Json toJSON() const;
};

struct VoiceEnrollmentModel {
  std::string id;
  std::string label;
  std::string provider;
  std::vector<std::string> targetModels;
  std::vector<std::string> inputFormats;
  int minDurationSeconds = 0;
  int maxDurationSeconds = 0;

  Json toJSON() const;
};

struct GenModelCatalog {
  std::vector<GenModel> image, video, audio, model3d, embedding, realtimeVoice;
  std::vector<VoiceEnrollmentModel> voiceEnrollment;
  std::string error;

  Json toJSON() const;
};

inline constexpr std::array<std::string_view, 28> videoModelKeywords = {
    "video",  "i2v",           "t2v",          "v2v",      "s2v",    "r2v",      "视频",
    "数字人", "digital-human", "digitalhuman", "seedance", "kling",  "veo",      "sora",
    "hailuo", "minimax-h",     "minimax_h",    "comfyh3",  "vidu",   "cogvideo", "hunyuanvideo",
    "runway", "pika",          "happyhorse",   "wan2.7",   "wan2.6", "wan2.5",   "wan2.2"};
inline constexpr std::array<std::string_view, 2> disabledVideoModels = {"minimax-h3", "comfyh3"};
inline constexpr std::array<std::string_view, 2> legacyModelPrefixes = {"tokenplan/",
                                                                        "minimax-plan/"};
inline constexpr std::string_view defaultChatModel = "qwen3.7-plus";

const std::vector<VoiceOption>& cosyVoiceVoices();
const std::vector<VoiceOption>& qwenTTSVoices();
const std::vector<VoiceEnrollmentModel>& voiceEnrollmentModels();

GenModelCatalog buildGenModelCatalog(const std::vector<home::CatalogModel>& list);
// Decides from the category and the id only; the other arguments are part of the entry.
std::string classifyCatalogModel(std::string_view id, std::string_view label,
                                 const std::vector<std::string>& capabilities,
                                 std::string_view category, const std::vector<std::string>& tiers,
                                 std::string_view defaultVariant);
std::string classifyModel(std::string_view id);
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words);

std::optional<VideoLimits> videoLimitsFor(std::string_view id);
std::optional<VideoLimits> imageLimitsFor(std::string_view id);
std::optional<VideoLimits> audioLimitsFor(std::string_view id);
VideoLimits withVideoDurationLimits(std::string_view id, VideoLimits limits);
std::optional<VideoLimits> applyVideoTiers(std::string_view id, std::optional<VideoLimits> limits,
                                           const std::vector<std::string>& tiers);
std::string videoMode(std::string_view id);
std::string model3DMode(std::string_view id);
bool isDisabledVideoModel(std::string_view id);
std::string ttsVoiceFor(std::string_view model, std::string_view voice);
bool isLegacySubscriptionModel(std::string_view model);

// The model to call for `kind` ("chat", "image", "video", "model3d"): a paused video model is
// refused, a retired subscription model is replaced. May fetch the catalogue with the context's
// account token.
Result<std::string> resolveModelSource(const Ctx& ctx, const home::Client& home,
                                       std::string_view kind, std::string_view model);

// The catalogue of the context's account; a failed fetch gives empty lists and its error text
// (a refused token is forgotten first).
GenModelCatalog genModels(const Ctx& ctx, const home::Client& home);
// The chat models of the signed-in account's catalogue, as GET /api/models answers them; a
// failed fetch gives empty lists with its error (and a refused token ends the sign-in).
Json chatModels(const Ctx& ctx, const home::Client& home);

}  // namespace loomhall::generation
