// Control characters in what names a canvas, project, asset or file, over HTTP against a running
// loomhall: refused with each route's text, never a reply that does not come.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "api/account_fixture_test.h"
#include "base/strings.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;
using testing::AccountTest;
using testing::Reply;

class Names : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    token = signIn();
    Reply drama = post("/api/projects", {{"type", "drama"}, {"title", "Drama"}}, token);
    ASSERT_EQ(drama.status, 201) << drama.body;
    projectID = drama.json["id"];
    canvasID = drama.json["canvases"][0]["id"];
    auto up = svc->client()->Post("/api/files", {{"Authorization", "Bearer " + token}},
                                  httplib::MultipartFormDataItems{{"file", "x", "a.txt", ""}});
    ASSERT_TRUE(up && up->status == 201);
    fileID = ParseJSON(up->body).value_or(Json())["id"];
  }

  std::string token, projectID, canvasID, fileID;
};

// Each control character, as it stands (for JSON bodies) and percent-encoded (for paths and
// queries).
struct Control {
  std::string raw, encoded;
};
const Control kControls[] = {
    {std::string(1, '\0'), "%00"},
    {"\x01", "%01"},
    {"\t", "%09"},
    {"\n", "%0A"},
    {"\x1b", "%1B"},
    {"\x7f", "%7F"},
    {"\xc2\x85", "%C2%85"},
};

TEST_F(Names, ControlCharactersInTitlesNamesAndIdsAreRefused) {
  const std::string canvasTitle = "画布名称不能包含控制字符";
  const std::string projectTitle = "项目名称不能包含控制字符";
  const std::string fileName = "文件名不能包含控制字符";
  struct Case {
    std::string name, method;
    std::function<std::string(const Control&)> path, body;
    int status;
    std::string error;  // the start of the reply's error
  };
  auto fixed = [](std::string s) { return [s](const Control&) { return s; }; };
  auto jsonTitle = [](const char* key) {
    return [key](const Control& c) { return DumpJSON(Json{{key, "a" + c.raw + "b"}}); };
  };
  const std::vector<Case> cases = {
      {"canvas save title", "PUT",
       [](const Control& c) { return "/api/canvas/new1?title=a" + c.encoded + "b"; },
       fixed(R"({"nodes":[]})"), 400, canvasTitle},
      {"canvas import title", "POST",
       [](const Control& c) { return "/api/canvas/import?title=a" + c.encoded + "b"; },
       fixed("not a zip"), 400, canvasTitle},
      {"project title", "POST", fixed("/api/projects"),
       [](const Control& c) {
         return DumpJSON(Json{{"type", "single"}, {"title", "a" + c.raw + "b"}});
       },
       400, projectTitle},
      {"project rename", "PUT", fixed("/api/projects/" + projectID), jsonTitle("title"), 400,
       projectTitle},
      {"new episode title", "POST", fixed("/api/projects/" + projectID + "/canvases"),
       jsonTitle("title"), 400, canvasTitle},
      {"episode rename", "PUT", fixed("/api/projects/" + projectID + "/canvases/" + canvasID),
       jsonTitle("title"), 400, canvasTitle},
      {"canvas asset name", "POST",
       [&](const Control& c) { return "/api/canvas/" + canvasID + "/assets/a" + c.encoded + "b"; },
       fixed("bytes"), 400, "非法素材名: "},
      {"file rename", "PUT", fixed("/api/files/" + fileID), jsonTitle("name"), 400, fileName},
      {"joined video name", "POST", fixed("/api/video/concat"),
       [](const Control& c) {
         return DumpJSON(Json{{"file_ids", Json::array({"f1", "f2"})}, {"name", "a" + c.raw}});
       },
       400, fileName},
      {"canvas id", "PUT", [](const Control& c) { return "/api/canvas/a" + c.encoded + "b"; },
       fixed("{}"), 400, "非法画布 id: "},
      {"project id", "GET", [](const Control& c) { return "/api/projects/a" + c.encoded + "b"; },
       fixed(""), 404, "项目不存在"},
      {"file id", "GET", [](const Control& c) { return "/api/files/a" + c.encoded + "b"; },
       fixed(""), 404, "未找到"},
  };
  for (const auto& c : cases) {
    for (const auto& control : kControls) {
      SCOPED_TRACE(c.name + " with " + control.encoded);
      Reply r = call(c.method, c.path(control), token, c.body(control));
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_TRUE(errorOf(r).starts_with(c.error)) << r.body;
    }
  }
  // An upload whose file name holds one, through the form's own quoting.
  for (const auto& control : kControls) {
    if (control.raw == std::string(1, '\0') || control.raw == "\n") continue;  // cannot be sent
    SCOPED_TRACE("upload with " + control.encoded);
    auto up = svc->client()->Post(
        "/api/files", {{"Authorization", "Bearer " + token}},
        httplib::MultipartFormDataItems{{"file", "y", "a" + control.raw + "b.txt", ""}});
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 400) << up->body;
    EXPECT_NE(up->body.find(fileName), std::string::npos) << up->body;
  }
  // Nothing was named after any of them.
  Json projects = get("/api/projects", token).json;
  ASSERT_TRUE(projects.is_array());
  for (const auto& p : projects) {
    EXPECT_FALSE(HasControlChars(p["title"].get<std::string>())) << p.dump();
    EXPECT_FALSE(HasControlChars(fs::path(p["path"].get<std::string>()).filename().string()));
  }
  EXPECT_EQ(get("/api/health", "").status, 200);
}

// An older data folder may already hold a canvas without project whose title has a NUL: the
// start-up migration places it in a free folder whose name has none, and loomhall starts.
TEST_F(Names, AStartMigratesALegacyCanvasWhoseTitleHoldsANul) {
  std::string owner = sql("SELECT `user_id` FROM `sessions`");
  ASSERT_FALSE(owner.empty());
  sql("INSERT INTO `canvas` (`id`, `owner_id`, `project_id`, `sort_order`, `title`, `thumb`, "
      "`created_at`, `updated_at`) VALUES ('legacy1', '" +
      owner +
      "', '', 0, 'a' || char(0) || 'b' || char(9), '', '2024-03-01 08:00:00+00:00', "
      "'2024-03-01 08:00:00+00:00')");
  ASSERT_EQ(sql("SELECT length(CAST(`title` AS BLOB)) FROM `canvas` WHERE `id` = 'legacy1'"), "4");
  // Folders the NUL would cut the name back to, and the name without it, are taken already.
  std::string parent = get("/api/projects/defaults", token).json["parent_dir"];
  fs::create_directories(fs::path(parent) / "a");
  fs::create_directories(fs::path(parent) / "ab");
  restart();
  std::string project = sql("SELECT `project_id` FROM `canvas` WHERE `id` = 'legacy1'");
  ASSERT_FALSE(project.empty());
  std::string path = sql("SELECT `path` FROM `projects` WHERE `id` = '" + project + "'");
  EXPECT_EQ(fs::path(path).filename(), "ab (2)");
  EXPECT_TRUE(fs::is_directory(fs::path(path) / "canvases" / "legacy1"));
}

}  // namespace
}  // namespace loomhall::api
