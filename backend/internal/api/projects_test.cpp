/*
 * Drives the project routes over HTTP and checks both the JSON replies and what ends up on disk.
 * Each test gets its own temporary root, a service whose projects folder lies inside that root,
 * and a client signed in as alice. Tests create or open projects through the client, then read
 * project.qcanvas and assets/index.json straight from the project folder. One test also opens the
 * service's SQLite file on a second connection, to make an insert fail halfway through a create.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "db/db.h"
#include "testkit/api.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;
using testkit::Api;
using testkit::Reply;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class Projects : public ::testing::Test {
 protected:
  void SetUp() override {
    // The projects folder is only named here, not created, which the defaults test relies on.
    svc =
        testkit::Service::Start({.args = {"--projects-dir", (root.path() / "projects").string()}});
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a null
    // svc or api.
    ASSERT_TRUE(svc);
    api = std::make_unique<Api>(*svc, testkit::AddSession(*svc, "alice"));
  }
  // type and title are written after extra is copied, so they win over the same keys in extra.
  Reply create(const std::string& type, const std::string& title, Json extra = Json::object()) {
    Json body = extra;
    body["type"] = type;
    body["title"] = title;
    return api->post("/api/projects", body);
  }
  static Json readJSON(const fs::path& p) {
    std::ifstream in(p);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return testkit::ParseBody(text);
  }

  // Members are destroyed in reverse order: the client first, then the service, and the folder the
  // service works in last.
  testkit::TempDir root;
  std::unique_ptr<testkit::Service> svc;
  std::unique_ptr<Api> api;
};

TEST_F(Projects, DefaultsNameTheConfiguredFolderEvenWhenMissing) {
  auto r = api->get("/api/projects/defaults");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["parent_dir"], (root.path() / "projects").string());
  // Asking for the default location must not create it.
  EXPECT_FALSE(fs::exists(root.path() / "projects"));
}

TEST_F(Projects, DramaEpisodesAreCapped) {
  struct Case {
    Json episodes;
    size_t count;
  } cases[] = {{Json(), 1}, {0, 1}, {3, 3}, {80, 50}};
  // A null entry stands for a request without the field. That and 0 both give one canvas, 3 is
  // taken as given, and 80 comes down to 50.
  for (const auto& c : cases) {
    Json extra = Json::object();
    if (!c.episodes.is_null()) extra["episodes"] = c.episodes;
    auto r = create("drama", "Series", extra);
    ASSERT_EQ(r.status, 201) << r.body;
    auto canvases = r.json()["canvases"];
    ASSERT_EQ(canvases.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      // Titles count from 1 while order counts from 0, so the first canvas is "第 1 集" with order
      // 0.
      EXPECT_EQ(canvases[i]["title"], "第 " + std::to_string(i + 1) + " 集");
      EXPECT_EQ(canvases[i]["order"], i);
    }
  }
}

TEST_F(Projects, CreateMakesTheFolderAndItsFiles) {
  auto r = create("single", "Demo");
  ASSERT_EQ(r.status, 201) << r.body;
  Json view = r.json();
  fs::path folder = view["path"].get<std::string>();
  EXPECT_EQ(folder, root.path() / "projects" / "Demo");
  EXPECT_EQ(view["type"], "single");
  EXPECT_EQ(view["missing"], false);
  EXPECT_EQ(view["asset_count"], 0);
  EXPECT_EQ(view["cloud_synced"], 0);
  // With no assets the key is absent altogether, not null or empty.
  EXPECT_FALSE(view.contains("thumb"));
  ASSERT_EQ(view["canvases"].size(), 1u);
  std::string cid = view["canvases"][0]["id"];
  EXPECT_EQ(view["canvases"][0]["title"], "Demo");
  // A canvas folder is named after the canvas id, not its title, and starts out empty.
  EXPECT_TRUE(fs::is_directory(folder / "canvases" / cid));
  EXPECT_TRUE(fs::is_empty(folder / "canvases" / cid));

  Json pf = readJSON(folder / "project.qcanvas");
  std::vector<std::string> keys;
  for (auto& [k, v] : pf.items()) keys.push_back(k);
  // Comparing vectors fixes the order of the keys in the file as well as which keys there are.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "app", "id", "type", "title", "created_at",
                                            "updated_at", "canvases"}));
  EXPECT_EQ(pf["format"], 1);
  EXPECT_EQ(pf["app"], "QuillfenCanvas");
  EXPECT_EQ(pf["id"], view["id"]);
  EXPECT_EQ(pf["canvases"][0]["id"], cid);
  // The index is written at creation as an empty array, so it can be read before the first asset
  // arrives.
  EXPECT_EQ(readJSON(folder / "assets" / "index.json"), Json::array());

  // The same title again lands beside it.
  EXPECT_EQ(create("single", "Demo").json()["path"],
            (root.path() / "projects" / "Demo (2)").string());
  EXPECT_EQ(create("single", "Demo").json()["path"],
            (root.path() / "projects" / "Demo (3)").string());

  auto list = api->get("/api/projects").json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["path"], (root.path() / "projects" / "Demo (3)").string());  // newest first
}

TEST_F(Projects, CreateRefusesBadInput) {
  // One character past the limit of 100; in UTF-8 that is 303 bytes.
  std::string longTitle = repeat("长", 101);
  // A regular file: no folder can be made beneath it, which is what makes the last case fail.
  std::ofstream(root.path() / "file") << "x";
  struct Case {
    Json body;
    std::string error;
  } cases[] = {
      {{{"type", "series"}, {"title", "x"}}, "项目类型只能是 single 或 drama"},
      {{{"type", "single"}, {"title", "  "}}, "请填写项目名称"},
      {{{"type", "single"}, {"title", longTitle}}, "项目名称不能超过 100 个字"},
      {{{"type", "single"}, {"title", "x"}, {"parent_dir", "relative/dir"}},
       "存放位置需要是绝对路径"},
      {{{"type", "single"},
        {"title", "x"},
        {"parent_dir", (root.path() / "file" / "sub").string()}},
       "无法创建存放位置: "},
  };
  for (const auto& c : cases) {
    auto r = api->post("/api/projects", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    // Compared by prefix, because the last message goes on with a reason the test does not fix.
    EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with(c.error)) << r.body;
  }
  // None of the refused requests may leave a project behind.
  EXPECT_EQ(api->get("/api/projects").json(), Json::array());
  auto bad = api->send("POST", "/api/projects", "", "application/json");
  EXPECT_EQ(bad.status, 400);
}

TEST_F(Projects, ACanvasThatCannotBeAddedLeavesNeitherRowsNorFolder) {
  // The second episode's row is refused, after the project's row and the first episode's.
  auto database = db::Open("sqlite", (svc->dataDir() / "canvas.db").string());
  ASSERT_TRUE(database) << database.error().message;
  // ASSERT_TRUE returns from this lambda only; the test itself carries on, marked as failed.
  auto exec = [&](const std::string& sql) {
    auto r = (*database)->exec(Ctx(), sql);
    ASSERT_TRUE(r) << r.error().message;
  };
  // ASSERT_TRUE needs a void function, so a failed query is recorded with EXPECT_TRUE and counted
  // as 0 rows.
  auto rows = [&](const std::string& table) {
    auto r = (*database)->query(Ctx(), "SELECT id FROM " + table);
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->size() : size_t(0);
  };
  // sort_order starts at 0, so the value 1 picks the second episode: the first row goes in before
  // the abort.
  exec(
      "CREATE TRIGGER refuse_episode BEFORE INSERT ON canvas WHEN NEW.sort_order = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = create("drama", "Series", {{"episodes", 3}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(api->get("/api/projects").json(), Json::array());
  EXPECT_EQ(rows("projects"), 0u);
  EXPECT_EQ(rows("canvas"), 0u);
  EXPECT_FALSE(fs::exists(root.path() / "projects" / "Series"));

  // Once canvases can be added the title gets its own folder name, not "Series (2)".
  exec("DROP TRIGGER refuse_episode");
  (*database)->Close();
  auto again = create("drama", "Series", {{"episodes", 3}});
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(again.json()["path"], (root.path() / "projects" / "Series").string());
  EXPECT_EQ(again.json()["canvases"].size(), 3u);
}

// A project folder made on another machine.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST_F(Projects, OpenRegistersAFolderMadeElsewhereSkippingHostileEntries) {
  fs::path folder = root.path() / "elsewhere" / "Trip";
  // Two usable canvases share order 0; the other two have an id that climbs out of the folder and
  // an empty id.
  writeFile(folder / "project.qcanvas", R"({"id":"p-ext","type":"drama","title":"Trip","extra":1,
    "created_at":"2025-01-02T03:04:05Z",
    "canvases":[{"id":"c1","title":"one","order":0},{"id":"c2","title":"two","order":0},
                {"id":"../evil","title":"x","order":3},{"id":"","title":"y"}]})");
  writeFile(folder / "assets" / "f1" / "a.png", "png-bytes");
  writeFile(folder / "assets" / "f2" / ".hidden", "h");
  writeFile(folder / "assets" / "f3" / "clip.mp4", "video");
  writeFile(folder / "assets" / "loose.txt", "ignored");
  writeFile(root.path() / "secret.txt", "outside");
  fs::create_directories(folder / "assets" / "f4");
  fs::create_symlink(root.path() / "secret.txt", folder / "assets" / "f4" / "link.txt");

  // The path names the project file instead of its folder, and in capitals; the reply still gives
  // the folder.
  auto r = api->post("/api/projects/open", {{"path", (folder / "PROJECT.QCANVAS").string()}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json view = r.json();
  EXPECT_EQ(view["id"], "p-ext");
  EXPECT_EQ(view["path"], folder.string());
  ASSERT_EQ(view["canvases"].size(), 2u);
  EXPECT_EQ(view["canvases"][0]["id"], "c1");
  EXPECT_EQ(view["canvases"][1]["id"], "c2");
  // The file says 0 for both c1 and c2; c2 comes back as 1, its place in the list.
  EXPECT_EQ(view["canvases"][1]["order"], 1);
  // Only f1 and f3 count. The hidden file, the file lying directly in assets and the link to a
  // file outside the project do not.
  EXPECT_EQ(view["asset_count"], 2);
  EXPECT_EQ(view["thumb"], "file:f1");
  EXPECT_TRUE(fs::is_directory(folder / "canvases" / "c2"));
  EXPECT_FALSE(fs::exists(root.path() / "elsewhere" / "evil"));

  Json index = readJSON(folder / "assets" / "index.json");
  ASSERT_EQ(index.size(), 2u);
  // A set, since the order of the entries in the index is not part of the check.
  std::set<std::string> ids{index[0]["id"], index[1]["id"]};
  EXPECT_EQ(ids, (std::set<std::string>{"f1", "f3"}));
  for (const auto& e : index) {
    if (e["id"] == "f1") {
      EXPECT_EQ(e["path"], "f1/a.png");
      // "png-bytes" is 9 bytes long.
      EXPECT_EQ(e["size"], 9);
      EXPECT_EQ(e["mime"], "image/png");
    }
  }

  // The file now lists only c2: c1 leaves the database, its folder stays.
  writeFile(folder / "project.qcanvas", R"({"id":"p-ext","type":"drama","title":"Trip 2",
    "canvases":[{"id":"c2","title":"two","order":0}]})");
  // This index replaces the one written by the first open. The count of 1 below is f1: the path of
  // f9 leads out of the project folder, and f3 is still on disk but no longer listed.
  writeFile(folder / "assets" / "index.json", R"([{"id":"f1","name":"a.png","path":"f1/a.png"},
    {"id":"f9","name":"x","path":"../../secret.txt"}])");
  auto again = api->post("/api/projects/open", {{"path", folder.string()}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["title"], "Trip 2");
  ASSERT_EQ(again.json()["canvases"].size(), 1u);
  EXPECT_EQ(again.json()["asset_count"], 1);
  EXPECT_TRUE(fs::is_directory(folder / "canvases" / "c1"));
}

TEST_F(Projects, OpenRefusals) {
  fs::path plain = root.path() / "plain";
  fs::create_directories(plain);
  writeFile(root.path() / "broken" / "project.qcanvas", "{nope");
  // This one parses as JSON, but its type is neither single nor drama, so it gets a different
  // message from the broken file.
  writeFile(root.path() / "badtype" / "project.qcanvas", R"({"id":"x","type":"movie"})");
  struct Case {
    std::string path;
    int status;
    std::string error;
  } cases[] = {
      {"Demo", 400, "请选择项目文件夹"},
      {"", 400, "请选择项目文件夹"},
      {plain.string(), 400, "这个文件夹不是 QuillfenCanvas 项目(缺少 project.qcanvas)"},
      {(root.path() / "broken").string(), 400, "项目文件损坏: "},
      {(root.path() / "badtype").string(), 400, "不是有效的 QuillfenCanvas 项目文件"},
  };
  // "Demo" is a relative path and is refused with the same message as an empty one.
  for (const auto& c : cases) {
    auto r = api->post("/api/projects/open", {{"path", c.path}});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with(c.error)) << r.body;
  }
}

TEST_F(Projects, OpenOfAnotherAccountsProjectIs409AndChangesNothing) {
  auto made = create("single", "Mine");
  ASSERT_EQ(made.status, 201);
  std::string folder = made.json()["path"];
  // A second account on the same service, so both clients work against one database.
  Api bob(*svc, testkit::AddSession(*svc, "bob"));
  auto r = bob.post("/api/projects/open", {{"path", folder}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["error"], "这个项目已被另一个账号打开,无法重复登记");
  EXPECT_EQ(bob.get("/api/projects").json(), Json::array());
  // The refused open must not take the project away from alice either.
  EXPECT_EQ(api->get("/api/projects").json().size(), 1u);
}

}  // namespace
}  // namespace loomhall::api
