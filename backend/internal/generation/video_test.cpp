/*
 * Tests the shaping of video and 3D request bodies at two levels. The plain tests call the shaping
 * functions on literal JSON, while the fixture tests run whole generations through `road` against
 * `standin`, a scripted gateway. A fixture test queues its replies first, then runs the
 * generation, then reads back what was sent with sentJSON() and polls(). Once the scripted replies
 * are used up, the gateway answers with a default walk that ends in success. Requests pile up
 * within a test, so later assertions index into all submissions so far.
 */
#include "generation/video.h"

#include <gtest/gtest.h>

#include "mime/mime.h"
#include "platform/secret.h"
#include "road_fixture_test.h"

namespace loomhall::generation {
namespace {

// `duration` is looked at first: with {"duration":9,"seconds":"x"} the result is 9 and the bad
// `seconds` does no harm. A blank `seconds` counts as absent and gives the default of 5, but a
// null `duration` is an error. 7.0 passes because it is a whole number.
TEST(VideoShaping, Durations) {
  struct Case {
    const char* body;
    int want;  // 0: the error
  } cases[] = {
      {R"({"duration":"8"})", 8},  {R"({"seconds":8})", 8},
      {R"({"seconds":"  "})", 5},  {R"({})", 5},
      {R"({"duration":0})", 0},    {R"({"duration":"abc"})", 0},
      {R"({"duration":null})", 0}, {R"({"seconds":-3})", 0},
      {R"({"duration":7.0})", 7},  {R"({"duration":9,"seconds":"x"})", 9},
  };
  for (const auto& c : cases) {
    Json body = Json::parse(c.body);
    auto r = normalizeVideoDurationBody("some-video", body);
    // Zero can mark the error cases because it is itself refused as a duration.
    if (c.want == 0) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, "模型 some-video 时长必须是正整数秒") << c.body;
      continue;
    }
    ASSERT_TRUE(r) << c.body << ": " << r.error().message;
    // The result lands in `duration` as a number even when the input was `seconds` or a string, so
    // {"duration":"8"} must compare equal to 8.
    EXPECT_EQ(body["duration"], c.want) << c.body;
  }
}

// An adaptive ratio is kept only when there is an image to adapt to: without one "AdApTive"
// becomes "16:9", with `input_reference` it stays, and both are mirrored to metadata.ratio. A
// `metadata` that is not an object, such as 3, is replaced by one. `audio` is copied to
// generate_audio only as a real boolean, so the string "false" adds nothing. The kling case must
// come through unchanged, even with a resolution that Seedance refuses.
TEST(VideoShaping, Seedance) {
  struct Case {
    const char* in;
    const char* want;  // "" for the resolution error
  } cases[] = {
      {R"({"model":"doubao-seedance-1","resolution":" 720P "})",
       R"({"model":"doubao-seedance-1","resolution":"720p"})"},
      {R"({"model":"doubao-seedance-1","resolution":""})", R"({"model":"doubao-seedance-1"})"},
      {R"({"model":"Doubao-Seedance-1","resolution":"4k"})", ""},
      {R"({"model":"doubao-seedance-1","aspect_ratio":"AdApTive"})",
       R"({"model":"doubao-seedance-1","aspect_ratio":"16:9","metadata":{"ratio":"16:9"}})"},
      {R"({"model":"doubao-seedance-1","aspect_ratio":"adaptive","input_reference":"x"})",
       R"({"model":"doubao-seedance-1","aspect_ratio":"adaptive","input_reference":"x",
           "metadata":{"ratio":"adaptive"}})"},
      {R"({"model":"doubao-seedance-1","audio":false,"metadata":3})",
       R"({"model":"doubao-seedance-1","audio":false,"metadata":{"generate_audio":false}})"},
      {R"({"model":"doubao-seedance-1","audio":"false"})",
       R"({"model":"doubao-seedance-1","audio":"false"})"},
      {R"({"model":"kling","audio":false,"resolution":"4k"})",
       R"({"model":"kling","audio":false,"resolution":"4k"})"},
  };
  for (const auto& c : cases) {
    Json body = Json::parse(c.in);
    auto r = normalizeDoubaoSeedanceVideoBody(body);
    // One case alone expects an error, so the text can be fixed here. It repeats the model name in
    // the letter case of the request, not lower-cased.
    if (std::string(c.want).empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, "Doubao-Seedance-1 分辨率仅支持 480p、720p 或 1080p");
      continue;
    }
    ASSERT_TRUE(r) << c.in;
    // Both sides are compared as parsed values, so the line break inside one of the wanted strings
    // has no effect.
    EXPECT_EQ(body, Json::parse(c.want)) << c.in;
  }
}

// Blank text and blank image strings count as missing here, and so does an empty `images` array.
// `mode` is matched after trimming and in any letter case, and " R2V " alone is enough to rule out
// text-to-video.
TEST(VideoShaping, TextImageRules) {
  EXPECT_TRUE(isTextToVideoBody(Json::parse(R"({"prompt":"a","images":[]})")));
  EXPECT_FALSE(isTextToVideoBody(Json::parse(R"({"mode":" R2V "})")));
  EXPECT_FALSE(isTextToVideoBody(Json::parse(R"({"image":"x"})")));
  EXPECT_TRUE(hasVideoTextAndImage(Json::parse(R"({"prompt":"a","images":["x"]})")));
  EXPECT_FALSE(hasVideoTextAndImage(Json::parse(R"({"prompt":"  ","images":["x"]})")));
  EXPECT_FALSE(hasVideoTextAndImage(Json::parse(R"({"prompt":"a","image":" "})")));
  EXPECT_EQ(knownVideoTextImagePolicy(" Strict-I2V "), TextImagePolicy::KeepImages);
  EXPECT_EQ(knownVideoTextImagePolicy("text-only-video"), TextImagePolicy::KeepText);
  EXPECT_EQ(knownVideoTextImagePolicy("kling"), TextImagePolicy::None);
  // The scene decides which side survives: a text mode keeps the prompt, and a body without a mode
  // keeps the images. The retry in InputPolicies depends on this default.
  EXPECT_EQ(videoTextImagePolicyForScene(Json::parse(R"({"mode":"文生"})")),
            TextImagePolicy::KeepText);
  EXPECT_EQ(videoTextImagePolicyForScene(Json::object()), TextImagePolicy::KeepImages);
  // The refusal is recognised by its wording in any letter case. The shorter text below lacks "not
  // both" and must not match, or an unrelated error would trigger a retry with half of the input
  // removed.
  EXPECT_TRUE(
      isTextImageExclusiveError(Error(Code::Unavailable, "EITHER Text or IMAGE, not both")));
  EXPECT_FALSE(isTextImageExclusiveError(Error(Code::Unavailable, "either text or image")));
}

// The output holds only known members, so "x" disappears. A rigging model, matched in any letter
// case, takes just the first image and no prompt: ["a","b","c"] becomes ["a"]. For other models
// images win over the prompt, `input_reference` goes in front of `images`, and blank or non-string
// entries are skipped, so "a" with ["b"," ",5] gives ["a","b"]. An empty `metadata` is left out.
TEST(VideoShaping, Model3DBodies) {
  struct Case {
    const char* in;
    const char* want;  // or the error text
    bool ok;
  } cases[] = {
      {R"({"model":"Tripo-RIG","prompt":"p","images":["a","b","c"],"x":1})",
       R"({"model":"Tripo-RIG","images":["a"]})", true},
      {R"({"model":"rig-1","prompt":"p"})", "绑定骨骼需要先连一个 3D 模型", false},
      {R"({"model":"t3d","images":["a","b","c","d","e"]})", "最多用 4 张图(前、左、后、右)", false},
      {R"({"model":"t3d","prompt":"  "})", "请写一段描述,或连上一张图片", false},
      {R"({"model":"t3d","prompt":" 一只猫 ","metadata":{"seed":1}})",
       R"({"model":"t3d","prompt":"一只猫","metadata":{"seed":1}})", true},
      {R"({"model":"t3d","prompt":"p","input_reference":"a","images":["b"," ",5],"metadata":{}})",
       R"({"model":"t3d","images":["a","b"]})", true},
  };
  for (const auto& c : cases) {
    auto r = model3DBody(Json::parse(c.in));
    if (!c.ok) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.want);
      continue;
    }
    ASSERT_TRUE(r) << c.in << ": " << r.error().message;
    EXPECT_EQ(*r, Json::parse(c.want)) << c.in;
  }
  // One character more than kMaxModel3DPrompt allows. Each character takes three bytes in UTF-8,
  // so the string is 3075 bytes long.
  std::string longPrompt;
  for (int i = 0; i < 1025; ++i) longPrompt += "字";
  auto r = model3DBody(Json{{"model", "t3d"}, {"prompt", longPrompt}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "描述最多 1024 个字");
}

// Registration has to come before the lookups. The upper-case ".GLB" checks that the extension is
// matched in any letter case.
TEST(VideoShaping, ModelTypesAreRegistered) {
  RegisterModelMIMETypes();
  EXPECT_EQ(mime::TypeByExtension(".GLB"), "model/gltf-binary");
  EXPECT_EQ(mime::TypeByExtension(".usdz"), "model/vnd.usdz+zip");
}

// Runs once per store backend named at the end. The helpers work by task id or file id, so several
// generations in one test can be scripted and counted separately.
class VideoTest : public testing::RoadFixture {
 protected:
  // Counts the requests made to the path of this one task, whatever they were answered with.
  size_t polls(const std::string& id) { return standin->requests(gateway("/videos/" + id)).size(); }
  // Stores a small image under a chosen id, so that "file:<id>" in the params resolves to it. The
  // bytes must be written before the pending file is handed over, since the move gives up
  // ownership. An ASSERT in a helper returns from the helper only, so the calling test runs on
  // after a failure here.
  void savePNG(const std::string& id) {
    auto pending = library->CreatePendingFile(user(), id, "ref.png");
    ASSERT_TRUE(pending) << pending.error().message;
    ASSERT_TRUE((*pending)->write(kPNGBytes));
    content::File draft;
    draft.id = id;
    draft.name = "ref.png";
    draft.mime = "image/png";
    ASSERT_TRUE(library->KeepPendingFile(user(), std::move(*pending), draft));
  }
  // The next submission is answered with a fresh task id, which comes back.
  std::string nextTask() {
    // The counter is shared by all tests in the process and the random suffix is added to it, so
    // no two tasks share an id and polls(id) starts from zero for each.
    static int seq = 0;
    std::string id = "t" + std::to_string(++seq) + "-" + RandomHex(4);
    standin->script("POST", gateway("/videos"), Json{{"body", DumpJSON(Json{{"task_id", id}})}});
    return id;
  }
  void scriptPoll(const std::string& id, Json spec) {
    standin->script("GET", gateway("/videos/" + id), std::move(spec));
  }
  // savePNG() writes these bytes and the first walk test expects them back, base64-encoded, in the
  // submitted body.
  const std::string kPNGBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "png";
};

// The same generation runs twice. The first time file f9 does not exist yet, so it must fail while
// reading the image and submit nothing. The second time the file is there and the task is followed
// to its end.
TEST_P(VideoTest, TheDefaultWalkEndsWithTheResultURL) {
  auto r = road->forwardGeneration(user(), "video", "kling", "猫", R"({"seed":42,
                                   "negative_prompt":"","images":["file:f9"]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("读取参考图失败: ", 0), 0u) << r.error().message;
  EXPECT_TRUE(sentJSON("/videos").empty());

  savePNG("f9");
  // The number 3 and the empty string in `images` are dropped without an error, which leaves the
  // one stored file in the submitted body.
  r = road->forwardGeneration(user(), "video", "kling", "猫", R"({"seed":42,
                              "negative_prompt":"","images":["file:f9",3,""]})");
  ASSERT_TRUE(r) << r.error().message;
  Json result = Json::parse(*r);
  EXPECT_TRUE(
      result["data"][0]["url"].get<std::string>().starts_with(standin->filesBase() + "/files/vt-"));
  auto body = sentJSON("/videos");
  ASSERT_EQ(body.size(), 1u);
  // `seed` has moved into `metadata`, but the empty `negative_prompt` stays at the top level,
  // because only non-empty members are moved. The duration of 5 is the default, as the params name
  // none.
  EXPECT_EQ(body[0]["metadata"], Json::parse(R"({"seed":42})"));
  EXPECT_EQ(body[0]["negative_prompt"], "");
  EXPECT_EQ(body[0]["duration"], 5);
  EXPECT_EQ(body[0]["images"],
            Json::array({"data:image/png;base64," + platform::Base64Encode(kPNGBytes)}));
  // The result's file name starts with the task id, which is how the test learns it. Skipping the
  // seven characters of "/files/" and cutting at the first dot turns a name such as "vt-1.mp4"
  // into "vt-1", and the default walk takes three polls of it.
  std::string url = result["data"][0]["url"];
  std::string id = url.substr(url.find("/files/") + 7);
  EXPECT_EQ(polls(id.substr(0, id.find('.'))), 3u);
}

// A success without a usable url is a failure of the task. An unknown status such as "queued", a
// 5xx reply and a body that is not JSON all leave the wait running, so the third case needs five
// polls to reach its url.
TEST_P(VideoTest, PollOutcomes) {
  const std::string ok = R"({"status":"SUCCEEDED","metadata":{"url":"https://x/v.mp4"}})";
  struct Case {
    const char* name;
    std::vector<Json> polls;  // scripted replies, in order, before the default walk
    std::string want;         // result url, or "!" + the error text
  } cases[] = {
      {"empty url fails",
       {Json{{"body", R"({"status":"success","metadata":{"url":""}})"}}},
       "!视频生成失败"},
      {"failure without message", {Json{{"body", R"({"status":"Failed"})"}}}, "!视频生成失败"},
      {"unknown, 5xx and text then success",
       {Json{{"body", R"({"status":"queued"})"}}, Json{{"status", 502}, {"body", "bad gateway"}},
        Json{{"status", 500}, {"body", "{}"}},
        Json{{"status", 200}, {"body", "not json"}, {"content_type", "text/plain"}},
        Json{{"body", ok}}},
       "https://x/v.mp4"},
      {"a null error is no error while polling",
       {Json{{"body", R"({"status":"running","error":null})"}},
        Json{
            {"body", R"({"status":"success","metadata":{"url":"https://x/n.mp4"},"error":null})"}}},
       "https://x/n.mp4"},
  };
  for (const auto& c : cases) {
    // nextTask() queues the reply to the submission and the loop queues the poll replies, so both
    // must come before forwardVideo(), which uses them in that order.
    std::string id = nextTask();
    for (const auto& p : c.polls) scriptPoll(id, p);
    auto r = road->forwardVideo(user(), road->gateway().BaseURL(), Json{{"model", "m"}});
    // The "!" is cut off before comparing, so "!视频生成失败" expects the error text 视频生成失败.
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.want.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(Json::parse(*r)["data"][0]["url"], c.want) << c.name;
    }
  }
}

// Both spellings of cancelled count as failure, as does "error". The gateway's own text is used
// only when `error` is an object with a non-blank `message`. A plain string, null, or a message of
// spaces gives the fixed text, which differs between video and 3D.
TEST_P(VideoTest, AFailedOrCancelledTaskEndsAtThePollThatSaysSo) {
  struct Case {
    const char* type;
    const char* poll;
    const char* want;
  } cases[] = {
      {"video", R"({"status":"failed","error":{"message":"boom"}})", "boom"},
      {"video", R"({"status":"CANCELED","error":{"message":""}})", "视频生成失败"},
      {"video", R"({"status":"Cancelled","error":{"message":"  ","code":"X"}})", "视频生成失败"},
      {"video", R"({"status":"error","error":null})", "视频生成失败"},
      {"video", R"({"status":"failed","error":"boom"})", "视频生成失败"},
      {"model3d", R"({"status":"failed","error":{"message":"boom"}})", "boom"},
      {"model3d", R"({"status":"canceled","error":{"message":""}})", "3D 模型生成失败"},
      {"model3d", R"({"status":"FAILED"})", "3D 模型生成失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.poll);
    std::string id = nextTask();
    scriptPoll(id, Json{{"body", c.poll}});
    // `type` is a C string, so one side of the comparison is made a std::string to compare the
    // characters and not the pointers.
    auto r = road->forwardGeneration(
        user(), c.type, c.type == std::string("video") ? "kling" : "t3d", "一只猫", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
    // Exactly one poll: a final status ends the wait at once and is not counted as a failed poll
    // to be tried again.
    EXPECT_EQ(polls(id), 1u);
  }

  // A task that succeeded is read as such whatever its `error` member holds; one still running
  // that reports an error counts as a failed poll, and the wait goes on.
  std::string id = nextTask();
  scriptPoll(id, Json{{"body", R"({"status":"running","error":{"message":"busy"}})"}});
  scriptPoll(id, Json{{"body", R"({"status":"succeeded","metadata":{"url":"https://x/v.mp4"},
                                   "error":{"message":""}})"}});
  auto r = road->forwardGeneration(user(), "video", "kling", "一只猫", "");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(Json::parse(*r)["data"][0]["url"], "https://x/v.mp4");
  EXPECT_EQ(polls(id), 2u);
}

TEST_P(VideoTest, FailedPollsInARowEndTheWait) {
  // 23 failures, a good poll, 23 more failures, then the default walk: still a success.
  std::string id = nextTask();
  // The first task sees 46 failed polls in total and still succeeds, since the good poll in the
  // middle starts the count again. Only failures in a row matter.
  scriptPoll(id, Json{{"status", 503}, {"body", "down"}, {"times", 23}});
  scriptPoll(id, Json{{"body", R"({"status":"running"})"}});
  scriptPoll(id, Json{{"status", 503}, {"body", "down"}, {"times", 23}});
  auto r = road->forwardVideo(user(), road->gateway().BaseURL(), Json{{"model", "m"}});
  ASSERT_TRUE(r) << r.error().message;

  id = nextTask();
  // One more failure than the 23 above reaches the limit. The count of 24 polls also shows that no
  // further poll follows.
  scriptPoll(id, Json{{"status", 503}, {"body", "down"}, {"times", 24}});
  r = road->forwardVideo(user(), road->gateway().BaseURL(), Json{{"model", "m"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(polls(id), 24u);
}

TEST_P(VideoTest, TaskIDs) {
  // Only `id`: polled under it.
  auto r = road->forwardVideo(user(), road->gateway().BaseURL(), Json{{"model", "only-id"}});
  ASSERT_TRUE(r) << r.error().message;
  auto submitted = standin->requests(gateway("/videos"));
  ASSERT_EQ(submitted.size(), 1u);
  // The gateway chose this task's id and the test does not know it, so the polls are found by
  // their path prefix among all requests. Each match adds one.
  auto all = standin->requests();
  size_t polled = 0;
  for (const auto& q : all)
    polled += q["path"].get<std::string>().starts_with(gateway("/videos/vt-"));
  EXPECT_EQ(polled, 3u);
  // Empty ids and ".." are refused, and the error quotes the raw reply. ".." would otherwise climb
  // out of the /videos path when used as a segment. A reply that is not an object fails earlier,
  // with a parse error of its own.
  struct Case {
    const char* reply;
    const char* want;
  } cases[] = {
      {R"({"task_id":"","id":""})", "网关未返回任务 id: {\"task_id\":\"\",\"id\":\"\"}"},
      {R"({"task_id":".."})", "网关未返回任务 id: {\"task_id\":\"..\"}"},
      {R"([1])", "解析视频任务提交响应失败: 响应不是对象"},
  };
  for (const auto& c : cases) {
    standin->script("POST", gateway("/videos"), Json{{"body", c.reply}});
    auto e = road->forwardVideo(user(), road->gateway().BaseURL(), Json{{"model", "m"}});
    ASSERT_FALSE(e) << c.reply;
    EXPECT_EQ(e.error().message, c.want);
  }
  // An id with a "?" stays one path segment.
  standin->script("POST", gateway("/videos"), Json{{"body", R"({"task_id":"a?b"})"}});
  // The reply is scripted under the decoded path. If the "?" were sent unescaped, the path would
  // end at "a" and the poll would miss this script.
  standin->script("GET", gateway("/videos/a?b"),
                  Json{{"body", R"({"status":"success","metadata":{"url":"https://x/y"}})"}});
  ASSERT_TRUE(road->forwardVideo(user(), road->gateway().BaseURL(), Json{{"model", "m"}}));
}

TEST_P(VideoTest, TheEndOfTheContextEndsPolling) {
  // A thousand running replies keep the task unfinished for longer than the test waits, so the
  // default walk cannot end it with a success first.
  scriptPoll(nextTask(), Json{{"body", R"({"status":"running"})"}, {"times", 1000}});
  std::stop_source stop;
  Ctx ctx = user().withStop(stop.get_token());
  // The thread is declared after `stop`, which it uses by reference. A jthread joins when
  // destroyed, and that happens before `stop` goes away, even if an assertion returns early.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  auto r = road->forwardVideo(ctx, road->gateway().BaseURL(), Json{{"model", "m"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::Canceled)) << r.error().message;
}

TEST_P(VideoTest, InputPolicies) {
  savePNG("f1");
  // A strict image model drops the prompt before the call.
  auto r = road->forwardGeneration(user(), "video", "Strict-I2V", "猫",
                                   R"({"input_reference":"file:f1"})");
  ASSERT_TRUE(r) << r.error().message;
  auto body = sentJSON("/videos");
  // sentJSON() returns every submission of this test, so the expected sizes below grow as 1, 3, 5
  // and 7.
  ASSERT_EQ(body.size(), 1u);
  EXPECT_FALSE(body[0].contains("prompt"));
  EXPECT_TRUE(body[0]["input_reference"].get<std::string>().starts_with("data:image/png;base64,"));

  // The exclusive refusal: retried once without the prompt (mode absent) ...
  r = road->forwardGeneration(user(), "video", "exclusive-v", "猫", R"({"images":["file:f1"]})");
  ASSERT_TRUE(r) << r.error().message;
  body = sentJSON("/videos");
  // One from the strict model, then the refused submission and its retry. body[1] still holds both
  // text and images, so this model's rule is learned from the refusal and not known beforehand.
  ASSERT_EQ(body.size(), 3u);
  EXPECT_TRUE(body[1].contains("prompt"));
  EXPECT_FALSE(body[2].contains("prompt"));
  EXPECT_TRUE(body[2]["images"][0].get<std::string>().starts_with("data:image/png;base64,"));
  // ... or without the images for a text scene; a second refusal is not retried.
  r = road->forwardGeneration(user(), "video", "exclusive-v", "猫",
                              R"({"mode":"文生","images":["file:f1"]})");
  ASSERT_TRUE(r) << r.error().message;
  body = sentJSON("/videos");
  ASSERT_EQ(body.size(), 5u);
  EXPECT_FALSE(body[4].contains("images"));
  EXPECT_EQ(body[4]["prompt"], "猫");
  // Two refusals cover the first attempt and its retry. The total then rises from 5 to 7 and the
  // generation fails, which shows that there is no third attempt.
  standin->script("POST", gateway("/videos"),
                  Json{{"status", 400},
                       {"body", R"({"error":{"message":"either text or image, not both"}})"},
                       {"times", 2}});
  r = road->forwardGeneration(user(), "video", "m", "猫", R"({"images":["https://x/a.png"]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(sentJSON("/videos").size(), 7u);

  size_t adjusted = 0;
  // Four generations ran above and each had its input adjusted once: the strict model before its
  // call, the other three on their retry. Records without an `event` read as "" and add nothing.
  for (const auto& rec : callLog()) adjusted += rec.value("event", "") == "video_input_adjusted";
  EXPECT_EQ(adjusted, 4u);
}

// The prompt is empty in every case, so {} for the 3D model leaves neither text nor image. A 3D
// image given as a data URL is refused, while the video walk sends stored images in that very
// form.
TEST_P(VideoTest, BadParamsFailBeforeTheGateway) {
  struct Case {
    const char* type;
    const char* model;
    const char* params;
    const char* want;
  } cases[] = {
      {"video", "kling", R"({"duration":0})", "模型 kling 时长必须是正整数秒"},
      {"video", "doubao-seedance-pro", R"({"resolution":"2k"})",
       "doubao-seedance-pro 分辨率仅支持 480p、720p 或 1080p"},
      {"video", "kling", R"({"input_reference":"file:none"})", "读取首帧图失败"},
      {"model3d", "t3d", R"({"images":["data:image/png;base64,AA=="]})",
       "3D 生成需要先把图片存进素材库"},
      {"model3d", "t3d", R"({"images":["file:none"]})", "找不到素材"},
      {"model3d", "t3d", R"({})", "请写一段描述,或连上一张图片"},
      {"video", "kling", R"([1])", "生成参数不是合法的 JSON"},
  };
  for (const auto& c : cases) {
    auto r = road->forwardGeneration(user(), c.type, c.model, "", c.params);
    ASSERT_FALSE(r) << c.params;
    // rfind() from position 0 tests for a prefix, because some of these messages go on with the
    // cause of the failure.
    EXPECT_EQ(r.error().message.rfind(c.want, 0), 0u) << r.error().message;
  }
  // Checked once after the loop: none of the cases may have submitted anything.
  EXPECT_TRUE(sentJSON("/videos").empty());
}

TEST_P(VideoTest, Model3DSendsDriveAddresses) {
  savePNG("f1");
  std::vector<std::string> uploaded;
  // The first function stands for the upload and returns a cloud file id, and the second tells
  // which errors mean that the space is used up. The walk turns "file:f1" into "cf-1" through the
  // first, then asks for the download address of "cf-1".
  road->SetCloudUploader(
      [&](const Ctx&, const content::File& f) -> Result<std::string> {
        uploaded.push_back(f.id);
        if (f.id == "full") return Fail(Code::Unavailable, "空间不足");
        return std::string("cf-1");
      },
      [](const Error& e) { return e.message.find("空间不足") != std::string::npos; });
  standin->script(
      "GET", "/api/v1/storage/files/cf-1/download-url",
      Json{
          {"envelope",
           {{"code", 0}, {"msg", "ok"}, {"data", {{"url", "https://drive.x/o/1?X-Sig=secret"}}}}}});
  auto r = road->forwardGeneration(user(), "model3d", "t3d", "忽略",
                                   R"({"images":["file:f1","https://a/b.png"]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(
      Json::parse(*r)["data"][0]["url"].get<std::string>().ends_with("type=model/gltf-binary"));
  auto body = sentJSON("/videos");
  ASSERT_EQ(body.size(), 1u);
  // The stored file is replaced by its drive address and the https image passes through as it was,
  // in the same order. The prompt is gone because images win over text for 3D.
  EXPECT_EQ(body[0], Json::parse(R"({"model":"t3d","images":["https://drive.x/o/1?X-Sig=secret",
                                                             "https://a/b.png"]})"));
  // The https image was not uploaded, only the stored file was.
  EXPECT_EQ(uploaded, std::vector<std::string>{"f1"});
  // The presigned query never reaches the call log.
  EXPECT_EQ(filesHolding("X-Sig=secret"), std::vector<std::string>{});

  // No address from the drive, then a failed task mapped to the 3D text.
  standin->script("GET", "/api/v1/storage/files/cf-1/download-url",
                  Json{{"envelope", {{"code", 0}, {"msg", "ok"}, {"data", {{"url", ""}}}}}});
  // The envelope reports success, but its empty url must still fail the generation with a message
  // of its own.
  r = road->forwardGeneration(user(), "model3d", "t3d", "", R"({"images":["file:f1"]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "云盘没有返回图片地址");
  scriptPoll(nextTask(), Json{{"body", R"({"status":"failed"})"}});
  // Without images no drive address is needed, so this run reaches the gateway and meets the
  // failed status queued above.
  r = road->forwardGeneration(user(), "model3d", "t3d", "一只猫", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "3D 模型生成失败");
}

// TEST_P bodies run only for the values listed here, so another backend is covered by adding its
// name.
INSTANTIATE_TEST_SUITE_P(Backends, VideoTest, ::testing::Values("sqlite"),
                         store::testing::BackendName);

}  // namespace
}  // namespace loomhall::generation
