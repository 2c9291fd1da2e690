// Workflow tail-frame and join steps with ffmpeg, and a stop that reaches ffmpeg.
#include "api/video_fixture_test.h"

namespace loomhall::api::videotest {
namespace {

// Drives workflow runs over HTTP: create posts the steps and returns the new run's id, and
// waitEnded polls that run until it leaves "running".
class WorkflowVideoTest : public VideoTest {
 protected:
  std::string create(const Json& steps) {
    auto r = api->post("/api/workflow-runs", {{"steps", steps}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("id", "");
  }
  Json waitEnded(const std::string& id) {
    Json j;
    EXPECT_TRUE(testkit::Eventually([&] {
      // A missing status reads as "" and so ends the wait too; callers must check the status they
      // get.
      j = api->get("/api/workflow-runs/" + id).json();
      return j.value("status", "") != "running";
    }));
    return j;
  }
};

TEST_F(WorkflowVideoTest, TailFrameAndJoinStepsMakeLibraryFiles) {
  start();
  std::string a = uploadClip("av.mp4"), b = uploadClip("v.mp4");
  Json steps = Json::array({
      {{"id", "t"}, {"kind", "tailframe"}, {"inputs", {{{"file", "file:" + b}}}}},
      {{"id", "c"},
       {"kind", "concat"},
       {"name", "合集"},
       {"inputs", {{{"file", "file:" + a}}, {{"file", "file:" + b}}}}},
  });
  Json run = waitEnded(create(steps));
  ASSERT_EQ(run["status"], "success") << run;
  // Results are read in step order, so index 0 is step "t". An output looks like "file:<id>", and
  // substr(5) drops the five characters of "file:".
  std::string tail = run["results"][0]["outputs"][0];
  auto file = api->get("/api/files/" + tail.substr(5)).json();
  EXPECT_EQ(file["name"], "尾帧.jpg") << file;
  EXPECT_EQ(file["mime"], "image/jpeg") << file;
  EXPECT_TRUE(run["results"][1]["outputs"][0].get<std::string>().starts_with("file:"));
  EXPECT_TRUE(testkit::Eventually([&] { return tmpEntries().empty(); }));
}

TEST_F(WorkflowVideoTest, AStopDuringAJoinEndsFfmpegAndTheRunIsError) {
  fs::path pids = root / "pids";
  start(sleepyFfmpeg(pids).string() + ":" + std::getenv("PATH"));
  std::string a = uploadClip("av.mp4"), b = uploadClip("v.mp4");
  std::string id = create(Json::array({
      {{"id", "c"}, {"kind", "concat"}, {"inputs", {{{"file", a}}, {{"file", b}}}}},
      {{"id", "d"}, {"kind", "concat"}},
  }));
  // Stopping before a pid is recorded could miss ffmpeg, and the pid loop below would then pass
  // over an empty list.
  ASSERT_TRUE(testkit::Eventually([&] { return !testkit::ReadPids(pids).empty(); }))
      << svc->child().stderrText();
  // Proves that the join had temporary entries, so the final emptiness check means something.
  EXPECT_FALSE(tmpEntries().empty());
  EXPECT_EQ(api->post("/api/workflow-runs/" + id + "/stop", Json::object()).status, 200);
  Json run = waitEnded(id);
  EXPECT_EQ(run["status"], "error") << run;
  EXPECT_EQ(run["results"][0]["status"], "error");
  EXPECT_EQ(run["results"][1]["status"], "skipped");
  for (pid_t pid : testkit::ReadPids(pids)) EXPECT_TRUE(testkit::ProcessEnded(pid)) << pid;
  EXPECT_TRUE(testkit::Eventually([&] { return tmpEntries().empty(); }));
}

}  // namespace
}  // namespace loomhall::api::videotest
