// Control characters in what names a canvas, project, asset or file, over HTTP against a running
// loomhall: refused with each route's text, never a reply that does not come.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "api/account_fixture_test.h"
#include "base/fs.h"
#include "base/strings.h"
#include "testkit/api.h"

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
    cloudID = cloudFile("c.png", {{"content", "cloud " + RandomHex(8)}});
  }

  std::string token, projectID, canvasID, fileID, cloudID;
  testkit::TempDir parents;  // where new projects' folders would be made
};

// Each control character, and each form of bytes that is not UTF-8, as it stands (for JSON
// bodies) and percent-encoded (for paths and queries).
struct Control {
  std::string raw, encoded;
  bool utf8 = true;  // false: no JSON text can hold it, JSON bodies already refuse it
};
const Control kControls[] = {
    {std::string(1, '\0'), "%00"},
    {"\x01", "%01"},
    {"\t", "%09"},
    {"\n", "%0A"},
    {"\r", "%0D"},
    {"\x1b", "%1B"},
    {"\x1f", "%1F"},
    {"\x7f", "%7F"},
    {"\xc2\x85", "%C2%85"},
    {"\xc2\x9f", "%C2%9F"},
    // An overlong NUL, a lone surrogate as CESU-8 and WTF-8 write it, a byte UTF-8 never has.
    {"\xc0\x80", "%C0%80", false},
    {"\xed\xa0\x80", "%ED%A0%80", false},
    {"\xff", "%FF", false},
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
    bool json = false;  // the name travels in a JSON body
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
       400, projectTitle, true},
      {"project rename", "PUT", fixed("/api/projects/" + projectID), jsonTitle("title"), 400,
       projectTitle, true},
      {"new episode title", "POST", fixed("/api/projects/" + projectID + "/canvases"),
       jsonTitle("title"), 400, canvasTitle, true},
      {"episode rename", "PUT", fixed("/api/projects/" + projectID + "/canvases/" + canvasID),
       jsonTitle("title"), 400, canvasTitle, true},
      {"canvas asset name", "POST",
       [&](const Control& c) { return "/api/canvas/" + canvasID + "/assets/a" + c.encoded + "b"; },
       fixed("bytes"), 400, "非法素材名: "},
      {"file rename", "PUT", fixed("/api/files/" + fileID), jsonTitle("name"), 400, fileName, true},
      {"joined video name", "POST", fixed("/api/video/concat"),
       [](const Control& c) {
         return DumpJSON(Json{{"file_ids", Json::array({"f1", "f2"})}, {"name", "a" + c.raw}});
       },
       400, fileName, true},
      {"cloud import name", "POST", fixed("/api/cloud/import"),
       [&](const Control& c) {
         return DumpJSON(
             Json{{"files", Json::array({{{"id", cloudID}, {"name", "c" + c.raw + "d.png"}}})}});
       },
       400, fileName, true},
      {"new project's folder", "POST", fixed("/api/projects"),
       [&](const Control& c) {
         return DumpJSON(Json{{"type", "single"},
                              {"title", "Parent"},
                              {"parent_dir", (parents.path() / ("p" + c.raw + "q")).string()}});
       },
       400, "存放位置不能包含控制字符", true},
      {"canvas id", "PUT", [](const Control& c) { return "/api/canvas/a" + c.encoded + "b"; },
       fixed("{}"), 400, "非法画布 id: "},
      {"project id", "GET", [](const Control& c) { return "/api/projects/a" + c.encoded + "b"; },
       fixed(""), 404, "项目不存在"},
      {"file id", "GET", [](const Control& c) { return "/api/files/a" + c.encoded + "b"; },
       fixed(""), 404, "未找到"},
  };
  size_t transfersBefore = standin->fileRequests().size();
  for (const auto& c : cases) {
    for (const auto& control : kControls) {
      if (c.json && !control.utf8) continue;
      SCOPED_TRACE(c.name + " with " + control.encoded);
      Reply r = call(c.method, c.path(control), token, c.body(control));
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_TRUE(errorOf(r).starts_with(c.error)) << r.body;
    }
  }
  // An upload whose file name holds one, through the form's own quoting.
  for (const auto& control : kControls) {
    // Line ends and NUL cannot be sent in a part's header.
    if (control.raw == std::string(1, '\0') || control.raw == "\n" || control.raw == "\r") continue;
    SCOPED_TRACE("upload with " + control.encoded);
    auto up = svc->client()->Post(
        "/api/files", {{"Authorization", "Bearer " + token}},
        httplib::MultipartFormDataItems{{"file", "y", "a" + control.raw + "b.txt", ""}});
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 400) << up->body;
    EXPECT_NE(up->body.find(fileName), std::string::npos) << up->body;
  }
  // Nothing was named after any of them, nothing was made for them.
  EXPECT_EQ(standin->fileRequests().size(), transfersBefore);
  EXPECT_TRUE(fs::is_empty(parents.path()));
  Json files = get("/api/files", token).json;
  ASSERT_TRUE(files.is_array());
  EXPECT_EQ(files.size(), 1u) << files.dump();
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

// A project folder from elsewhere may hold any name: what the rule refuses of a client is left out
// of its titles and names, an entry whose id or path holds it is passed over, and no download
// names a file with it.
TEST_F(Names, NamesReadFromAProjectFolderPassTheSameRule) {
  struct Folder {
    Json project, index;
    std::string diskName = "a.png";
    bool scan = false;  // no asset index: assets/ is listed
  };
  struct Case {
    std::string name;
    std::function<void(Folder&, const std::string& bad)> edit;
    size_t files;       // file records the open keeps
    bool json = true;   // the name is read from a JSON file (which holds only UTF-8)
    bool disk = false;  // the name is a file name on disk (which holds no NUL)
    int status = 200;
  };
  const std::vector<Case> cases = {
      {"project title", [](Folder& f, const std::string& b) { f.project["title"] = "P" + b; }, 1},
      {"canvas title",
       [](Folder& f, const std::string& b) { f.project["canvases"][0]["title"] = "E" + b; }, 1},
      {"asset name",
       [](Folder& f, const std::string& b) { f.index[0]["name"] = "n" + b + "X-Injected: 3.png"; },
       1},
      {"asset title", [](Folder& f, const std::string& b) { f.index[0]["title"] = "t" + b; }, 1},
      {"asset id", [](Folder& f, const std::string& b) { f.index[0]["id"] = "i" + b; }, 0},
      {"asset path",
       [](Folder& f, const std::string& b) {
         f.diskName = "d" + b + ".png";
         f.index[0]["path"] = f.index[0]["id"].get<std::string>() + "/" + f.diskName;
       },
       0, true, true},
      {"scanned file name",
       [](Folder& f, const std::string& b) {
         f.scan = true;
         f.diskName = "s" + b + ".png";
       },
       0, false, true},
      {"project id", [](Folder& f, const std::string& b) { f.project["id"] = "p" + b; }, 0, true,
       false, 400},
  };
  testkit::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& control : kControls) {
      if ((c.json && !control.utf8) || (c.disk && control.raw == std::string(1, '\0'))) continue;
      SCOPED_TRACE(c.name + " with " + control.encoded);
      std::string assetID = NewID();
      Folder f;
      f.project = {
          {"format", 1},   {"app", "QuillfenCanvas"},
          {"id", NewID()}, {"type", "drama"},
          {"title", "P"},  {"canvases", {{{"id", "c" + std::to_string(n)}, {"title", "E"}}}}};
      f.index = Json::array({{{"id", assetID},
                              {"name", "a.png"},
                              {"path", assetID + "/a.png"},
                              {"size", 5},
                              {"mime", "image/png"},
                              {"title", "T"}}});
      c.edit(f, control.raw);
      fs::path folder = dir / ("f" + std::to_string(n++));
      fs::create_directories(folder / "assets" / assetID);
      ASSERT_TRUE(WriteFileAtomic(folder / "project.qcanvas", DumpJSON(f.project), 0644));
      if (!f.scan) {
        ASSERT_TRUE(WriteFileAtomic(folder / "assets" / "index.json", DumpJSON(f.index), 0644));
      }
      ASSERT_TRUE(WriteFileAtomic(folder / "assets" / assetID / f.diskName, "bytes", 0644));

      Reply opened = post("/api/projects/open", {{"path", folder.string()}}, token);
      ASSERT_EQ(opened.status, c.status) << opened.body;
      if (c.status != 200) continue;
      std::string id = opened.json["id"];
      Json p = get("/api/projects/" + id, token).json;
      EXPECT_TRUE(IsNameText(p["title"].get<std::string>())) << p.dump();
      for (const auto& cv : p["canvases"]) EXPECT_TRUE(IsNameText(cv["title"].get<std::string>()));
      Json files = get("/api/files?project_id=" + id, token).json;
      ASSERT_EQ(files.size(), c.files) << files.dump();
      for (const auto& file : files) {
        EXPECT_TRUE(IsNameText(file["name"].get<std::string>())) << file.dump();
        EXPECT_TRUE(IsNameText(file["title"].get<std::string>())) << file.dump();
        std::string raw =
            testkit::RawGet(svc->port(), "/api/files/" + file["id"].get<std::string>() + "/raw");
        auto at = raw.find("Content-Disposition: ");
        ASSERT_NE(at, std::string::npos) << raw;
        std::string value = raw.substr(at, raw.find("\r\n", at) - at);
        EXPECT_FALSE(HasControlChars(value)) << value;
        EXPECT_EQ(std::count(value.begin(), value.end(), '"'), 2) << value;
      }
    }
  }
}

}  // namespace
}  // namespace loomhall::api
