#include "generation/images.h"

#include <gtest/gtest.h>

#include "platform/secret.h"
#include "road_fixture_test.h"

namespace loomhall::generation {
namespace {

// The explicit lengths take the signature bytes as they are. What follows is plain text, so no
// code under these tests may need a decodable picture.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-a-png";
const std::string kJPEG = std::string("\xff\xd8\xff\xe0", 4) + "rest-of-a-jpeg";

// An empty type gives "data:;base64,...", a reference that doesn't say what it holds.
std::string dataURI(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + platform::Base64Encode(bytes);
}

class ImageTest : public testing::RoadFixture {
 protected:
  std::string base() const { return road->gateway().BaseURL(); }
};

// Blank quality, null seed and the unknown style must all be left out, while a missing prompt goes
// out as null. The images list holds a blank text and a number, neither of them a reference, so
// the request takes the JSON path instead of the edit path.
TEST_P(ImageTest, TextToImageSendsOnlyTheKnownMembers) {
  Json body = {{"model", "qwen-image"},
               {"n", 2},
               {"quality", ""},
               {"size", "1024x1024"},
               {"seed", nullptr},
               {"style", "ignored"},
               {"images", Json::array({"   ", 5})}};
  auto r = road->forwardImage(user(), base(), body);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ParseJSON(*r)->at("data").size(), 2u);
  auto sent = sentJSON("/images/generations");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json::parse(R"({"model":"qwen-image","prompt":null,"n":2,
                                     "size":"1024x1024"})"));
}

// A Seedream model, matched without regard to case, gets its references inside the JSON body: one
// as a bare text, two as an array. The web address in the second call is passed on as it stands.
TEST_P(ImageTest, SeedreamTakesReferencesInTheJSONCall) {
  const std::string one = dataURI("image/png", kPNG);
  auto r = road->forwardImage(
      user(), base(),
      {{"model", "Doubao-SeeDream-4"}, {"prompt", "猫"}, {"images", Json::array({one})}});
  ASSERT_TRUE(r) << r.error().message;
  auto r2 = road->forwardImage(
      user(), base(),
      {{"model", "doubao-seedream-4"}, {"images", Json::array({one, "https://x/y.png"})}});
  ASSERT_TRUE(r2) << r2.error().message;
  auto sent = sentJSON("/images/generations");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["image"], one);
  EXPECT_EQ(sent[1]["image"], Json::array({one, "https://x/y.png"}));
  EXPECT_TRUE(standin->requests(gateway("/images/edits")).empty());
}

// In an edit each member becomes form text, so 2 is sent as "2" and true as "true". The blank
// quality is dropped, and no prompt field appears because the body has none.
TEST_P(ImageTest, AnEditCarriesFieldsAndReferenceFiles) {
  Json body = {{"model", "qwen-image-edit"},
               {"n", 2},
               {"quality", ""},
               {"seed", 0.5},
               {"background", true},
               {"images", Json::array({dataURI("", kPNG), dataURI("image/jpeg", kJPEG),
                                       standin->filesBase() + "/files/ref.webp"})}};
  auto r = road->forwardImage(user(), base(), body);
  ASSERT_TRUE(r) << r.error().message;
  Json received = ParseJSON(*r)->at("received");
  EXPECT_EQ(received["fields"], Json::parse(R"({"background":"true","model":"qwen-image-edit",
                                                "n":"2","seed":"0.5"})"));
  ASSERT_EQ(received["files"].size(), 3u);
  // File names count from 1 in the order of the references, and the extension follows the content
  // type. The first reference declares no type and still arrives as image/png.
  const std::pair<std::string, std::string> want[] = {
      {"ref-1.png", "image/png"}, {"ref-2.jpg", "image/jpeg"}, {"ref-3.png", "image/png"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(received["files"][i]["name"], "image");
    EXPECT_EQ(received["files"][i]["filename"], want[i].first);
    EXPECT_EQ(received["files"][i]["content_type"], want[i].second);
  }
  // The size is that of the decoded bytes: 4 signature bytes and 14 of text make 18, where the
  // base64 text would have 24.
  EXPECT_EQ(received["files"][1]["size"], kJPEG.size());
  // The reference download carried no token.
  for (const auto& s : standin->fileRequests())
    EXPECT_FALSE(s["headers"].contains("Authorization"));
  // The logged request holds one entry although the call carried four fields and three files.
  EXPECT_EQ(callLog().back()["request"].size(), 1u);
}

TEST_P(ImageTest, AnEditRefusedWithSizeIsSentOnceMoreWithout) {
  standin->script(
      "POST", gateway("/images/edits"),
      {{"status", 400}, {"body", R"({"error":{"message":"当前模型不支持该接口参数"}})"}});
  Json body = {{"model", "m"},
               {"prompt", "p"},
               {"size", "512x512"},
               {"images", Json::array({dataURI("image/png", kPNG)})}};
  auto r = road->forwardImage(user(), base(), body);
  ASSERT_TRUE(r) << r.error().message;
  Json seen = standin->requests(gateway("/images/edits"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["form"]["size"], "512x512");
  EXPECT_FALSE(seen[1]["form"].contains("size"));
  EXPECT_EQ(seen[1]["form"]["prompt"], "p");

  // Without a size there is nothing to drop.
  standin->reset();
  standin->script("POST", gateway("/images/edits"),
                  {{"status", 400}, {"body", R"({"error":{"message":"不支持该接口"}})"}});
  // With size gone from the body, the same kind of refusal must come back as the error after a
  // single request.
  body.erase("size");
  auto again = road->forwardImage(user(), base(), body);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "不支持该接口");
  EXPECT_EQ(standin->requests(gateway("/images/edits")).size(), 1u);
}

// Both ways a gateway says it has no edit for a model, status 404 and a "not found" text in a 400,
// must end in the advice to change model. A 429 has its own message.
TEST_P(ImageTest, EditFailures) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"no edit for the model", 404, "",
       "模型 m 暂不支持参考图,请换 qwen-image、z-image-turbo 或豆包 Seedream 系列(网关返回 404: )"},
      {"resource not found", 400, R"({"error":{"message":"Resource Not Found"}})",
       "模型 m 暂不支持参考图,请换 qwen-image、z-image-turbo 或豆包 Seedream 系列(Resource Not "
       "Found)"},
      {"rate limit, no retry", 429, "", "媒体生成请求过于频繁，请稍后重试"},
  };
  // There is no size here, so the retry without size can't add a second request to the counts
  // below.
  Json body = {{"model", "m"}, {"images", Json::array({dataURI("image/png", kPNG)})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the requests of the previous case; otherwise the count of 1 at the end would fail
    // from the second case on.
    standin->reset();
    standin->script("POST", gateway("/images/edits"), {{"status", c.status}, {"body", c.body}});
    auto r = road->forwardImage(user(), base(), body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(standin->requests(gateway("/images/edits")).size(), 1u);
  }
}

// Each reply is tried on the JSON path and on the edit path, since both must refuse an answer with
// nothing to show. One usable item is enough for success, even behind an empty one.
TEST_P(ImageTest, AReplyWithoutAnImageIsNoSuccess) {
  struct Case {
    std::string name, reply;
    bool ok;
  } cases[] = {
      {"data an object", R"({"data":{"url":"https://x/a.png"}})", false},
      {"data a text", R"({"data":"https://x/a.png"})", false},
      {"no data", R"({"created":1})", false},
      {"data empty", R"({"data":[]})", false},
      {"items without url or base64",
       R"({"data":[{"revised_prompt":"猫"},{"url":"  ","b64_json":""},null,"",7]})", false},
      {"one base64 among empty items", R"({"data":[{},{"b64_json":"iVBORw0K"}]})", true},
      {"one url", R"({"data":[{"url":"https://x/a.png"}]})", true},
  };
  const std::string ref = dataURI("image/png", kPNG);
  for (const auto& c : cases) {
    for (bool edit : {false, true}) {
      SCOPED_TRACE(c.name + (edit ? " (edit)" : ""));
      standin->script("POST", gateway(edit ? "/images/edits" : "/images/generations"),
                      {{"body", c.reply}});
      Json body = {{"model", "m"}, {"prompt", "猫"}};
      if (edit) body["images"] = Json::array({ref});
      auto r = road->forwardImage(user(), base(), body);
      if (c.ok) {
        ASSERT_TRUE(r) << r.error().message;
        // A good reply is handed back byte for byte, not parsed and written again.
        EXPECT_EQ(*r, c.reply);
      } else {
        ASSERT_FALSE(r) << *r;
        EXPECT_EQ(r.error().message, "生成成功但未取到素材引用");
      }
    }
  }
}

// Covers data URIs without the base64 mark or without a comma, addresses of another scheme or
// none, and a file one byte over the limit.
TEST_P(ImageTest, ReferencesThatCannotBeRead) {
  const std::string files = standin->filesBase();
  const std::pair<std::string, std::string> cases[] = {
      {"data:image/png," + platform::Base64Encode(kPNG), "读取参考图失败: 参考图不是 base64 数据"},
      {"data:image/png;base64", "读取参考图失败: 参考图不是 base64 数据"},
      {"ftp://127.0.0.2/x.png", "读取参考图失败: 不支持的参考图地址"},
      {"file-id-without-prefix", "读取参考图失败: 不支持的参考图地址"},
      {files + "/files/big.png?size=" + std::to_string(kMaxRefImage + 1),
       "读取参考图失败: 参考图过大"},
  };
  for (const auto& [ref, error] : cases) {
    SCOPED_TRACE(ref);
    auto r = road->forwardImage(user(), base(), {{"model", "m"}, {"images", Json::array({ref})}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, error);
  }
  standin->scriptFiles("GET", "/files/gone.png", {{"status", 404}});
  // Called directly, readImageRef gives the bare reason; the prefix seen in the cases above is
  // added on the way through forwardImage.
  auto gone = road->readImageRef(user(), files + "/files/gone.png");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "下载返回 404");
  // The limit is inclusive: exactly kMaxRefImage bytes are read in full, while the case above with
  // one byte more is refused.
  auto exact =
      road->readImageRef(user(), files + "/files/big.png?size=" + std::to_string(kMaxRefImage));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->data.size(), kMaxRefImage);
  EXPECT_EQ(exact->mimeType, "image/png");
  EXPECT_TRUE(standin->requests(gateway("/images/edits")).empty());
}

TEST_P(ImageTest, MoreThanSixteenImagesAreRefusedBeforeTheGateway) {
  // The count is recognised as an integer, as text and as a double without fraction, so the limit
  // can't depend on how the number was written.
  for (Json n : {Json(17), Json("17"), Json(17.0)}) {
    auto r = road->forwardImage(user(), base(), {{"model", "m"}, {"n", n}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "一次最多生成 16 张图片");
  }
  EXPECT_TRUE(road->forwardImage(user(), base(), {{"model", "m"}, {"n", 16}}));
  // The one request belongs to n = 16; the three refused calls left no trace at the gateway.
  EXPECT_EQ(standin->requests(gateway("/images/generations")).size(), 1u);
  // Neither 16.5 nor text that isn't JSON yields a whole count, so both pass this check. The text
  // " 40 " is trimmed to 40 and refused.
  EXPECT_TRUE(checkImageCountText(R"({"n":16.5})"));
  EXPECT_FALSE(checkImageCountText(R"({"n":" 40 "})"));
  EXPECT_TRUE(checkImageCountText("not json"));
}

TEST_P(ImageTest, ForwardingShapesTheBodyAndResolvesLibraryReferences) {
  // A library file of the owner becomes a data URI.
  auto pending = library->CreatePendingFile(user(), "f1", "ref.png");
  ASSERT_TRUE(pending) << pending.error().message;
  // The bytes go in before KeepPendingFile takes over the pending file, which is moved away and
  // can't be written here afterwards.
  ASSERT_TRUE((*pending)->write(kPNG));
  content::File draft;
  draft.id = "f1";
  draft.name = "ref.png";
  draft.mime = "image/png";
  auto kept = library->KeepPendingFile(user(), std::move(*pending), draft);
  ASSERT_TRUE(kept) << kept.error().message;

  // The suffix shows that the resolved name is the one sent. It leaves "doubao-seedream" in the
  // name, so the reference still travels in the JSON call.
  road->SetModelResolver([](const Ctx&, std::string_view type, std::string_view model) {
    return Result<std::string>(std::string(model) + "-resolved");
  });
  // The prompt argument must win over the one in the params. Of the three images the empty text
  // and the number fall away, and the single one left is sent as a bare text.
  auto r = road->forwardGeneration(user(), "image", "doubao-seedream", "新提示",
                                   R"({"prompt":"旧提示","images":["file:f1","",7]})");
  ASSERT_TRUE(r) << r.error().message;
  auto sent = sentJSON("/images/generations");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["model"], "doubao-seedream-resolved");
  EXPECT_EQ(sent[0]["prompt"], "新提示");
  EXPECT_EQ(sent[0]["image"], dataURI("image/png", kPNG));

  // An empty prompt keeps the params' own.
  ASSERT_TRUE(road->forwardGeneration(user(), "image", "m", "", R"({"prompt":"旧提示"})"));
  // Index 1, because the body of the first generation is still recorded at index 0.
  EXPECT_EQ(sentJSON("/images/generations")[1]["prompt"], "旧提示");
}

INSTANTIATE_TEST_SUITE_P(Backends, ImageTest, ::testing::Values("sqlite"),
                         store::testing::BackendName);

TEST(ImageRules, FieldTextsAndReferences) {
  // Whole doubles lose their fraction mark, and 1e21 is spelled out in digits although it doesn't
  // fit 64 bits. Texts are trimmed, null becomes empty and an array becomes compact JSON.
  const std::pair<Json, std::string> fields[] = {
      {Json(" 猫 "), "猫"}, {Json(true), "true"}, {Json(2), "2"},
      {Json(2.0), "2"},     {Json(0.5), "0.5"},   {Json(1e21), "1000000000000000000000"},
      {Json(-3), "-3"},     {Json(nullptr), ""},  {Json::array({1, "a"}), R"([1,"a"])"},
  };
  for (const auto& [v, want] : fields) EXPECT_EQ(formFieldText(&v), want) << v.dump();
  EXPECT_EQ(formFieldText(nullptr), "");
  // Blankness decides whether a text is kept, but a kept one isn't trimmed: " a " stays as it is.
  EXPECT_EQ(imageRefStrings(Json::array({" a ", "", "  ", 3, nullptr, "b"})),
            (std::vector<std::string>{" a ", "b"}));
  EXPECT_TRUE(imageRefStrings(Json("a")).empty());
  EXPECT_TRUE(isSeedreamModel("doubao-SEEDREAM-3"));
  EXPECT_FALSE(isSeedreamModel("seed-dream"));
  EXPECT_TRUE(isEditUnsupported(Error("网关返回 404: x")));
  // With status 500 the words "not found" don't count as a missing edit.
  EXPECT_FALSE(isEditUnsupported(Error("网关返回 500: not found")));
}

}  // namespace
}  // namespace loomhall::generation
