/*
 * Pins the catalogue rules on plain values: how an entry is sorted into a kind, which limits its
 * record gets, how voices map and which model id a request ends up with. Entries go through
 * `buildGenModelCatalog` and are checked as JSON, because that output drops empty members. The
 * last test uses a client with empty settings, so a path that needs the account's catalogue shows
 * up as a failed fetch.
 */
#include "generation/catalog.h"

#include <gtest/gtest.h>

namespace loomhall::generation {
namespace {

// Sets three fields and leaves the rest at their defaults, so no expectation here can depend on a
// label or a default variant.
home::CatalogModel entry(std::string id, std::string category = "",
                         std::vector<std::string> tiers = {}) {
  return {.id = std::move(id), .category = std::move(category), .tiers = std::move(tiers)};
}

TEST(Catalog, ClassifiesByCategoryThenId) {
  struct Case {
    const char* id;
    const char* category;
    const char* kind;
  };
  // A known category outranks the id: "wan2.6-t2v" under 图片 is an image model. The category may
  // still need the id to choose, as the two 语音 rows show. An unknown category such as 其他 or "3d"
  // falls back to the id, and "x" then ends as chat.
  for (const Case& c : std::vector<Case>{{"wan2.6-t2v", "图片", "image"},
                                         {"x", " 3D模型 ", "model3d"},
                                         {"paraformer-v2", "语音", "realtime"},
                                         {"my-voice", "语音", "audio"},
                                         {"voice-enrollment", "声音复刻", "voice_enrollment"},
                                         {"clone-x", "声音复刻", "realtime"},
                                         {"wan2.6-image", "", "image"},
                                         {"wan2.6-i2v", "", "video"},
                                         {"image-to-video-x", "", "video"},
                                         {"cosyvoice-v2", "其他", "audio"},
                                         {"qwen3-omni-flash-realtime", "", "realtime_voice"},
                                         {"text-embedding-v4", "", "embedding"},
                                         {"gte-rerank", "", "realtime"},
                                         {"qwen3.7-plus", "", "chat"},
                                         {"x", "3d", "chat"}}) {
    EXPECT_EQ(classifyCatalogModel(c.id, "", {}, c.category, {}, ""), c.kind)
        << c.id << " / " << c.category;
  }
  EXPECT_EQ(videoMode("wan2.6-i2v"), "i2v");
  EXPECT_EQ(videoMode("万相参考生视频"), "r2v");
  EXPECT_EQ(videoMode("kling-digitalhuman"), "s2v");
  EXPECT_EQ(videoMode("x-video-edit"), "v2v");
  // No mode marker in the id, so text-to-video is the fallback.
  EXPECT_EQ(videoMode("veo-3"), "t2v");
  EXPECT_EQ(model3DMode("Tripo-RIG"), "rig");
}

TEST(Catalog, BuildsListsWithLimitsAndTiers) {
  auto cat = buildGenModelCatalog({
      entry("MiniMax-H3", "视频"),
      entry("minimax-h3-fast", "视频", {"1080P", " 768p ", ""}),
      entry("comfyh3-pro", "视频", {"1080P", " 768p ", ""}),
      entry("vidu-q2", "视频", {"720p"}),
      entry("wan2.6-t2v", "图片"),
      entry("seedream-4.0"),
      entry("cosyvoice-v3.5-flash", "语音合成"),
      entry("voice-enrollment", "声音复刻"),
      entry("qwen3.7-plus", "文本"),
  });
  Json j = cat.toJSON();
  // Only the whole id is paused, whatever its case: "minimax-h3-fast" and "comfyh3-pro" start with
  // paused ids and stay. Output keeps the input order, which the indexes below rely on.
  ASSERT_EQ(j["video"].size(), 3u) << "MiniMax-H3 is paused";
  Json fast = j["video"][0];
  EXPECT_EQ(fast["id"], "minimax-h3-fast");
  EXPECT_EQ(fast["mode"], "t2v");
  // Three tiers give two entries: the blank one adds nothing, and equal values are not merged.
  EXPECT_EQ(fast["limits"]["resolutions"], Json::array({"768p", "768p"}));
  EXPECT_EQ(fast["limits"]["scenes"].back(), "flf2v");
  EXPECT_EQ(fast["limits"]["max_ref"], 5);
  EXPECT_EQ(fast["limits"]["min_seconds"], 6);
  EXPECT_EQ(fast["limits"]["max_seconds"], 10);
  EXPECT_EQ(j["video"][1]["limits"]["resolutions"], Json::array({"480p", "768p"}))
      << "comfyh3 ignores tiers";
  // Comparing the whole object also proves that unset limits are left out, not written as 0 or
  // empty lists.
  EXPECT_EQ(j["video"][2]["limits"], (Json{{"resolutions", {"720p"}}}));
  ASSERT_EQ(j["image"].size(), 2u);
  EXPECT_FALSE(j["image"][0].contains("limits"));
  EXPECT_EQ(j["image"][1]["limits"]["max_res"], "4k");
  EXPECT_EQ(j["image"][1]["limits"]["min_px"], 3686400);
  EXPECT_EQ(j["audio"][0]["limits"]["voices"][0]["id"], "longanyang");
  // Needs both the enrollment entry and a matching speech model in the list; the last check of
  // this test has the speech model alone and expects nothing.
  ASSERT_EQ(j["voice_enrollment"].size(), 1u);
  EXPECT_EQ(j["voice_enrollment"][0]["target_models"], Json::array({"cosyvoice-v3.5-flash"}));
  EXPECT_EQ(j["model3d"], Json::array());
  EXPECT_FALSE(j.contains("error"));
  // The order is not alphabetical, so this holds only while the JSON type keeps insertion order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"image", "video", "audio", "model3d", "embedding",
                                            "realtime_voice", "voice_enrollment"}));

  EXPECT_TRUE(buildGenModelCatalog({entry("cosyvoice-v3.5-flash")}).voiceEnrollment.empty());
}

TEST(Catalog, MapsVoices) {
  struct Case {
    const char* model;
    const char* voice;
    const char* want;
  };
  // The voice is trimmed first. A foreign name then maps to one of the model family's own voices,
  // while a native name, or a model without a mapping, keeps it.
  for (const Case& c : std::vector<Case>{{"qwen3-tts-flash", " Onyx ", "Ethan"},
                                         {"qwen3-tts-flash", "", "Cherry"},
                                         {"cosyvoice-v2", "alloy", "longanyang"},
                                         {"qwen3-tts-flash", "Serena", "Serena"},
                                         {"sambert-x", " Echo ", "Echo"}}) {
    EXPECT_EQ(ttsVoiceFor(c.model, c.voice), c.want) << c.model << "/" << c.voice;
  }
}

TEST(Catalog, ResolvesPausedAndRetiredModelsWithoutTheCatalogueWhereItCan) {
  home::Client none("", "");
  EXPECT_EQ(*resolveModelSource(Ctx(), none, "chat", "tokenplan/x"), "qwen3.7-plus");
  EXPECT_EQ(*resolveModelSource(Ctx(), none, "image", "TokenPlan/x"), "TokenPlan/x");
  EXPECT_EQ(resolveModelSource(Ctx(), none, "video", "comfyh3").error().message,
            "视频模型 comfyh3 已暂停使用,请换一个视频模型");
  // A replacement for a retired 3D model has to come from the catalogue, unlike the fixed chat
  // default, so the fetch error surfaces behind the explanation.
  auto failed = resolveModelSource(Ctx(), none, "model3d", "minimax-plan/x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().message.starts_with("这个模型属于已下线的第三方订阅,读取云端模型失败: "))
      << failed.error().message;
}

}  // namespace
}  // namespace loomhall::generation
