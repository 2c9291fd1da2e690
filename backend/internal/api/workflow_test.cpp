// Workflow runs over HTTP against a running loomhall and the stand-in's gateway.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/account_fixture_test.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;

using testing::AccountTest;
using testing::Reply;

class WorkflowTest : public AccountTest {
 protected:
  // A step that passes the creation checks, with a model that fits its type; only the id varies.
  static Json imageStep(const std::string& id) {
    return {{"id", id},
            {"kind", "generate"},
            {"type", "image"},
            {"model", "seedream-4.0"},
            {"prompt", "一只猫"}};
  }
  std::string create(const std::string& token, const Json& steps) {
    Reply r = post("/api/workflow-runs", {{"steps", steps}}, token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json.value("id", "");
  }
  // The run once it has left "running" (or as it is after the wait).
  Json waitEnded(const std::string& token, const std::string& id) {
    // Filled by each poll, so after a timeout it holds the last state for the message and the
    // caller. A reply object without a status also ends the wait, which is why callers check the
    // status themselves.
    Json j;
    EXPECT_TRUE(testkit::Eventually([&] {
      j = get("/api/workflow-runs/" + id, token).json;
      return j.value("status", "") != "running";
    })) << j;
    return j;
  }
  static std::vector<std::string> statuses(const Json& run) {
    std::vector<std::string> out;
    for (const auto& r : run["results"]) out.push_back(r["status"]);
    return out;
  }
};

TEST_F(WorkflowTest, RefusedRunsAnswer400AndStoreNothing) {
  std::string token = signIn();
  Json many = Json::array();
  // Ids s0 to s200 make 201 distinct steps, one over the limit, so the count is the sole reason
  // for refusal.
  for (int i = 0; i < 201; ++i) many.push_back(imageStep("s" + std::to_string(i)));
  struct Case {
    std::string body;
    std::string error;
  };
  // The cases go from bodies that do not decode, through wrong step counts and ids, to models that
  // do not fit. The index 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // holds, so it counts as undecodable. The padded " generate" and " Video " show that spaces and
  // capitals do not get a step past the model check.
  for (const Case& c : std::vector<Case>{
           {"{", "请求体不是合法 JSON"},
           {R"({"steps":"x"})", "请求体不是合法 JSON"},
           {R"("steps")", "请求体不是合法 JSON"},
           {R"({"project_id":5,"steps":[{"id":"a","kind":"concat"}]})", "请求体不是合法 JSON"},
           {R"({"steps":[{"id":"a","kind":"concat","inputs":[{"index":9223372036854775808}]}]})",
            "请求体不是合法 JSON"},
           {R"({"steps":[]})", "步骤数须在 1-200 之间"},
           {DumpJSON(Json{{"steps", many}}), "步骤数须在 1-200 之间"},
           {R"({"steps":[{"id":"a","kind":"concat"},{"id":"a","kind":"concat"}]})",
            "步骤 id 缺失或重复"},
           {R"({"steps":[{"id":"","kind":"concat"}]})", "步骤 id 缺失或重复"},
           {R"({"steps":[{"id":"v","kind":" generate","type":" Video ","model":"seedream-4.0"}]})",
            "工作流模型类型不匹配: 步骤 \"v\" 的视频步骤不能使用图片模型 \"seedream-4.0\"，"
            "请在画布中选择视频模型后重新执行"},
           {R"({"steps":[{"id":"i","kind":"generate","type":"image","model":"vidu-q2"}]})",
            "工作流模型类型不匹配: 步骤 \"i\" 的图片步骤不能使用视频模型 \"vidu-q2\"，"
            "请在画布中选择图片模型后重新执行"},
       }) {
    Reply r = call("POST", "/api/workflow-runs", token, c.body);
    // The message shows only the first 80 bytes because the body with 201 steps is very long.
    EXPECT_EQ(r.status, 400) << c.body.substr(0, 80);
    EXPECT_EQ(errorOf(r), c.error) << c.body.substr(0, 80);
  }
  // Looks at the table as well as the route, and has to come before the accepted run below adds a
  // row.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM workflow_runs"), "0");
  EXPECT_EQ(get("/api/workflow-runs", token).json, Json::array());
  // "a" and " a" differ.
  std::string id = create(token, {{{"id", "a"}, {"kind", "x"}}, {{"id", " a"}, {"kind", "x"}}});
  // An unknown kind is accepted at creation and fails only when its step is run.
  EXPECT_EQ(waitEnded(token, id)["results"][0]["error"], "未知步骤类型: x");
}

TEST_F(WorkflowTest, RunsQueueOneAtATimeAndAQueuedStopSkipsAtOnce) {
  std::string token = signIn();
  // Only one generation is delayed, so the first run holds the queue for about four seconds and
  // the later ones pass quickly. The checks on queued runs have to fit into that time.
  standin->script("POST", "/api/v1/model-gateway/v1/images/generations",
                  {{"delay_ms", 4000}, {"times", 1}});
  // With a single element, bare braces may be taken as a copy of the step instead of a list;
  // Json::array makes it a list of one.
  std::string first = create(token, Json::array({imageStep("g")}));
  std::string second = create(token, Json::array({imageStep("g")}));
  std::string third = create(token, {imageStep("g"), imageStep("h")});
  ASSERT_FALSE(first.empty() || second.empty() || third.empty());

  // The third run still has two ahead of it, so the stop reaches it before any of its steps began.
  Reply stop = post("/api/workflow-runs/" + third + "/stop", Json::object(), token);
  EXPECT_EQ(stop.status, 200);
  EXPECT_EQ(stop.json, (Json{{"status", "stopping"}, {"id", third}}));
  Json stopped = waitEnded(token, third);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(statuses(stopped), (std::vector<std::string>{"skipped", "skipped"}));
  // Read after the third has ended: with the first still busy, the stop cannot have waited for the
  // third's turn.
  Json running = get("/api/workflow-runs/" + first, token).json;
  EXPECT_EQ(running["status"], "running") << "the first still runs";
  Json waiting = get("/api/workflow-runs/" + second, token).json;
  // A queued run already reads "running"; only its step, still "pending", shows that it has not
  // begun.
  EXPECT_EQ(waiting["status"], "running");
  EXPECT_EQ(statuses(waiting), std::vector<std::string>{"pending"})
      << "waits its turn: " << waiting << " beside "
      << get("/api/workflow-runs/" + first, token).body;

  Json a = waitEnded(token, first);
  Json b = waitEnded(token, second);
  EXPECT_EQ(a["status"], "success") << a;
  EXPECT_EQ(b["status"], "success") << b;
  ASSERT_EQ(a["results"][0]["outputs"].size(), 1u);
  EXPECT_TRUE(a["results"][0]["outputs"][0].get<std::string>().starts_with("file:"));

  Json list = get("/api/workflow-runs", token).json;
  ASSERT_EQ(list.size(), 3u);
  // The third was created last but ended first, so the order follows creation, not completion.
  EXPECT_EQ(list[0]["id"], third) << "newest first";
  // A finished run's stop changes nothing.
  EXPECT_EQ(post("/api/workflow-runs/" + first + "/stop", Json::object(), token).status, 200);
  EXPECT_EQ(get("/api/workflow-runs/" + first, token).json["status"], "success");
}

TEST_F(WorkflowTest, ARunsFilesGoIntoTheProjectOfItsCanvas) {
  std::string token = signIn();
  // A run that holds the line, so the next ones start only after their canvas is saved.
  standin->script("POST", "/api/v1/model-gateway/v1/images/generations",
                  {{"delay_ms", 3000}, {"times", 1}});
  std::string first = create(token, Json::array({imageStep("g")}));
  // A new single project comes with a canvas, which supplies both the canvas id and the project id
  // for the cases below.
  Reply editor = post("/api/projects", {{"type", "single"}, {"title", "编辑器里的"}}, token);
  ASSERT_EQ(editor.status, 201) << editor.body;
  struct Case {
    std::string name, projectID;
  };
  // The run's "project_id" may hold a canvas id or a project id. All three cases have to end with
  // the file in the project that the id belongs to.
  std::vector<Case> cases = {
      // a batch names a canvas it saves only after the run was made
      {"canvas saved later", "batch-canvas-1"},
      {"canvas of a project", editor.json["canvases"][0]["id"]},
      {"the project itself", editor.json["id"]},
  };
  // Kept in the order of `cases`, so runs[i] is the run of cases[i] in the checking loop.
  std::vector<std::string> runs;
  for (const auto& c : cases) {
    Reply r = post("/api/workflow-runs",
                   {{"project_id", c.projectID}, {"steps", Json::array({imageStep("g")})}}, token);
    ASSERT_EQ(r.status, 201) << r.body;
    runs.push_back(r.json["id"]);
  }
  // Saves the canvas that the first case named in advance. This has to happen while the first run
  // still holds the queue, or that case's run could start with no canvas to find.
  Reply saved = call("PUT", "/api/canvas/batch-canvas-1?title=" + std::string("%E6%89%B9%E9%87%8F"),
                     token, R"({"title":"批量","nodes":[],"connections":[]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(waitEnded(token, first)["status"], "success");

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Json run = waitEnded(token, runs[i]);
    ASSERT_EQ(run["status"], "success") << run;
    std::string ref = run["results"][0]["outputs"][0];
    ASSERT_TRUE(ref.starts_with("file:")) << ref;
    Json file = get("/api/files/" + ref.substr(5), token).json;
    Json project;
    // Finds the project either by one of its canvases or by its own id, which covers all three
    // cases with one search.
    for (const auto& p : get("/api/projects", token).json) {
      for (const auto& c : p["canvases"])
        if (c["id"] == cases[i].projectID || p["id"] == cases[i].projectID) project = p;
    }
    ASSERT_TRUE(project.is_object()) << "no project for " << cases[i].projectID;
    EXPECT_EQ(file.value("project_id", ""), project["id"]) << file;
    fs::path folder = project["path"].get<std::string>();
    // The stored path is "project:", the project id, one separator and the rest. For an id of 4
    // characters 8 + 4 + 1 = 13 are cut off, leaving the path below the assets folder.
    std::string rest = file["path"].get<std::string>().substr(
        std::string("project:").size() + project["id"].get<std::string>().size() + 1);
    EXPECT_TRUE(fs::exists(folder / "assets" / rest)) << rest;
    // The temporary ifstream lives until the end of the full expression, so its buffer is still
    // valid while the string is built.
    Json index = testkit::ParseBody(std::string(
        std::istreambuf_iterator<char>(std::ifstream(folder / "assets" / "index.json").rdbuf()),
        {}));
    // The file has to be entered in the folder's index under its library id, not merely lie on
    // disk.
    bool listed = false;
    for (const auto& e : index) listed = listed || e["id"] == file["id"];
    EXPECT_TRUE(listed) << index;
  }
}

TEST_F(WorkflowTest, AFailedStepSkipsTheRestAndInputsResolve) {
  std::string token = signIn();
  struct Case {
    Json steps;
    std::vector<std::string> statuses;
    std::string error;  // of the failing step
  };
  // Each list holds one step that fails while running. "s1" refers to "s2", which comes later and
  // so has no output yet; the omitted index reads as 0. The single-input concat fails only after
  // "g" succeeded, so an earlier success is kept. For "nope" the missing step is reported and not
  // the index of -1.
  for (const Case& c : std::vector<Case>{
           {{{{"id", "t"}, {"kind", "tailframe"}}, imageStep("g")},
            {"error", "skipped"},
            "尾帧步骤缺少输入视频"},
           {{{{"id", "s1"}, {"kind", "concat"}, {"inputs", {{{"step", "s2"}}}}}, imageStep("s2")},
            {"error", "skipped"},
            "步骤 s2 没有第 0 个产物可引用"},
           {{imageStep("g"), {{"id", "c"}, {"kind", "concat"}, {"inputs", {{{"step", "g"}}}}}},
            {"success", "error"},
            "视频合并至少需要 2 个输入"},
           {{{{"id", "x"}, {"kind", "concat"}, {"inputs", {{{"step", "nope"}, {"index", -1}}}}}},
            {"error"},
            "引用了不存在的步骤: nope"},
       }) {
    // create() expects 201 here too: references and input counts are judged when the step runs,
    // not at creation.
    std::string id = create(token, c.steps);
    Json run = waitEnded(token, id);
    EXPECT_EQ(run["status"], "error") << run;
    EXPECT_EQ(statuses(run), c.statuses) << run;
    bool found = false;
    // Each case has exactly one failing step, so no later result can overwrite `found`.
    for (const auto& r : run["results"])
      if (r["status"] == "error") found = r["error"] == c.error;
    EXPECT_TRUE(found) << c.error << " in " << run;
  }
}

TEST_F(WorkflowTest, AnotherOwnersRunIsNotFound) {
  std::string token = signIn();
  std::string id = create(token, Json::array({{{"id", "x"}, {"kind", "x"}}}));
  // Lets the run end first, so that its owner is not changed while it is still being worked on.
  waitEnded(token, id);
  // Giving the row to another owner in the database makes the run foreign without a second
  // account.
  sql("UPDATE workflow_runs SET owner_id = 'someone-else'");
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/workflow-runs/" + id}, {"POST", "/api/workflow-runs/" + id + "/stop"}}) {
    Reply r = call(method, path, token, "{}");
    // A 404 with the message for a missing run, not a 403, so the reply does not reveal that the
    // run exists.
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(errorOf(r), "运行不存在");
  }
  EXPECT_EQ(get("/api/workflow-runs", token).json, Json::array());
}

TEST_F(WorkflowTest, ARunCutByAKillReadsErrorAfterTheRestart) {
  std::string token = signIn();
  // Five seconds keep "g" in flight long enough for the poll below to see it and the kill to
  // strike.
  standin->script("POST", "/api/v1/model-gateway/v1/images/generations",
                  {{"delay_ms", 5000}, {"times", 1}});
  std::string id = create(token, {imageStep("g"), imageStep("h")});
  // The kill has to hit a run whose first step has begun; otherwise the test would cover only a
  // run that was still waiting.
  ASSERT_TRUE(testkit::Eventually([&] {
    return get("/api/workflow-runs/" + id, token).json["results"][0]["status"] == "running";
  }));
  // SIGKILL cannot be caught, so the service gets no chance to store a final status.
  restart(SIGKILL);
  // Checked before the run is read over HTTP: the row still says "running", so the "error" below
  // is worked out on reading and not stored by the restart.
  EXPECT_EQ(sql("SELECT status FROM workflow_runs"), "running") << "the row is not rewritten";
  std::string again = signIn();
  Json run = get("/api/workflow-runs/" + id, again).json;
  EXPECT_EQ(run["status"], "error") << run;
  // Step "g" was seen running before the kill, yet it reads "skipped" like the untouched "h"; only
  // the run itself carries the error.
  EXPECT_EQ(statuses(run), (std::vector<std::string>{"skipped", "skipped"}));
  Json list = get("/api/workflow-runs", again).json;
  ASSERT_EQ(list.size(), 1u);
  // The list has to apply the same correction as the single read, or the two would disagree about
  // the run.
  EXPECT_EQ(list[0]["status"], "error");
}

}  // namespace
}  // namespace loomhall::api
