// The stand-in as the window and loomhall meet it: media that players play, and sign-ins that
// outlive a restart of the stand-in when it has a data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "base/json.h"
#include "testkit/standin.h"
#include "testkit/testkit.h"
#include "testkit/wait.h"

namespace {

using loomhall::Json;
using testkit::Standin;
namespace fs = std::filesystem;

constexpr const char* kGateway = "/api/v1/model-gateway/v1";

// An empty `token` sends no Authorization header at all, which is how signIn() calls it. The
// result is false when the request itself failed, so callers check it before reading the status or
// body.
httplib::Result post(const Standin& s, const std::string& path, const Json& body,
                     const std::string& token = "") {
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return testkit::HttpClient(s.base())->Post(path, h, loomhall::DumpJSON(body), "application/json");
}

// Takes a base address instead of a Standin because result files come from a second listener with
// its own address.
httplib::Result get(const std::string& base, const std::string& path,
                    const std::string& token = "") {
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return testkit::HttpClient(base)->Get(path, h);
}

// What ffprobe reads from `bytes`: "codec,seconds" of the first stream of `kind` ("a" or "v").
std::string probe(const std::string& bytes, const char* kind) {
  testkit::TempDir dir;
  auto file = dir / "media";
  // The temporary stream closes at the end of this statement, so every byte is in the file before
  // ffprobe opens it.
  std::ofstream(file, std::ios::binary) << bytes;
  // The csv form without section names puts the stream's codec and the file's duration on separate
  // lines. With the newlines turned into commas below, a five second clip reads like
  // "h264,5.000000,".
  auto p = testkit::Child::Spawn(
      "ffprobe", {"-v", "error", "-select_streams", std::string(kind) + ":0", "-show_entries",
                  "stream=codec_name:format=duration", "-of", "csv=p=0", file.string()});
  // This text has no comma and no codec prefix, so without ffprobe the codec checks fail and
  // seconds() gives 0 instead of passing by accident.
  if (!p) return "no ffprobe";
  p->wait(testkit::Patience());
  std::string out = p->stdoutText();
  for (char& c : out)
    if (c == '\n') c = ',';
  return out;
}

// Reads the number after the first comma: "mp3,2.04," gives 2.04, as atof stops at the second
// comma. Text without a comma gives 0, and so does output with no codec in front, such as "2.04,",
// where nothing follows the comma.
double seconds(const std::string& probed) {
  auto comma = probed.find(',');
  return comma == std::string::npos ? 0 : std::atof(probed.c_str() + comma + 1);
}

TEST(StandinMedia, TheSpeechAnswerIsAnMP3ThatNamesItsCall) {
  auto s = Standin::Start();
  ASSERT_TRUE(s);
  auto r = post(*s, std::string(kGateway) + "/audio/speech",
                {{"model", "qwen3-tts-flash"}, {"voice", "Cherry"}, {"input", "你好"}},
                "demo-token-10001");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "audio/mpeg");
  EXPECT_TRUE(r->body.starts_with("ID3"));
  // The tag holds the call's model and voice as plain bytes, so a test can tell from the audio
  // alone which request produced it.
  EXPECT_NE(r->body.find("model=qwen3-tts-flash;voice=Cherry;"), std::string::npos);
  std::string probed = probe(r->body, "a");
  EXPECT_TRUE(probed.starts_with("mp3,")) << probed;
  // The tone lasts about two seconds; the lower bound leaves room for encoder padding and rounding
  // while still catching a tag with hardly any audio behind it.
  EXPECT_GT(seconds(probed), 1.5) << probed;

  auto refused = post(*s, std::string(kGateway) + "/audio/speech", {{"model", "m"}}, "unknown");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST(StandinMedia, VideoTasksGiveClipsOfTheAskedLength) {
  auto s = Standin::Start();
  ASSERT_TRUE(s);
  struct Case {
    Json duration;
    double seconds;
  };
  // The asked durations cover a number, a numeric text, a value below the minimum (0 becomes 1)
  // and a fraction (2.4 becomes 2).
  for (const Case& c : {Case{5, 5}, Case{"3", 3}, Case{0, 1}, Case{2.4, 2}}) {
    auto submitted =
        post(*s, std::string(kGateway) + "/videos",
             {{"model", "video-model"}, {"prompt", "红色的海"}, {"duration", c.duration}},
             "demo-token-10001");
    ASSERT_TRUE(submitted);
    ASSERT_EQ(submitted->status, 200) << submitted->body;
    std::string id = testkit::ParseBody(submitted->body)["task_id"];
    std::string url;
    // The task advances by polls answered, not by time, so the loop needs no sleep. Three polls
    // must be enough; otherwise `url` stays empty and the prefix check below fails.
    for (int poll = 0; poll < 3 && url.empty(); ++poll) {
      auto r = get(s->base(), std::string(kGateway) + "/videos/" + id, "demo-token-10001");
      ASSERT_TRUE(r);
      Json j = testkit::ParseBody(r->body);
      if (j["status"] == "success") url = j["metadata"]["url"];
    }
    ASSERT_TRUE(url.starts_with(s->filesBase())) << url;
    // The prefix check above makes this substr valid: it cuts the host's address off and leaves
    // the path and query to fetch.
    auto clip = get(s->filesBase(), url.substr(s->filesBase().size()));
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->status, 200) << clip->body;
    std::string video = probe(clip->body, "v");
    EXPECT_TRUE(video.starts_with("h264,")) << c.duration << " " << video;
    EXPECT_NEAR(seconds(video), c.seconds, 0.2) << c.duration << " " << video;
    EXPECT_TRUE(probe(clip->body, "a").starts_with("aac,")) << c.duration;
  }
  // One second over kMaxClipSeconds (30). The file host refuses a length outside the range, while
  // a task's asked duration is brought into it.
  auto tooLong = get(s->filesBase(), "/files/x.mp4?clip=red&seconds=31");
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->status, 400);
}

TEST(StandinMedia, ProviderVideosAreClipsOfTheAskedLength) {
  auto s = Standin::Start();
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->providerBase().empty());
  auto provider = testkit::HttpClient(s->providerBase());
  httplib::Headers key{{"Authorization", "Bearer sk-standin-provider"}};
  // Form fields are text, so the length arrives as "4" and not as a number.
  httplib::MultipartFormDataItems form = {
      {"model", "sora-2", "", ""}, {"prompt", "雨", "", ""}, {"seconds", "4", "", ""}};
  auto made = provider->Post("/v1/videos", key, form);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  std::string id = testkit::ParseBody(made->body)["id"];
  // The content is asked for straight after creation, with no status poll between, and must
  // already be the finished clip.
  auto content = provider->Get("/v1/videos/" + id + "/content", key);
  ASSERT_TRUE(content);
  ASSERT_EQ(content->status, 200);
  EXPECT_EQ(content->get_header_value("Content-Type"), "video/mp4");
  EXPECT_NEAR(seconds(probe(content->body, "v")), 4, 0.2);

  // The adjacent raw strings join into one JSON body; the break between them adds nothing to it.
  auto task = provider->Post("/api/v3/contents/generations/tasks", key,
                             R"({"model":"seedance","content":[{"type":"text","text":"走"}],)"
                             R"("duration":3})",
                             "application/json");
  ASSERT_TRUE(task);
  ASSERT_EQ(task->status, 200) << task->body;
  std::string taskId = testkit::ParseBody(task->body)["id"];
  std::string url;
  for (int poll = 0; poll < 3 && url.empty(); ++poll) {
    auto r = provider->Get("/api/v3/contents/generations/tasks/" + taskId, key);
    ASSERT_TRUE(r);
    Json j = testkit::ParseBody(r->body);
    // This API says "succeeded" and puts the address under `content`, where the gateway's video
    // tasks say "success" and use `metadata`.
    if (j["status"] == "succeeded") url = j["content"]["video_url"];
  }
  ASSERT_TRUE(url.starts_with(s->filesBase())) << url;
  auto clip = get(s->filesBase(), url.substr(s->filesBase().size()));
  ASSERT_TRUE(clip);
  EXPECT_NEAR(seconds(probe(clip->body, "v")), 3, 0.2) << url;
}

// An ffmpeg in place of the real one: it holds the 29 s clip until the test lets it go, fails
// the 28 s one and makes every other file at once.
struct HeldFfmpeg {
  testkit::TempDir dir;
  HeldFfmpeg() {
    fs::create_directories(dir / "bin");
    auto script = dir / "bin" / "ffmpeg";
    // The empty `for out` loop walks over the arguments and leaves the last one, the output path,
    // in `$out`. The patterns search the whole command line; the colon after the number keeps 29
    // from matching a longer number. The held branch creates `started`, then waits for `go` before
    // it writes its output.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for out; do :; done\n"
                          << "case \"$*\" in\n"
                          << "  *duration=29:*) touch '" << (dir / "started").string() << "'\n"
                          << "    while [ ! -e '" << (dir / "go").string()
                          << "' ]; do sleep 0.05; done ;;\n"
                          << "  *duration=28:*) exit 1 ;;\n"
                          << "esac\n"
                          << "printf 'made by the test' > \"$out\"\n";
    // Without the execute bit the PATH search would pass over this script.
    chmod(script.c_str(), 0755);
  }
  ~HeldFfmpeg() { release(); }
  // Creates the file the script waits for. A second call only rewrites it, so the test and the
  // destructor can both release.
  void release() { std::ofstream(dir / "go") << "go"; }
  // Starts a stand-in that finds this ffmpeg first.
  std::unique_ptr<Standin> start() {
    // Copied into a string first, because setenv may invalidate the pointer getenv returned.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
    auto s = Standin::Start();
    setenv("PATH", path.c_str(), 1);
    return s;
  }
};

TEST(StandinMedia, OtherRoutesAnswerWhileAClipIsBeingMade) {
  HeldFfmpeg ffmpeg;
  auto s = ffmpeg.start();
  ASSERT_TRUE(s);
  // Makes the red two second clip before anything is held; the loop below asks for the same colour
  // and length under another name.
  auto made = get(s->filesBase(), "/files/a.mp4?clip=red&seconds=2");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;

  // Runs on its own thread because this request gets no answer until release().
  auto held = std::async(std::launch::async,
                         [&] { return get(s->filesBase(), "/files/b.mp4?clip=blue&seconds=29"); });
  testkit::Eventually([&] {
    return fs::exists(ffmpeg.dir / "started") ||
           held.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  ASSERT_TRUE(fs::exists(ffmpeg.dir / "started")) << "ffmpeg was not asked for the long clip";
  struct Case {
    const char* path;
    int status;
    std::string contentType;
  };
  // While the blue clip is held, these ask for an image, a clip made earlier, and a new clip whose
  // encode fails.
  for (const Case& c : {Case{"/files/c.png?w=4&h=4", 200, "image/png"},
                        Case{"/files/d.mp4?clip=red&seconds=2", 200, "video/mp4"},
                        Case{"/files/e.mp4?clip=green&seconds=28", 500, "text/plain"}}) {
    auto other = std::async(std::launch::async, [&] { return get(s->filesBase(), c.path); });
    bool answered = other.wait_for(testkit::Patience()) == std::future_status::ready;
    if (!answered) ffmpeg.release();  // or the pending requests outlast the test
    ASSERT_TRUE(answered) << c.path << " waited for the clip being made";
    auto r = other.get();
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << r->body;
    EXPECT_TRUE(r->get_header_value("Content-Type").starts_with(c.contentType)) << c.path;
  }
  // The long clip must still be pending here; otherwise the answers above could have come after it
  // was finished and would prove nothing.
  EXPECT_NE(held.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  ffmpeg.release();
  auto clip = held.get();
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->status, 200);
  EXPECT_EQ(clip->body, "made by the test");
  // A failed encode publishes nothing; the next request tries again.
  auto again = get(s->filesBase(), "/files/e.mp4?clip=green&seconds=28");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 500);
}

// Gives "" for a failed request or a status other than 200; the caller asserts that the token is
// not empty.
std::string signIn(const Standin& s) {
  auto r = post(s, "/api/v1/auth/login/password",
                {{"phone", "13800000001"}, {"password", "demo-pass-1"}, {"oem_code", "canvas"}});
  if (!r || r->status != 200) return "";
  return testkit::ParseBody(r->body)["data"]["token"];
}

int detailStatus(const Standin& s, const std::string& token) {
  auto r = get(s.base(), "/api/v1/user/detail", token);
  return r ? r->status : -1;
}

TEST(StandinAccounts, IssuedTokensOutliveARestartWithADataFolder) {
  testkit::TempDir data;
  std::string token;
  {
    auto first = Standin::Start({"--data-dir", data.path().string()});
    ASSERT_TRUE(first);
    token = signIn(*first);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(detailStatus(*first, token), 200);
  }
  std::ifstream kept(data / "tokens.json");
  std::string keptText((std::istreambuf_iterator<char>(kept)), {});
  // An empty or absent file would pass the next check trivially, so the text must exist first.
  EXPECT_FALSE(keptText.empty());
  EXPECT_EQ(keptText.find(token), std::string::npos) << "the token itself is not written down";

  auto second = Standin::Start({"--data-dir", data.path().string()});
  ASSERT_TRUE(second);
  EXPECT_EQ(detailStatus(*second, token), 200);
  // One added character gives a different digest, so a near miss is refused like any unknown
  // token.
  EXPECT_EQ(detailStatus(*second, token + "0"), 401);
  // A stand-in without the folder knows only its fixed tokens.
  auto bare = Standin::Start();
  ASSERT_TRUE(bare);
  EXPECT_EQ(detailStatus(*bare, token), 401);
  EXPECT_EQ(detailStatus(*bare, "demo-token-10001"), 200);
}

}  // namespace
