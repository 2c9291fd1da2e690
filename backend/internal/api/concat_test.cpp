/*
 * Runs video joins over HTTP against a started service and checks the reply, the library record,
 * the stored bytes and what is left behind. A test calls start() before its first request, uploads
 * clips for their ids, posts them to the join route and reads the result back with download and
 * probe. Two tests put another ffmpeg first on PATH that leaves its process ids in a file, so the
 * running process can be watched. An empty tmpEntries() after a reply means that the work folder
 * is gone.
 */
#include <gtest/gtest.h>

#include "api/video_fixture_test.h"

namespace loomhall::api::videotest {
namespace {

class ConcatTest : public VideoTest {
 protected:
  // Sends with the fixture's own client unless `as` gives one with another session.
  testkit::Reply join(const Json& body, testkit::Api* as = nullptr) {
    return (as ? as : api.get())->post("/api/video/concat", body);
  }
  // Falls back to the whole body when there is no string `error`, so a failed comparison still
  // shows what was answered.
  std::string errorOf(const testkit::Reply& r) {
    auto j = r.json();
    return j.is_object() && j["error"].is_string() ? j["error"].get<std::string>() : r.body;
  }
  // The stored bytes of a library file, fetched over HTTP into a local file.
  fs::path download(const std::string& id) {
    auto r = api->get("/api/files/" + id + "/raw");
    // EXPECT, because ASSERT needs a function that returns void. After a failure the body is still
    // written and the caller goes on with it.
    EXPECT_EQ(r.status, 200);
    fs::path p = root / (id + ".mp4");
    writeText(p, r.body);
    return p;
  }
  // A clean exit is not enough: the output must also lack "Unknown filter".
  static bool subtitlesFilter() {
    auto r = platform::RunProcess(
        Ctx{}, platform::Command{ffmpeg_, {"-hide_banner", "-h", "filter=subtitles"}, 10s});
    return r && r->ok() && r->out.find("Unknown filter") == std::string::npos;
  }
};

TEST_F(ConcatTest, JoinsClipsOfDifferentSizesIntoOneLibraryVideoWithSound) {
  start();
  std::string withSound = uploadClip("av.mp4"), silent = uploadClip("v.mp4");
  // One id is bare, the other has blanks and a "file:" prefix; both must find their clip. The name
  // is trimmed to "clip.mov", which does not end in ".mp4", so it becomes "clip.mov.mp4".
  auto r = join({{"file_ids", {withSound, "  file:" + silent + " "}}, {"name", " clip.mov "}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  std::string id = j["file_id"];
  EXPECT_EQ(j["file"], "file:" + id);
  EXPECT_EQ(j["name"], "clip.mov.mp4");
  EXPECT_EQ(j["subtitled"], false);

  fs::path got = download(id);
  EXPECT_EQ(j["size"].get<int64_t>(), static_cast<int64_t>(fs::file_size(got)));
  Probed p = probe(got);
  EXPECT_EQ(p.width, 160);  // the first clip's size
  EXPECT_EQ(p.height, 120);
  EXPECT_NEAR(p.duration, 2.0, 0.15);
  // One input with sound is enough for the result to have an audio stream.
  EXPECT_TRUE(p.audio);
  auto rec = api->get("/api/files/" + id).json();
  EXPECT_EQ(rec["mime"], "video/mp4");
  EXPECT_EQ(rec["path"], id + "/clip.mov.mp4");
  EXPECT_EQ(rec["sha256"].get<std::string>().size(), 64u);

  // The same join gives the same bytes, so the same library file.
  auto again = join({{"file_ids", {withSound, silent}}, {"name", "other.mp4"}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["file_id"], id);
  // The record that exists already keeps its name; "other.mp4" is not applied.
  EXPECT_EQ(again.json()["name"], "clip.mov.mp4");
  // Two uploads and one join make three; a second record for the same bytes would make four.
  EXPECT_EQ(api->get("/api/files").json().size(), 3u);
  EXPECT_TRUE(tmpEntries().empty());
}

// The record keeps the name as it was sent, while the path on disk uses only "c.MP4": both "/" and
// "\" end a path element. The upper-case ending counts, so no second ".mp4" is added.
TEST_F(ConcatTest, AJoinIntoAProjectLandsInItsFolderUnderTheLastPathElement) {
  start();
  auto p = api->post("/api/projects", {{"type", "single"}, {"title", "Joined"}});
  ASSERT_EQ(p.status, 201) << p.body;
  std::string project = p.json()["id"], folder;
  for (const auto& e : api->get("/api/projects").json()) {
    if (e["id"] == project) folder = e["path"];
  }
  std::string a = uploadClip("v.mp4", "", project);
  // The same clip twice counts as two clips, hence the two seconds expected below.
  auto r = join({{"file_ids", {a, a}}, {"name", "dir/sub\\c.MP4"}, {"project_id", project}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string id = r.json()["file_id"];
  auto rec = api->get("/api/files/" + id).json();
  EXPECT_EQ(rec["name"], "dir/sub\\c.MP4");
  EXPECT_EQ(rec["project_id"], project);
  EXPECT_EQ(rec["path"], "project:" + project + "/" + id + "/c.MP4");
  EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / "assets" / id / "c.MP4"));
  EXPECT_NEAR(probe(download(id)).duration, 2.0, 0.15);
  std::string index = readAll(fs::path(folder) / "assets" / "index.json");
  EXPECT_NE(index.find(id), std::string::npos) << index;
}

TEST_F(ConcatTest, BadRequestsAreRefusedAndStoreNothing) {
  start();
  std::string mine = uploadClip("v.mp4");
  testkit::Api bob(*svc, testkit::AddSession(*svc, "bob"));
  std::string theirs = upload(readAll(clip("av.mp4")), "av.mp4", "", "", &bob).json()["id"];
  struct Case {
    std::string name;
    std::string body;  // raw JSON
    std::string error;
  };
  // Blank ids are dropped before counting, so three of them are still too few. With subtitles one
  // clip would do, which is why the empty list gets another message there. In the last case
  // neither "a" nor "b" exists, yet the project is what gets reported: it is checked before the
  // clips.
  const Case cases[] = {
      {"one clip", R"({"file_ids":[")" + mine + R"("]})", "视频合并至少需要 2 个片段"},
      {"blank ids", R"({"file_ids":[" ","file:"," file: "]})", "视频合并至少需要 2 个片段"},
      {"no clip, subtitles",
       R"({"file_ids":[],"subtitle_srt":"1\n00:00:00,000 --> 00:00:01,000\nhi\n"})",
       "至少需要 1 个视频片段"},
      {"another owner's clip", R"({"file_ids":[")" + mine + R"(","file:)" + theirs + R"("]})",
       "素材不存在或无权访问: " + theirs},
      {"unknown clip", R"({"file_ids":[")" + mine + R"(","nope"]})", "素材不存在或无权访问: nope"},
      {"not JSON", "{", "请求体不是合法的 JSON"},
      {"ids of the wrong type", R"({"file_ids":"a,b"})", "请求体不是合法的 JSON"},
      {"unknown project", R"({"file_ids":["a","b"],"project_id":"nope"})", "项目不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent as raw text, since join() could not produce a body that is not JSON.
    auto r = api->send("POST", "/api/video/concat", c.body, "application/json");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(errorOf(r), c.error);
  }
  // Only `mine` is listed; bob's upload belongs to another session.
  EXPECT_EQ(api->get("/api/files").json().size(), 1u);
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(ConcatTest, WithoutFfmpegTheJoinAnswers503BeforeReadingTheBody) {
  fs::path empty = root / "empty-bin";
  fs::create_directories(empty);
  start(empty.string());
  // With ffmpeg present this body would get a 400, so the 503 shows which check comes first.
  auto r = api->send("POST", "/api/video/concat", "not json", "application/json");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(errorOf(r).find("ffmpeg 不可用: 设备上找不到 ffmpeg,"), std::string::npos) << r.body;
}

TEST_F(ConcatTest, SubtitlesBurnIntoASingleClip) {
  if (!subtitlesFilter()) GTEST_SKIP() << "this ffmpeg has no subtitles filter";
  start();
  std::string id = uploadClip("av.mp4");
  auto r = join({{"file_ids", {id}},
                 {"subtitle_srt", "1\n00:00:00,000 --> 00:00:01,000\n你好\n"},
                 {"name", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["subtitled"], true);
  EXPECT_EQ(r.json()["name"], "合并视频.mp4");
  std::string out = r.json()["file_id"];
  // The result is a file of its own; the source clip is not replaced.
  EXPECT_NE(out, id);
  Probed p = probe(download(out));
  EXPECT_EQ(p.width, 160);
  EXPECT_TRUE(p.audio);
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(ConcatTest, AClientThatHangsUpStopsFfmpegAndLeavesNoWorkFolder) {
  fs::path pids = root / "pids";
  start(sleepyFfmpeg(pids).string() + ":" + std::getenv("PATH"));
  std::string a = uploadClip("av.mp4"), b = uploadClip("v.mp4");
  struct Case {
    std::string name, method, path, body;
  };
  const Case cases[] = {
      {"join", "POST", "/api/video/concat", R"({"file_ids":[")" + a + R"(",")" + b + R"("]})"},
      {"poster", "GET", "/api/files/" + a + "/poster", ""},
      {"last frame", "GET", "/api/files/" + b + "/lastframe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the wait below could be satisfied by the process ids of the case before.
    fs::remove(pids);
    int fd = sendRaw(c.method, c.path, c.body);
    ASSERT_TRUE(testkit::Eventually([&] { return !testkit::ReadPids(pids).empty(); }))
        << svc->child().stderrText();
    // Other routes are served while ffmpeg runs.
    EXPECT_EQ(api->get("/api/health").status, 200);
    // Shows that there is a work folder to remove, so the check for none after the hang-up means
    // something.
    EXPECT_FALSE(tmpEntries().empty());
    close(fd);
    for (pid_t pid : testkit::ReadPids(pids)) EXPECT_TRUE(testkit::ProcessEnded(pid)) << pid;
    // Polled, because the folder may go a little after the process has ended.
    EXPECT_TRUE(testkit::Eventually([&] { return tmpEntries().empty(); }));
  }
  // Just the two uploads: none of the broken-off requests stored a result.
  EXPECT_EQ(api->get("/api/files").json().size(), 2u);
}

// A child that inherited a socket would keep the connection or the port open after the service
// closed its own descriptor.
TEST_F(ConcatTest, FfmpegHoldsNoSocketOfTheService) {
  fs::path pids = root / "pids";
  start(sleepyFfmpeg(pids).string() + ":" + std::getenv("PATH"));
  std::string a = uploadClip("av.mp4"), b = uploadClip("v.mp4");
  // Connections the service holds while ffmpeg starts: the client's, this request's, the port.
  EXPECT_EQ(api->get("/api/health").status, 200);
  int fd = sendRaw("POST", "/api/video/concat", R"({"file_ids":[")" + a + R"(",")" + b + R"("]})");
  // Generous: only an ffmpeg that never starts runs into it.
  ASSERT_TRUE(testkit::Eventually([&] { return !testkit::ReadPids(pids).empty(); }))
      << svc->child().stderrText();
  for (pid_t pid : testkit::ReadPids(pids)) {
    std::vector<std::string> sockets;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      auto target = fs::read_symlink(e.path(), ec).string();
      // On Linux the link of a socket descriptor reads "socket:[inode]", so the prefix is enough
      // to tell.
      if (target.starts_with("socket:")) sockets.push_back(e.path().filename().string());
    }
    // A folder that cannot be opened yields no entries and would otherwise pass for a process
    // without sockets.
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(sockets.empty()) << "ffmpeg " << pid << " holds sockets on fds "
                                 << testing::PrintToString(sockets);
  }
  close(fd);
  for (pid_t pid : testkit::ReadPids(pids)) EXPECT_TRUE(testkit::ProcessEnded(pid)) << pid;
}

}  // namespace
}  // namespace loomhall::api::videotest
