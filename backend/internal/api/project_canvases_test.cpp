/*
 * Drives the project and canvas routes over HTTP as alice and bob, then checks each result in the
 * replies and in the project folders on disk. The route tests work on a server that is already
 * running. The migration tests start and stop the server once so that the database exists, plant
 * rows and files as an older or killed process would leave them, and start it again to see what
 * start-up makes of them. Planting happens while the server is down, because the migration and the
 * clean-up run at start.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "api/canvas_fixture_test.h"
#include "base/time.h"
#include "db/db.h"

namespace loomhall::api {
namespace {

// n counts copies of s, not bytes: repeat("剧", 101) is 101 characters but 303 bytes in UTF-8, so
// the title tests show that limits are counted in characters. With n at 0 or below the result is
// empty.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class ProjectCanvasRoutes : public CanvasFixture {
 protected:
  // Posts as alice and returns the project view from the reply. episodes is sent only when
  // positive, so single projects leave it out. The status check is an EXPECT because ASSERT macros
  // return without a value and do not compile in a function that returns one.
  Json create(const std::string& type, const std::string& title, int episodes = 0) {
    Json body = {{"type", type}, {"title", title}};
    if (episodes > 0) body["episodes"] = episodes;
    auto r = alice->post("/api/projects", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
  }
  // Builds the multipart form by hand, with the extra fields first and the file part last. A
  // project_id field puts the file in that project; without one it goes to the library. If the
  // request gets no response, the Reply keeps its default values.
  Reply upload(const std::string& bytes, const std::string& filename,
               httplib::MultipartFormDataItems fields = {}) {
    fields.push_back({"file", bytes, filename, "text/plain"});
    auto res =
        alice->client().Post("/api/files", {{"Authorization", "Bearer " + aliceToken}}, fields);
    Reply out;
    if (res) {
      out.status = res->status;
      out.body = res->body;
    }
    return out;
  }
};

TEST_F(ProjectCanvasRoutes, ReadTouchAndOwnership) {
  Json p = create("single", "Demo");
  std::string id = p["id"];
  auto got = alice->get("/api/projects/" + id);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.json()["canvases"], p["canvases"]);

  // The touch carries neither a body nor a content type, so the route must not insist on JSON.
  auto touched = alice->send("POST", "/api/projects/" + id + "/touch", "", "");
  EXPECT_EQ(touched.status, 204);
  EXPECT_EQ(touched.body, "");
  // Both times are parsed before comparing, since RFC 3339 texts with different fraction lengths
  // or offsets need not sort by time. The check is strict: an equal time means the touch changed
  // nothing.
  EXPECT_GT(
      *ParseRFC3339(alice->get("/api/projects/" + id).json()["last_opened_at"].get<std::string>()),
      *ParseRFC3339(p["last_opened_at"].get<std::string>()));

  // Bob tries the routes under alice's project. He gets 404 rather than 403, so the reply does not
  // tell him that the id exists. Ownership has to be checked before the rest: for the owner, a
  // rename with "{}" would be a 400 for the missing title, and a new canvas in a single project
  // would be refused with 400 too.
  struct Case {
    std::string method, path;
  } cases[] = {{"GET", ""},
               {"PUT", ""},
               {"DELETE", ""},
               {"POST", "/touch"},
               {"POST", "/canvases"},
               {"PUT", "/canvases/order"},
               {"PUT", "/canvases/x"},
               {"DELETE", "/canvases/x"},
               {"POST", "/assets/import"}};
  for (const auto& c : cases) {
    auto r = bob->send(c.method, "/api/projects/" + id + c.path, "{}", "application/json");
    EXPECT_EQ(r.status, 404) << c.method << c.path;
    EXPECT_EQ(r.json()["error"], "项目不存在") << c.method << c.path;
  }
  // The count is alice's, so bob's DELETE in the loop really left her project alone.
  EXPECT_EQ(projects().size(), 1u);
}

TEST_F(ProjectCanvasRoutes, UpdateRenamesTheSingleCanvasAndSwitchesSync) {
  Json p = create("single", "Demo");
  std::string id = p["id"];
  fs::path folder = p["path"].get<std::string>();
  // One title lives in several places: the project row, the single project's canvas, and
  // project.qcanvas with its canvas entry. A rename has to reach them all, or a later save would
  // bring the old name back. The spaces around the title are trimmed first.
  auto r = alice->put("/api/projects/" + id, {{"title", "  Renamed "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["title"], "Renamed");
  EXPECT_EQ(r.json()["canvases"][0]["title"], "Renamed");
  EXPECT_EQ(testkit::ParseBody(readFile(folder / "project.qcanvas"))["title"], "Renamed");
  // The canvas carries the new name, so a save that sends its title keeps the rename.
  std::string cid = r.json()["canvases"][0]["id"];
  EXPECT_EQ(alice->get("/api/canvas").json()[0]["title"], "Renamed");
  ASSERT_EQ(putDoc(cid, canvasDoc(1), "?title=Renamed").status, 200);
  EXPECT_EQ(alice->get("/api/projects/" + id).json()["title"], "Renamed");
  Json file = testkit::ParseBody(readFile(folder / "project.qcanvas"));
  EXPECT_EQ(file["title"], "Renamed");
  EXPECT_EQ(file["canvases"][0]["title"], "Renamed");

  // The update is partial: a body with only cloud_sync leaves the title as it was.
  r = alice->put("/api/projects/" + id, {{"cloud_sync", true}});
  EXPECT_EQ(r.json()["cloud_sync"], true);
  EXPECT_EQ(r.json()["title"], "Renamed");
  EXPECT_EQ(testkit::ParseBody(readFile(folder / "project.qcanvas"))["cloud_sync"], true);
  r = alice->put("/api/projects/" + id, {{"cloud_sync", false}});
  EXPECT_EQ(r.json()["cloud_sync"], false);
  // Switched off, cloud_sync is left out of the file instead of being written as false, so a
  // reader must take a missing key as off.
  EXPECT_FALSE(testkit::ParseBody(readFile(folder / "project.qcanvas")).contains("cloud_sync"));

  // At 101 characters the title is one over the limit and is refused, whereas the canvas routes
  // cut long titles to 100. Wrong JSON types are refused by field name and not converted.
  struct Case {
    Json body;
    std::string error;
  } cases[] = {{{{"title", "  "}}, "请填写项目名称"},
               {{{"title", repeat("剧", 101)}}, "项目名称不能超过 100 个字"},
               {{{"title", 5}}, "请求体不是合法的 JSON: title must be text, not number"},
               {{{"cloud_sync", "yes"}},
                "请求体不是合法的 JSON: cloud_sync must be true or false, not text"}};
  for (const auto& c : cases) {
    auto bad = alice->put("/api/projects/" + id, c.body);
    EXPECT_EQ(bad.status, 400) << c.body;
    EXPECT_EQ(bad.json()["error"], c.error) << c.body;
  }
  EXPECT_EQ(alice->get("/api/projects/" + id).json()["title"], "Renamed");
}

// Only the exact value 1 asks for the files to go: "true" unregisters the project and leaves its
// folder. In the last case project.qcanvas is missing, so the folder is not recognised as a
// project and stays. The rows are gone by then, so the reply is a 200 with a warning, as a 204
// could carry no body.
TEST_F(ProjectCanvasRoutes, DeleteUnregistersAndRemovesFilesOnlyWhenAsked) {
  struct Case {
    std::string query;
    bool dropProjectFile;
    int status;
    std::string warning;
    bool folderStays;
  } cases[] = {
      {"", false, 204, "", true},
      {"?delete_files=true", false, 204, "", true},
      {"?delete_files=1", false, 204, "", false},
      {"?delete_files=1", true, 200, "已从列表移除,但删除文件夹失败:目标不是项目文件夹,已跳过删除",
       true},
  };
  // The counter gives each round its own title, Del0 to Del3, so a folder left by an earlier round
  // cannot clash with the next one.
  int n = 0;
  for (const auto& c : cases) {
    Json p = create("drama", "Del" + std::to_string(n++), 2);
    fs::path folder = p["path"].get<std::string>();
    std::string cid = p["canvases"][0]["id"];
    // Saving a document makes sure there is a canvas folder, which the folderStays check looks for
    // below.
    ASSERT_EQ(putDoc(cid, canvasDoc(2)).status, 200);
    if (c.dropProjectFile) fs::remove(folder / "project.qcanvas");
    auto r = alice->del("/api/projects/" + p["id"].get<std::string>() + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (c.warning.empty()) {
      EXPECT_EQ(r.body, "") << c.query;
    } else {
      EXPECT_EQ(r.body, "{\"warning\":\"" + c.warning + "\"}\n");
    }
    EXPECT_EQ(fs::exists(folder / "canvases" / cid), c.folderStays) << c.query;
    EXPECT_EQ(alice->get("/api/canvas/" + cid).status, 404) << c.query;
    // The project has two episodes and only the first was saved. The empty list shows that the
    // rows of both went with the project.
    EXPECT_EQ(alice->get("/api/canvas").body, "[]\n") << c.query;
  }
  EXPECT_EQ(projects().size(), 0u);
}

TEST_F(ProjectCanvasRoutes, ADeletedFolderGoesToTheTrashWhereAFileManagerFindsIt) {
  fs::path trash = data / "home" / ".local" / "share" / "Trash";
  // Both rounds create a project titled "Gone". The first folder has left the projects folder by
  // the second round, so the name is free there, but the trash already holds "Gone" and the second
  // arrival becomes "Gone.2".
  for (std::string name : {"Gone", "Gone.2"}) {
    SCOPED_TRACE(name);
    Json p = create("single", "Gone");
    fs::path folder = p["path"].get<std::string>();
    ASSERT_EQ(putDoc(p["canvases"][0]["id"], canvasDoc(2)).status, 200);
    auto r = alice->del("/api/projects/" + p["id"].get<std::string>() + "?delete_files=1");
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(trash / "files" / name / "project.qcanvas"));
    // The info file has the same name as the trashed folder plus .trashinfo. Its Path is where the
    // folder came from, which a file manager needs to put it back. The date changes with each run,
    // so only the start of the text is compared.
    std::string info = readFile(trash / "info" / (name + ".trashinfo"));
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + folder.string() + "\nDeletionDate="))
        << info;
  }
  EXPECT_EQ(projects().size(), 0u);
}

TEST_F(ProjectCanvasRoutes, WithoutATrashNothingIsDeletedUntilAskedForGood) {
  // The environment is handed over at start, so the running server has to stop first.
  // XDG_DATA_HOME then names a regular file, under which no Trash folder can be made.
  stop();
  writeFile(root.path() / "not-a-folder", "x");
  start({.env = {{"XDG_DATA_HOME", (root.path() / "not-a-folder").string()}}});
  Json p = create("single", "Kept");
  std::string id = p["id"];
  fs::path folder = p["path"].get<std::string>();
  // A trash that fails stops the whole deletion: the folder and the rows both stay, unlike the
  // missing project.qcanvas case, where the rows go and a warning comes back. The code field lets
  // a client tell this 409 apart without reading the text.
  auto r = alice->del("/api/projects/" + id + "?delete_files=1");
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json()["code"], "trash_unavailable");
  EXPECT_EQ(r.json()["error"],
            "无法移到废纸篓(回收站),项目没有删除:这台电脑没有可用的废纸篓(回收站)");
  EXPECT_TRUE(fs::exists(folder / "project.qcanvas"));
  EXPECT_EQ(alice->get("/api/projects/" + id).status, 200) << "still listed";

  // permanent=1 together with delete_files=1 bypasses the trash, so the same project can now be
  // deleted although no trash is available.
  r = alice->del("/api/projects/" + id + "?delete_files=1&permanent=1");
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(projects().size(), 0u);
  // Asked for good without delete_files, the folder stays as ever.
  Json q = create("single", "Listed");
  r = alice->del("/api/projects/" + q["id"].get<std::string>() + "?permanent=1");
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(fs::exists(fs::path(q["path"].get<std::string>()) / "project.qcanvas"));
}

TEST_F(ProjectCanvasRoutes, NoEmptyAssetFolderStaysBehind) {
  Json p = create("single", "Tidy");
  std::string id = p["id"];
  fs::path assets = fs::path(p["path"].get<std::string>()) / "assets";
  // Only folders are collected, so index.json in the same place does not count. A set is used
  // because directory_iterator gives no fixed order.
  auto folders = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(assets))
      if (e.is_directory()) out.insert(e.path().filename().string());
    return out;
  };
  // The same bytes twice are stored once, and the second upload leaves no folder.
  auto first = upload("same bytes", "a.txt", {{"project_id", id, "", ""}});
  ASSERT_EQ(first.status, 201) << first.body;
  std::string fileID = testkit::ParseBody(first.body)["id"];
  // The name differs and only the bytes match, so the same id in the reply shows that files are
  // matched by content.
  auto second = upload("same bytes", "b.txt", {{"project_id", id, "", ""}});
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_EQ(testkit::ParseBody(second.body)["id"], fileID);
  EXPECT_EQ(folders(), std::set<std::string>{fileID});
  // A removed file takes its folder.
  EXPECT_EQ(alice->del("/api/files/" + fileID).status, 200);
  EXPECT_EQ(folders(), std::set<std::string>{});

  // What an earlier process left: empty id folders and cut writes go at start, all else stays.
  auto kept = upload("kept", "k.txt", {{"project_id", id, "", ""}});
  std::string keptID = testkit::ParseBody(kept.body)["id"];
  // This name has the form of an id and my-notes has not. Both folders are empty, so the name
  // alone decides which one the start may remove.
  const std::string empty = "0b8f5a6e-2c1d-4e3f-9a7b-6c5d4e3f2a1b";
  const std::string cut = "1c9f6b7e-3d2e-4f40-8b8c-7d6e5f4a3b2c";
  stop();
  fs::create_directories(assets / empty);
  // This folder is not empty, so it goes only if start-up knows the .upload- file as an unfinished
  // write.
  writeFile(assets / cut / ".upload-0123456789abcdef", "half");
  fs::create_directories(assets / "my-notes");
  start();
  EXPECT_EQ(folders(), (std::set<std::string>{keptID, "my-notes"}));
  EXPECT_EQ(readFile(assets / keptID / "k.txt"), "kept");
}

TEST_F(ProjectCanvasRoutes, NewEpisodesCountTitlesAndFollowTheLargestOrder) {
  Json p = create("drama", "Series", 3);
  std::string id = p["id"];
  // Three episodes have the orders 0, 1 and 2. The new title is the count plus one, 4, and the new
  // order is the largest plus one, 3. The empty body shows that a title is optional.
  auto r = alice->send("POST", "/api/projects/" + id + "/canvases", "", "");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()["title"], "第 4 集");
  EXPECT_EQ(r.json()["order"], 3);
  Json view = r.json();
  std::vector<std::string> keys;
  for (auto& [k, v] : view.items()) keys.push_back(k);
  // The keys are compared in the order they were sent. That order is not alphabetical, so the
  // check needs a Json type that keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "order", "updated_at"}));
  EXPECT_TRUE(fs::is_directory(fs::path(p["path"].get<std::string>()) / "canvases" /
                               r.json()["id"].get<std::string>()));

  // The title is trimmed before it is cut. Cutting first would let the leading space use one of
  // the 100 places and leave only 99 characters.
  auto titled =
      alice->post("/api/projects/" + id + "/canvases", {{"title", " " + repeat("集", 120) + " "}});
  EXPECT_EQ(titled.json()["title"], repeat("集", 100));
  EXPECT_EQ(titled.json()["order"], 4);
  Json pf =
      testkit::ParseBody(readFile(fs::path(p["path"].get<std::string>()) / "project.qcanvas"));
  EXPECT_EQ(pf["canvases"].size(), 5u);

  // Titles count the canvases, orders follow the largest: orders 0, 1, 3, 4 after a deletion.
  ASSERT_EQ(
      alice->del("/api/projects/" + id + "/canvases/" + p["canvases"][2]["id"].get<std::string>())
          .status,
      204);
  // Four canvases are left, so the title says 5. The largest order is 4, so the new order is 5. An
  // order taken from the count would be 4 and collide with an existing canvas.
  auto gap = alice->send("POST", "/api/projects/" + id + "/canvases", "", "");
  EXPECT_EQ(gap.json()["title"], "第 5 集");
  EXPECT_EQ(gap.json()["order"], 5);

  Json single = create("single", "One");
  auto refused =
      alice->send("POST", "/api/projects/" + single["id"].get<std::string>() + "/canvases", "", "");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"], "单一项目只有一个画布,不能再新建");
  EXPECT_EQ(
      alice->get("/api/projects/" + single["id"].get<std::string>()).json()["canvases"].size(), 1u);
}

TEST_F(ProjectCanvasRoutes, ReorderPlacesNamedCanvasesFirstAndSkipsStrangers) {
  Json p = create("drama", "Series", 3);
  Json other = create("drama", "Other", 1);
  std::string c1 = p["canvases"][0]["id"], c2 = p["canvases"][1]["id"], c3 = p["canvases"][2]["id"];
  // The list is read from left to right: c3 gets 0, c1 gets 1, the canvas of the other project is
  // skipped without using up a number, and the second c3 is ignored. c2 was not named and follows
  // with 2.
  auto r = alice->put("/api/projects/" + p["id"].get<std::string>() + "/canvases/order",
                      {{"ids", {c3, c1, other["canvases"][0]["id"], c3}}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json list = r.json();
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& c : list) got.emplace_back(c["id"], c["order"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{c3, 0}, {c1, 1}, {c2, 2}}));
  // The project file lists its canvases in the new order, so its first entry changes as well.
  EXPECT_EQ(testkit::ParseBody(readFile(fs::path(p["path"].get<std::string>()) /
                                        "project.qcanvas"))["canvases"][0]["id"],
            c3);
  EXPECT_EQ(
      alice->get("/api/projects/" + other["id"].get<std::string>()).json()["canvases"][0]["order"],
      0);
}

TEST_F(ProjectCanvasRoutes, RenameCutsTitlesAndKeepsToItsProject) {
  Json p = create("single", "Demo");
  Json other = create("single", "Other");
  std::string id = p["id"], cid = p["canvases"][0]["id"];
  // A canvas title of 120 characters is cut to 100 instead of refused. In a single project the
  // rename also goes up to the project title.
  auto r = alice->put("/api/projects/" + id + "/canvases/" + cid, {{"title", repeat("名", 120)}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["title"], repeat("名", 100));
  EXPECT_EQ(alice->get("/api/projects/" + id).json()["title"], repeat("名", 100));

  // Alice owns both projects, so the third case shows that owning a canvas is not enough: it must
  // belong to the project in the path. It is answered just like an unknown id.
  struct Case {
    std::string canvas;
    Json body;
    int status;
    std::string error;
  } cases[] = {{cid, {{"title", "  "}}, 400, "请填写名称"},
               {cid, Json::object(), 400, "请填写名称"},
               {other["canvases"][0]["id"], {{"title", "x"}}, 404, "画布不存在"},
               {"nope", {{"title", "x"}}, 404, "画布不存在"}};
  for (const auto& c : cases) {
    auto bad = alice->put("/api/projects/" + id + "/canvases/" + c.canvas, c.body);
    EXPECT_EQ(bad.status, c.status) << c.canvas;
    EXPECT_EQ(bad.json()["error"], c.error) << c.canvas;
  }
  EXPECT_EQ(alice->get("/api/projects/" + other["id"].get<std::string>()).json()["title"], "Other");
}

TEST_F(ProjectCanvasRoutes, DeleteKeepsTheLastEpisodeAndTheSingleCanvas) {
  Json drama = create("drama", "Series", 2);
  Json single = create("single", "One");
  std::string pid = drama["id"];
  std::string first = drama["canvases"][0]["id"], second = drama["canvases"][1]["id"];
  fs::path folder = drama["path"].get<std::string>();
  ASSERT_EQ(putDoc(first, canvasDoc(1)).status, 200);

  // Deleting one episode removes its folder straight away, with no delete_files in the query.
  auto gone = alice->del("/api/projects/" + pid + "/canvases/" + first);
  EXPECT_EQ(gone.status, 204);
  EXPECT_FALSE(fs::exists(folder / "canvases" / first));

  // These cases build on the deletion above. Only second is left in the drama, so it may not go,
  // and first is now unknown. The single project's canvas gets 400 under its own project but 404
  // under the drama.
  struct Case {
    std::string project, canvas;
    int status;
    std::string error;
  } cases[] = {
      {pid, second, 400, "短剧项目至少要保留一集"},
      {single["id"], single["canvases"][0]["id"], 400,
       "单一项目的画布不能单独删除,如需删除请删除整个项目"},
      {pid, single["canvases"][0]["id"], 404, "画布不存在"},
      {pid, first, 404, "画布不存在"},
  };
  for (const auto& c : cases) {
    auto r = alice->del("/api/projects/" + c.project + "/canvases/" + c.canvas);
    EXPECT_EQ(r.status, c.status) << c.canvas;
    EXPECT_EQ(r.json()["error"], c.error) << c.canvas;
  }
  EXPECT_EQ(alice->get("/api/projects/" + pid).json()["canvases"].size(), 1u);
  EXPECT_TRUE(fs::is_directory(folder / "canvases" / second));
}

TEST_F(ProjectCanvasRoutes, LibraryFilesAreCopiedInOnceAndByFingerprint) {
  Json p = create("single", "Demo");
  std::string pid = p["id"];
  fs::path folder = p["path"].get<std::string>();
  auto lib = upload("library bytes", "note.txt");
  ASSERT_EQ(lib.status, 201) << lib.body;
  std::string libID = lib.json()["id"];
  // A stored name may still carry a folder written with "\\".
  ASSERT_EQ(alice->put("/api/files/" + libID, {{"name", "dir\\note.txt"}}).status, 200);
  // The same bytes are uploaded to the project and to the library, so the import below finds the
  // twin's content already in place.
  auto inProject = upload("already here", "here.txt", {{"project_id", pid, "", ""}});
  auto twin = upload("already here", "twin.txt");
  ASSERT_EQ(twin.status, 201);

  // Five ids give four entries. The first has a space and a "file:" prefix and is still accepted
  // as libID; it makes the copy, and the plain libID then returns that same copy. "nope" is
  // dropped without an error. The twin and the project's own file both answer with inProject.
  auto r = alice->post(
      "/api/projects/" + pid + "/assets/import",
      {{"file_ids", {" file:" + libID, libID, "nope", twin.json()["id"], inProject.json()["id"]}}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json list = r.json();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_NE(list[0]["id"], libID);
  EXPECT_EQ(list[1]["id"], list[0]["id"]);
  EXPECT_EQ(list[0]["project_id"], pid);
  // The name is kept as stored, but the path and the file on disk use only the part after the
  // backslash, so the name cannot add a folder level.
  EXPECT_EQ(list[0]["name"], "dir\\note.txt");
  EXPECT_EQ(list[0]["source"], "公共库导入");
  EXPECT_EQ(list[0]["path"],
            "project:" + pid + "/" + list[0]["id"].get<std::string>() + "/note.txt");
  EXPECT_EQ(readFile(folder / "assets" / list[0]["id"].get<std::string>() / "note.txt"),
            "library bytes");
  // The twin's bytes are already in the project: that file answers, nothing is copied.
  EXPECT_EQ(list[2]["id"], inProject.json()["id"]);
  EXPECT_EQ(list[3]["id"], inProject.json()["id"]);
  // The two assets are here.txt and the one copy of note.txt; the repeated id and the twin added
  // none.
  EXPECT_EQ(alice->get("/api/projects/" + pid).json()["asset_count"], 2);
  Json index = testkit::ParseBody(readFile(folder / "assets" / "index.json"));
  EXPECT_EQ(index.size(), 2u);
  // The library file stays where it was.
  EXPECT_EQ(alice->get("/api/files/" + libID).json()["path"], lib.json()["path"]);
}

// Legacy canvases are rows without project, written before start-up.
class ProjectCanvasMigration : public CanvasFixture {
 protected:
  // One start and stop creates the database and its tables, which the helpers below write to
  // directly. Each test calls start() itself once its rows and files are in place.
  void SetUp() override {
    start();
    stop();
  }
  // An empty project_id is what makes the row a legacy canvas. A larger secondsAgo means an older
  // canvas, which is migrated earlier and has first pick of the folder name. With an empty doc no
  // folder is written. The ASSERTs leave only this helper, so a failure here does not stop the
  // calling test.
  void addLegacy(const std::string& id, const std::string& owner, const std::string& title,
                 int secondsAgo, const std::string& doc) {
    auto database = db::Open("sqlite", (data / "canvas.db").string());
    ASSERT_TRUE(database) << database.error().message;
    Time at = Now() - std::chrono::seconds(secondsAgo);
    auto r = (*database)->exec(
        Ctx(),
        "INSERT INTO canvas (id, owner_id, project_id, sort_order, title, thumb, created_at, "
        "updated_at) VALUES (?, ?, '', 0, ?, '', ?, ?)",
        {id, owner, title, at, at});
    ASSERT_TRUE(r) << r.error().message;
    (*database)->Close();
    if (!doc.empty()) writeFile(data / "canvas" / id / "canvas.json", doc);
  }
  // A project row of alice's as a crash may have left it, written before start-up.
  void addProjectRow(const std::string& id, const std::string& type, const std::string& title,
                     const fs::path& folder) {
    // Writes the row and nothing on disk, so a test can pair it with whatever folder state it
    // needs. The owner is fixed to alice in the SQL.
    auto database = db::Open("sqlite", (data / "canvas.db").string());
    ASSERT_TRUE(database) << database.error().message;
    Time at = Now();
    auto r = (*database)->exec(
        Ctx(),
        "INSERT INTO projects (id, owner_id, type, title, path, cloud_sync, last_opened_at, "
        "created_at, updated_at) VALUES (?, 'alice', ?, ?, ?, 0, ?, ?, ?)",
        {id, type, title, folder.string(), at, at, at});
    ASSERT_TRUE(r) << r.error().message;
    (*database)->Close();
  }
};

TEST_F(ProjectCanvasMigration, CanvasesWithoutProjectBecomeSingleProjectsAtStart) {
  // old1 is older than old2 and both are called Demo, so they get the folders "Demo" and "Demo
  // (2)" while both titles stay "Demo". old3 has a blank title and no folder of its own, and still
  // becomes a project under a default name.
  addLegacy("old1", "alice", "Demo", 30, canvasDoc(2, "1"));
  writeFile(data / "canvas" / "old1" / "versions" / "1.json", canvasDoc(2, "1"));
  writeFile(data / "canvas" / "old1" / "assets" / "a.png", "png");
  addLegacy("old2", "alice", "Demo", 20, canvasDoc(2, "2"));
  addLegacy("old3", "alice", "  ", 10, "");
  // The id begins with a space. The folder old4 written next therefore belongs to a different id,
  // and trimming during the move would carry it off into bob's project.
  addLegacy(" old4", "bob", "Padded", 5, "");
  writeFile(data / "canvas" / "old4" / "canvas.json", "bob's neighbour");
  start();

  struct Case {
    std::string id, folder, title, doc;
  } cases[] = {{"old1", "Demo", "Demo", canvasDoc(2, "1")},
               {"old2", "Demo (2)", "Demo", canvasDoc(2, "2")},
               {"old3", "未命名画布", "未命名画布", ""}};
  for (const auto& c : cases) {
    Json p = projectOf(c.id);
    ASSERT_FALSE(p.is_null()) << c.id;
    EXPECT_EQ(p["type"], "single");
    EXPECT_EQ(p["title"], c.title);
    fs::path folder = projectsDir() / c.folder;
    EXPECT_EQ(fs::path(p["path"].get<std::string>()), folder) << c.id;
    EXPECT_EQ(readFile(folder / "canvases" / c.id / "canvas.json"), c.doc) << c.id;
    EXPECT_TRUE(fs::is_directory(folder / "canvases" / c.id));
    EXPECT_EQ(testkit::ParseBody(readFile(folder / "project.qcanvas"))["canvases"][0]["id"], c.id);
    EXPECT_EQ(testkit::ParseBody(readFile(folder / "assets" / "index.json")), Json::array());
    EXPECT_FALSE(fs::exists(data / "canvas" / c.id)) << c.id;
  }
  fs::path old1 = projectsDir() / "Demo" / "canvases" / "old1";
  EXPECT_EQ(readFile(old1 / "assets" / "a.png"), "png");
  EXPECT_EQ(readFile(old1 / "versions" / "1.json"), canvasDoc(2, "1"));
  // The oldest first: the first Demo got the plain folder name.
  EXPECT_EQ(alice->get("/api/canvas/old1").body, canvasDoc(2, "1"));

  // A padded id would have named another canvas's folder: it is left alone.
  EXPECT_EQ(readFile(data / "canvas" / "old4" / "canvas.json"), "bob's neighbour");
  EXPECT_EQ(projects(*bob).size(), 0u);
  std::string log = readFile(data / "logs" / "server.log");
  EXPECT_NE(log.find("旧画布已迁移为单一项目"), std::string::npos) << log;
  // The count covers the canvases that were moved, old1 to old3. old4 is logged as a failure and
  // does not stop the others.
  EXPECT_NE(log.find("count=3"), std::string::npos) << log;
  EXPECT_NE(log.find("迁移画布失败"), std::string::npos) << log;

  // A second start has nothing left to move.
  stop();
  start();
  std::string again = readFile(data / "logs" / "server.log");
  // The search begins just past the first "count=3", so it finds only a second report added by the
  // later start.
  EXPECT_EQ(again.find("count=3", log.find("count=3") + 1), std::string::npos);
  EXPECT_EQ(projects().size(), 3u);
}

// A migration killed after the folder moved: the next start finishes it in that folder, with the
// project row that was already saved, instead of a second project beside an empty one.
TEST_F(ProjectCanvasMigration, AMoveCutShortIsFinishedWhereTheFolderWent) {
  // The empty doc means there is no source folder: the files are already in the projects folder
  // and only the canvas row still looks unmoved. "moved" has no project row yet, while "saved" got
  // as far as having one.
  addLegacy("moved", "alice", "Half", 20, "");
  writeFile(projectsDir() / "Half" / "canvases" / "moved" / "canvas.json", canvasDoc(2, "m"));
  addLegacy("saved", "alice", "Half", 10, "");
  fs::path savedFolder = projectsDir() / "Half (2)";
  writeFile(savedFolder / "canvases" / "saved" / "canvas.json", canvasDoc(2, "s"));
  addProjectRow("p-saved", "single", "Half", savedFolder);
  // A finished project of another canvas is not taken for a half move.
  addLegacy("other", "alice", "Done", 5, canvasDoc(1, "o"));
  start();

  struct Case {
    std::string id, folder, doc;
  } cases[] = {{"moved", "Half", canvasDoc(2, "m")},
               {"saved", "Half (2)", canvasDoc(2, "s")},
               {"other", "Done", canvasDoc(1, "o")}};
  for (const auto& c : cases) {
    Json p = projectOf(c.id);
    ASSERT_FALSE(p.is_null()) << c.id;
    EXPECT_EQ(fs::path(p["path"].get<std::string>()), projectsDir() / c.folder) << c.id;
    EXPECT_EQ(alice->get("/api/canvas/" + c.id).body, c.doc) << c.id;
    Json file = testkit::ParseBody(readFile(projectsDir() / c.folder / "project.qcanvas"));
    EXPECT_EQ(file["canvases"][0]["id"], c.id) << c.id;
  }
  // The row saved before the crash is used again with its id, so no second project appears for the
  // same canvas.
  EXPECT_EQ(projectOf("saved")["id"], "p-saved");
  EXPECT_EQ(projects().size(), 3u);
  EXPECT_FALSE(fs::exists(projectsDir() / "Half (3)"));
}

// Moves across file systems killed halfway: a copy cut short is dropped and the move begun again
// from the whole source; a whole copy whose source was partly removed is kept and the rest of
// the source goes.
TEST_F(ProjectCanvasMigration, ACopyCutShortIsRedoneAndAWholeOneKept) {
  // The source is whole, and the folder with .moving- in its name holds a copy that stopped in the
  // middle of the JSON. The name "Cut" is taken on disk by that leftover, so the new move ends in
  // "Cut (2)".
  addLegacy("cut", "alice", "Cut", 20, canvasDoc(2, "c"));
  writeFile(projectsDir() / "Cut" / "canvases" / ".cut.moving-Ab12Cd" / "canvas.json", "{\"ha");
  // Here the copy already has its final name, which marks it as complete. The remaining source
  // holds only a version file, so treating the source as the truth would lose canvas.json.
  addLegacy("whole", "alice", "Whole", 10, "");
  writeFile(projectsDir() / "Whole" / "canvases" / "whole" / "canvas.json", canvasDoc(3, "w"));
  writeFile(data / "canvas" / "whole" / "versions" / "1.json", "left by the removal");
  start();

  struct Case {
    std::string id, folder, doc;
  } cases[] = {{"cut", "Cut (2)", canvasDoc(2, "c")}, {"whole", "Whole", canvasDoc(3, "w")}};
  for (const auto& c : cases) {
    Json p = projectOf(c.id);
    ASSERT_FALSE(p.is_null()) << c.id;
    EXPECT_EQ(fs::path(p["path"].get<std::string>()), projectsDir() / c.folder) << c.id;
    EXPECT_EQ(alice->get("/api/canvas/" + c.id).body, c.doc) << c.id;
    EXPECT_FALSE(fs::exists(data / "canvas" / c.id)) << c.id;
  }
  EXPECT_FALSE(fs::exists(projectsDir() / "Cut" / "canvases" / ".cut.moving-Ab12Cd"));
  EXPECT_EQ(projects().size(), 2u);
}

// A project file lost to a crash between a project's rows and its file is written again at start;
// a project without canvas rows (a move still to be finished) is left without one.
TEST_F(ProjectCanvasMigration, AMissingProjectFileIsWrittenAgainAtStart) {
  start();
  auto drama =
      alice->post("/api/projects", {{"type", "drama"}, {"title", "Series"}, {"episodes", 2}});
  ASSERT_EQ(drama.status, 201);
  fs::path folder = drama.json()["path"].get<std::string>();
  stop();
  fs::remove(folder / "project.qcanvas");
  // The husk has a project row and a folder but no canvas rows. A file written for it now would
  // list no canvases and make an unfinished move look finished.
  fs::path husk = projectsDir() / "Husk";
  fs::create_directories(husk / "canvases");
  addProjectRow("p-husk", "drama", "Husk", husk);
  start();
  // The file is rebuilt from the rows, so it has the same project id and both episodes.
  Json file = testkit::ParseBody(readFile(folder / "project.qcanvas"));
  EXPECT_EQ(file["id"], drama.json()["id"]);
  EXPECT_EQ(file["canvases"].size(), 2u);
  EXPECT_FALSE(fs::exists(husk / "project.qcanvas"));
}

// A projects folder on another file system: the canvas folders are copied, then removed.
class ProjectCanvasMigrationAcrossFileSystems : public ProjectCanvasMigration {
 protected:
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer. /dev/shm is normally a
  // separate memory file system on Linux, where a plain rename from the data folder fails and the
  // move has to copy. other must be set before the base SetUp starts the server, because
  // projectsDir() is built from it.
  void SetUp() override {
    std::string tmpl = "/dev/shm/qf-projects-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm";
    other = tmpl;
    if (fs::status(other).type() == fs::file_type::not_found) GTEST_SKIP();
    ProjectCanvasMigration::SetUp();
  }
  // GoogleTest runs TearDown even after a skip in SetUp, so other may still be empty here. The
  // server stops before its projects folder is removed, and the error_code form keeps a failed
  // removal from throwing.
  void TearDown() override {
    stop();
    std::error_code ec;
    if (!other.empty()) fs::remove_all(other, ec);
  }
  fs::path projectsDir() const override { return other / "projects"; }
  fs::path other;
};

TEST_F(ProjectCanvasMigrationAcrossFileSystems, AFolderOnAnotherDiskIsDeletedOnlyForGood) {
  start();
  auto made = alice->post("/api/projects", {{"type", "single"}, {"title", "Far"}});
  ASSERT_EQ(made.status, 201) << made.body;
  std::string id = made.json()["id"];
  fs::path folder = made.json()["path"].get<std::string>();
  // The trash lies on the other file system and the folder is not copied there. The reply is the
  // same 409 as with no trash at all, but with its own reason, and the project stays listed until
  // permanent=1 is given.
  auto r = alice->del("/api/projects/" + id + "?delete_files=1");
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json()["error"],
            "无法移到废纸篓(回收站),项目没有删除:文件夹和废纸篓(回收站)不在同一个磁盘上");
  EXPECT_TRUE(fs::exists(folder / "project.qcanvas"));
  EXPECT_EQ(projects().size(), 1u);
  r = alice->del("/api/projects/" + id + "?delete_files=1&permanent=1");
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ProjectCanvasMigrationAcrossFileSystems, CopiesTheTreeAndDropsTheSource) {
  addLegacy("far", "alice", "Far", 10, canvasDoc(3));
  // A large file in a nested folder shows up a copy that stops after its first block or does not
  // go down into subfolders.
  writeFile(data / "canvas" / "far" / "assets" / "sub" / "b.bin", std::string(300000, 'b'));
  writeFile(data / "canvas" / "far" / "versions" / "1.json", canvasDoc(3));
  // The link target is relative. It must arrive as a link with the same text: following it would
  // leave a second regular file, and rewriting it could point back into the removed source.
  fs::create_symlink("canvas.json", data / "canvas" / "far" / "link.json");
  start();
  fs::path moved = projectsDir() / "Far" / "canvases" / "far";
  EXPECT_EQ(readFile(moved / "canvas.json"), canvasDoc(3));
  EXPECT_EQ(readFile(moved / "assets" / "sub" / "b.bin"), std::string(300000, 'b'));
  EXPECT_EQ(readFile(moved / "versions" / "1.json"), canvasDoc(3));
  EXPECT_TRUE(fs::is_symlink(moved / "link.json"));
  EXPECT_EQ(fs::read_symlink(moved / "link.json"), "canvas.json");
  EXPECT_FALSE(fs::exists(data / "canvas" / "far"));
  EXPECT_EQ(projectOf("far")["title"], "Far");
}

}  // namespace
}  // namespace loomhall::api
