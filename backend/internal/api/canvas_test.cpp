/*
 * Drives the canvas routes over HTTP against a running service and checks both the replies and the
 * files they leave on disk. Each test gets a fresh service with its own temporary folders and two
 * signed-in users: alice mostly owns the canvases, and bob tries to reach them. A typical test
 * saves documents with putDoc, then compares the replies, the version list and the project folder
 * with the bytes it sent. Refused requests are followed by a look at the old state, since a
 * refusal must change nothing. Error texts are compared exactly, so a changed message in the
 * service needs a change here too.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "api/canvas_fixture_test.h"

namespace loomhall::api {
namespace {

using Canvas = CanvasFixture;

// One PUT of an unknown id must create the project, the canvas folder, the project file and
// version 1 together. The title "Demo" also names the project folder.
TEST_F(Canvas, FirstSaveMakesOneSingleProjectAndVersionOne) {
  std::string doc = canvasDoc(3);
  auto r = putDoc("c1", doc, "?title=Demo");
  ASSERT_EQ(r.status, 200) << r.body;
  // The newline belongs to the reply: JSON answers end with one.
  EXPECT_EQ(r.body, "{\"id\":\"c1\",\"status\":\"ok\"}\n");

  Json list = projects();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["type"], "single");
  EXPECT_EQ(list[0]["title"], "Demo");
  EXPECT_EQ(fs::path(list[0]["path"].get<std::string>()), projectsDir() / "Demo");
  ASSERT_EQ(list[0]["canvases"].size(), 1u);
  EXPECT_EQ(list[0]["canvases"][0]["id"], "c1");

  fs::path folder = projectsDir() / "Demo" / "canvases" / "c1";
  EXPECT_EQ(readFile(folder / "canvas.json"), doc);
  EXPECT_EQ(readFile(folder / "versions" / "1.json"), doc);
  // A canvas that belongs to a project lives in the project folder and must leave no second copy
  // under the data folder.
  EXPECT_FALSE(fs::exists(data / "canvas" / "c1"));
  Json pf = testkit::ParseBody(readFile(projectsDir() / "Demo" / "project.qcanvas"));
  EXPECT_EQ(pf["canvases"][0]["id"], "c1");

  Json versions = alice->get("/api/canvas/c1/versions").json();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]["version"], 1);
  EXPECT_EQ(versions[0]["node_count"], 3);
  auto got = alice->get("/api/canvas/c1");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, doc);
  EXPECT_EQ(got.header("Content-Type"), "application/json");

  // Without a title the project is named for an untitled canvas.
  ASSERT_EQ(putDoc("c2", doc).status, 200);
  EXPECT_EQ(projectOf("c2")["title"], "未命名画布");
  EXPECT_EQ(alice->get("/api/canvas").json().size(), 2u);
}

// With 52 saves and 50 kept, versions 1 and 2 must lose both their rows and their files. The tag
// makes each document different, so a file under the wrong number is noticed.
TEST_F(Canvas, OnlyTheNewestFiftyVersionsStayWithTheirFiles) {
  std::vector<std::string> docs;
  for (int i = 1; i <= 52; ++i) {
    docs.push_back(canvasDoc(5, std::to_string(i)));
    ASSERT_EQ(putDoc("c1", docs.back()).status, 200) << i;
  }
  std::vector<int64_t> want;
  // The list runs from newest to oldest: 52 down to 3.
  for (int64_t v = 52; v >= 3; --v) want.push_back(v);
  EXPECT_EQ(versionNumbers("c1"), want);
  fs::path versions = canvasFolder("c1") / "versions";
  for (int v = 1; v <= 52; ++v) {
    if (v <= 2) {
      EXPECT_FALSE(fs::exists(versions / (std::to_string(v) + ".json"))) << v;
    } else {
      // Versions count from 1 and the vector from 0, so version v holds docs[v - 1].
      EXPECT_EQ(readFile(versions / (std::to_string(v) + ".json")), docs[v - 1]) << v;
    }
  }
}

TEST_F(Canvas, RollbackMakesANewLatestVersionWithTheChosenBytes) {
  std::vector<std::string> docs;
  for (int i = 1; i <= 7; ++i) {
    docs.push_back(canvasDoc(4, std::to_string(i)));
    ASSERT_EQ(putDoc("c1", docs.back()).status, 200);
  }
  // Seven saves exist, so the rollback to 3 is stored as version 8 with the bytes of docs[2].
  // Versions 4 to 7 stay in the list.
  auto r = alice->send("POST", "/api/canvas/c1/rollback?version=3", "", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"id\":\"c1\",\"status\":\"rolled_back\",\"version\":8}\n");
  EXPECT_EQ(alice->get("/api/canvas/c1").body, docs[2]);
  EXPECT_EQ(readFile(canvasFolder("c1") / "versions" / "8.json"), docs[2]);
  EXPECT_EQ(versionNumbers("c1").size(), 8u);

  // Only the file goes and the row of version 5 stays. This separates a version whose content is
  // gone from version 99, which has no row: both answer 404, but with different messages.
  fs::remove(canvasFolder("c1") / "versions" / "5.json");
  struct Case {
    std::string query;
    int status;
    std::string error;
  } cases[] = {
      {"", 400, "invalid version"},
      {"?version=abc", 400, "invalid version"},
      {"?version=0", 400, "invalid version"},
      {"?version=-2", 400, "invalid version"},
      {"?version=1.5", 400, "invalid version"},
      {"?version=99", 404, "未找到"},
      {"?version=5", 404, "version content not found"},
  };
  for (const auto& c : cases) {
    auto bad = alice->send("POST", "/api/canvas/c1/rollback" + c.query, "", "");
    EXPECT_EQ(bad.status, c.status) << c.query;
    EXPECT_EQ(bad.json()["error"], c.error) << c.query;
  }
  // None of the refusals changed the document or added a version.
  EXPECT_EQ(alice->get("/api/canvas/c1").body, docs[2]);
  EXPECT_EQ(versionNumbers("c1").front(), 8);
}

// The rows fit the rule next * 10 < prev: 100 to 9 nodes gives 90 < 100 and is blocked, while 100
// to 10 gives 100 < 100 and passes. Only the exact query value 1 overrides it; "true", "01" and "
// 1" do not.
TEST_F(Canvas, WipeGuardRefusesUnlessForcedExactly) {
  struct Case {
    int prev, next;
    std::string query;
    bool blocked;
  } cases[] = {
      {10, 0, "", true},          {10, 1, "", false},           {9, 1, "", false},
      {100, 9, "", true},         {100, 10, "", false},         {1, 0, "", true},
      {0, 0, "", false},          {10, 0, "?force=1", false},   {10, 0, "?force=true", true},
      {10, 0, "?force=01", true}, {10, 0, "?force=%201", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new id for each row, so that no earlier save changes the previous node count.
    std::string id = "w" + std::to_string(n++);
    std::string before = canvasDoc(c.prev);
    ASSERT_EQ(putDoc(id, before).status, 200);
    // The tag makes the second body differ from the first even when both have 0 nodes, so the
    // document check below can tell them apart.
    auto r = putDoc(id, canvasDoc(c.next, "x"), c.query);
    if (!c.blocked) {
      EXPECT_EQ(r.status, 200) << id << " " << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 409) << id;
    EXPECT_EQ(
        r.body,
        "{\"error\":\"canvas_wipe_blocked\",\"hint\":\"内容将被大幅清空;确认无误请带 ?force=1 "
        "重试\",\"new_nodes\":" +
            std::to_string(c.next) + ",\"prev_nodes\":" + std::to_string(c.prev) + "}\n")
        << id;
    EXPECT_EQ(alice->get("/api/canvas/" + id).body, before) << id;
    EXPECT_EQ(versionNumbers(id).size(), 1u) << id;
  }
}

// Plain text replaces ten nodes without a refusal and is recorded with node count 0. The following
// save of an empty document then goes from 0 to 0 nodes, which the guard lets through.
TEST_F(Canvas, TextThatIsNotJSONIsSavedWithoutGuardAndArmsNone) {
  ASSERT_EQ(putDoc("c1", canvasDoc(10)).status, 200);
  ASSERT_EQ(putDoc("c1", "plain text, not a document").status, 200);
  EXPECT_EQ(alice->get("/api/canvas/c1/versions").json()[0]["node_count"], 0);
  EXPECT_EQ(putDoc("c1", canvasDoc(0)).status, 200);
}

TEST_F(Canvas, IdsAreCheckedAndTrimmedOnceAndABadOneMakesNoRow) {
  std::string doc = canvasDoc(2);
  ASSERT_EQ(putDoc("abc", doc).status, 200);
  fs::path aliceFolder = canvasFolder("abc");

  // Bob's padded id is alice's id: refused, and alice's folder keeps her bytes.
  auto padded = putDoc(*bob, "%20abc%20", canvasDoc(9, "bob"));
  EXPECT_EQ(padded.status, 409);
  EXPECT_EQ(padded.json()["error"], "画布 id 已被占用");
  EXPECT_EQ(readFile(aliceFolder / "canvas.json"), doc);
  // The refused save must not leave bob an empty project.
  EXPECT_EQ(projects(*bob).size(), 0u);

  // Alice's own padded id is her canvas.
  ASSERT_EQ(putDoc("%20abc", canvasDoc(2, "again")).status, 200);
  EXPECT_EQ(readFile(aliceFolder / "canvas.json"), canvasDoc(2, "again"));

  // `path` is the encoded form sent in the URL and `shown` the decoded form that the error message
  // quotes.
  struct Case {
    std::string path, shown;
  } cases[] = {{"a.b", "a.b"},
               {"a%20b", "a b"},
               {std::string(129, 'x'), std::string(129, 'x')},
               {"%2E%2E", ".."}};
  for (const auto& c : cases) {
    auto r = putDoc(c.path, doc);
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(r.json()["error"], "非法画布 id: \"" + c.shown + "\"") << c.path;
  }
  // Only "abc" is listed: none of the refused ids left a row.
  EXPECT_EQ(alice->get("/api/canvas").json().size(), 1u);
  // 128 characters is the longest id allowed, one less than the refused case above.
  EXPECT_EQ(putDoc(std::string(128, 'x'), doc).status, 200);
}

TEST_F(Canvas, ABodyOverTheLimitIs413AndChangesNothing) {
  std::string doc = canvasDoc(3);
  ASSERT_EQ(putDoc("c1", doc).status, 200);
  // One byte over 64 MiB: 67108864 + 1. Blanks are not JSON and so would pass the wipe guard,
  // which leaves the size as the reason for the refusal.
  std::string big((size_t(64) << 20) + 1, ' ');
  auto r = putDoc("c1", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.json()["error"], "画布内容超过 64 MiB 上限");
  EXPECT_EQ(alice->get("/api/canvas/c1").body, doc);
  EXPECT_EQ(versionNumbers("c1"), std::vector<int64_t>{1});
}

TEST_F(Canvas, ForeignCanvasesAreNotFound) {
  ASSERT_EQ(putDoc("c1", canvasDoc(3)).status, 200);
  ASSERT_EQ(alice->send("POST", "/api/canvas/c1/assets/a.txt", "asset", "text/plain").status, 200);
  // Saving is the one request that tells bob the id is taken, with a 409, because he cannot create
  // it himself. The requests below answer 404.
  auto taken = putDoc(*bob, "c1", canvasDoc(3, "bob"));
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.json()["error"], "画布 id 已被占用");
  struct Case {
    std::string method, path;
  } cases[] = {
      {"GET", "/api/canvas/c1"},
      {"GET", "/api/canvas/c1/versions"},
      {"POST", "/api/canvas/c1/rollback?version=1"},
      {"GET", "/api/canvas/c1/export"},
      {"GET", "/api/canvas/c1/assets/a.txt"},
      {"POST", "/api/canvas/c1/assets/b.txt"},
      {"DELETE", "/api/canvas/c1"},
      {"GET", "/api/canvas/nope"},
  };
  // The last row names a canvas that nobody has. It must get the same status and text as alice's
  // canvas, so the reply does not show bob which ids exist.
  for (const auto& c : cases) {
    auto r = bob->send(c.method, c.path, c.method == "POST" ? "x" : "",
                       c.method == "POST" ? "text/plain" : "");
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path;
    EXPECT_EQ(r.json()["error"], "canvas not found") << c.method << " " << c.path;
  }
  EXPECT_EQ(bob->get("/api/canvas").body, "[]\n");
  EXPECT_EQ(alice->get("/api/canvas/c1").body, canvasDoc(3));
  EXPECT_EQ(versionNumbers("c1").size(), 1u);
  // Ownership is checked before the upload is opened, so bob's POST must not leave a file in
  // alice's folder.
  EXPECT_FALSE(fs::exists(canvasFolder("c1") / "assets" / "b.txt"));
}

TEST_F(Canvas, NewCanvasesJoinTheirProject) {
  auto drama =
      alice->post("/api/projects", {{"type", "drama"}, {"title", "Series"}, {"episodes", 3}});
  ASSERT_EQ(drama.status, 201);
  std::string pid = drama.json()["id"];
  fs::path folder = drama.json()["path"].get<std::string>();
  // Orders 0 and 2 are left: the new canvas follows the largest.
  ASSERT_EQ(
      alice->del("/api/canvas/" + drama.json()["canvases"][1]["id"].get<std::string>()).status,
      200);
  // The three episodes had orders 0, 1 and 2, and deleting the middle one leaves two canvases. An
  // order taken from the count would be 2 and collide, so the expected one is 2 + 1 = 3. The blank
  // before the project id checks that it is trimmed.
  ASSERT_EQ(putDoc("ep4", canvasDoc(1), "?project_id=%20" + pid + "&title=Four").status, 200);
  Json p = projectOf("ep4");
  EXPECT_EQ(p["id"], pid);
  ASSERT_EQ(p["canvases"].size(), 3u);
  EXPECT_EQ(p["canvases"][2]["id"], "ep4");
  EXPECT_EQ(p["canvases"][2]["order"], 3);
  EXPECT_EQ(p["canvases"][2]["title"], "Four");
  EXPECT_TRUE(fs::exists(folder / "canvases" / "ep4" / "canvas.json"));
  // The project file on disk must list the new canvas in the same place as the API does.
  Json pf = testkit::ParseBody(readFile(folder / "project.qcanvas"));
  EXPECT_EQ(pf["canvases"][2]["id"], "ep4");
  EXPECT_EQ(projects().size(), 1u);

  auto single = alice->post("/api/projects", {{"type", "single"}, {"title", "One"}});
  // An unknown project and a single project that already has its canvas both refuse the save. The
  // id x1 is used for both, and the 404 after the loop shows that neither attempt created it.
  struct Case {
    std::string project, error;
  } cases[] = {{"nope", "项目不存在"}, {single.json()["id"], "单一项目只有一个画布"}};
  for (const auto& c : cases) {
    auto r = putDoc("x1", canvasDoc(1), "?project_id=" + c.project);
    EXPECT_EQ(r.status, 400) << c.project;
    EXPECT_EQ(r.json()["error"], c.error) << c.project;
  }
  EXPECT_EQ(alice->get("/api/canvas/x1").status, 404);
}

// The document of a new canvas is written before its row: a failed write leaves no canvas that
// is listed but cannot be opened, and the retry after the cause is gone saves it.
TEST_F(Canvas, ANewCanvasWhoseDocumentCannotBeWrittenGetsNoRow) {
  auto drama =
      alice->post("/api/projects", {{"type", "drama"}, {"title", "Series"}, {"episodes", 1}});
  ASSERT_EQ(drama.status, 201);
  std::string pid = drama.json()["id"];
  fs::path folder = drama.json()["path"].get<std::string>();
  // The two rows cover both places a new document is first written to: the folder of the project
  // it joins, and the data folder when no project is given.
  struct Case {
    std::string id, query;
    fs::path blocker;  // a file where the canvas folder must go
  } cases[] = {{"inproj", "?project_id=" + pid, folder / "canvases" / "inproj"},
               {"loose", "", data.path() / "canvas" / "loose"}};
  for (const auto& c : cases) {
    // A plain file with the name of the canvas folder makes creating that folder fail, which gives
    // a write error without touching permissions.
    writeFile(c.blocker, "in the way");
    EXPECT_EQ(putDoc(c.id, canvasDoc(2), c.query).status, 500) << c.id;
    for (const auto& listed : alice->get("/api/canvas").json()) EXPECT_NE(listed["id"], c.id);
    EXPECT_EQ(alice->get("/api/canvas/" + c.id).status, 404) << c.id;
    fs::remove(c.blocker);
    // The same id must work once the file is gone, so the failed attempt may not have reserved it.
    ASSERT_EQ(putDoc(c.id, canvasDoc(2), c.query).status, 200) << c.id;
    EXPECT_EQ(alice->get("/api/canvas/" + c.id).body, canvasDoc(2)) << c.id;
  }
  EXPECT_EQ(projectOf("inproj")["id"], pid);
}

// A save without a title keeps the project name "First". A given title is trimmed, so " Second "
// is stored as "Second" in the project, in its canvas entry and in the project file.
TEST_F(Canvas, ATitleRenamesASingleProjectOnlyWhenGiven) {
  ASSERT_EQ(putDoc("c1", canvasDoc(1), "?title=First").status, 200);
  ASSERT_EQ(putDoc("c1", canvasDoc(1, "b")).status, 200);
  EXPECT_EQ(projectOf("c1")["title"], "First");
  ASSERT_EQ(putDoc("c1", canvasDoc(1, "c"), "?title=%20Second%20").status, 200);
  Json p = projectOf("c1");
  EXPECT_EQ(p["title"], "Second");
  EXPECT_EQ(p["canvases"][0]["title"], "Second");
  EXPECT_EQ(testkit::ParseBody(
                readFile(fs::path(p["path"].get<std::string>()) / "project.qcanvas"))["title"],
            "Second");
}

// A save of an existing canvas touches its row in the same step as its version: the canvas
// comes first in the list, takes a given title and keeps it when none is given.
TEST_F(Canvas, ASaveTouchesTheRowOfAnExistingCanvas) {
  ASSERT_EQ(putDoc("c1", canvasDoc(2), "?title=One").status, 200);
  ASSERT_EQ(putDoc("c2", canvasDoc(2)).status, 200);
  // Gives the list as "id:title" in reply order, so one comparison covers both order and titles.
  auto listed = [&] {
    std::vector<std::string> out;
    for (const auto& c : alice->get("/api/canvas").json()) {
      out.push_back(c["id"].get<std::string>() + ":" + c["title"].get<std::string>());
    }
    return out;
  };
  // c2 was saved last and comes first. Its title is empty here because none was given, although
  // its project does get a default name.
  EXPECT_EQ(listed(), (std::vector<std::string>{"c2:", "c1:One"}));
  ASSERT_EQ(putDoc("c1", canvasDoc(3, "b"), "?title=Renamed").status, 200);
  EXPECT_EQ(listed(), (std::vector<std::string>{"c1:Renamed", "c2:"}));
  // c2 is saved in between so that c1 has to move back to the front. The save of c1 that follows
  // has no title and must keep "Renamed".
  ASSERT_EQ(putDoc("c2", canvasDoc(3, "b")).status, 200);
  ASSERT_EQ(putDoc("c1", canvasDoc(4, "c")).status, 200);
  EXPECT_EQ(listed(), (std::vector<std::string>{"c1:Renamed", "c2:"}));
  EXPECT_EQ(versionNumbers("c1"), (std::vector<int64_t>{3, 2, 1}));
  // The second save of c1 is version 2, so its file must hold the three-node document tagged "b".
  EXPECT_EQ(readFile(canvasFolder("c1") / "versions" / "2.json"), canvasDoc(3, "b"));
}

TEST_F(Canvas, DeleteFollowsTheProjectRules) {
  // A single project's canvas takes its project from the list; the folder stays.
  ASSERT_EQ(putDoc("solo", canvasDoc(1), "?title=Solo").status, 200);
  fs::path soloFolder = projectsDir() / "Solo";
  auto r = alice->del("/api/canvas/solo");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"id\":\"solo\",\"status\":\"deleted\"}\n");
  EXPECT_EQ(projects().size(), 0u);
  // Deleting the only canvas of a single project takes the project off the list but leaves the
  // user's files on disk.
  EXPECT_TRUE(fs::exists(soloFolder / "canvases" / "solo" / "canvas.json"));
  EXPECT_EQ(alice->get("/api/canvas/solo").status, 404);

  auto drama =
      alice->post("/api/projects", {{"type", "drama"}, {"title", "Series"}, {"episodes", 2}});
  std::string pid = drama.json()["id"];
  std::string first = drama.json()["canvases"][0]["id"], second = drama.json()["canvases"][1]["id"];
  fs::path folder = drama.json()["path"].get<std::string>();
  // The save puts a document into the first episode, so the check after the delete is about a
  // folder that really had content.
  ASSERT_EQ(putDoc(first, canvasDoc(2)).status, 200);
  EXPECT_EQ(alice->del("/api/canvas/" + first).status, 200);
  // Unlike in a single project, a deleted episode loses its folder, because the project goes on
  // without it.
  EXPECT_FALSE(fs::exists(folder / "canvases" / first));
  EXPECT_EQ(alice->get("/api/canvas/" + first + "/versions").status, 404);

  // Only one episode is left by now, so this delete is refused. The project, its file and the
  // remaining episode must stay as they were.
  auto last = alice->del("/api/canvas/" + second);
  EXPECT_EQ(last.status, 400);
  EXPECT_EQ(last.json()["error"], "短剧项目至少要保留一集");
  EXPECT_EQ(projectOf(second)["id"], pid);
  Json pf = testkit::ParseBody(readFile(folder / "project.qcanvas"));
  ASSERT_EQ(pf["canvases"].size(), 1u);
  EXPECT_EQ(pf["canvases"][0]["id"], second);
}

TEST_F(Canvas, AssetsAreStoredAndServedWithRanges) {
  ASSERT_EQ(putDoc("c1", canvasDoc(1)).status, 200);
  // The eight-byte PNG signature is what type sniffing looks for. With the 100 filler bytes the
  // asset is 108 bytes long, which the range checks below depend on.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');
  auto put = alice->send("POST", "/api/canvas/c1/assets/%20shot.png%20", png, "image/png");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, "{\"name\":\"shot.png\",\"status\":\"ok\"}\n");
  auto got = alice->get("/api/canvas/c1/assets/shot.png");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, png);
  EXPECT_EQ(got.header("Content-Type"), "image/png");
  // The asset route passes no modification time, so the header must be absent, which reads as an
  // empty string here.
  EXPECT_EQ(got.header("Last-Modified"), "");
  // Ranges are zero-based and include both ends: bytes 1 to 3 are "PNG", right after the first
  // signature byte. The range from 999 starts beyond the 108 bytes and gives 416.
  auto part = alice->get("/api/canvas/c1/assets/shot.png", {{"Range", "bytes=1-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "PNG");
  EXPECT_EQ(alice->get("/api/canvas/c1/assets/shot.png", {{"Range", "bytes=999-"}}).status, 416);

  // No extension: the type comes from the bytes.
  ASSERT_EQ(
      alice->send("POST", "/api/canvas/c1/assets/raw", png, "application/octet-stream").status,
      200);
  EXPECT_EQ(alice->get("/api/canvas/c1/assets/raw").header("Content-Type"), "image/png");

  // `shown` is the name after decoding, trimming and quoting. The error doubles the backslash, so
  // a\\b is expected for a\b, and a lone blank is trimmed to nothing.
  struct Case {
    std::string name, shown;
  } cases[] = {{"%2E%2E", ".."}, {"a%5Cb", "a\\\\b"}, {"%2E", "."}, {"%20", ""}};
  for (const auto& c : cases) {
    auto r = alice->send("POST", "/api/canvas/c1/assets/" + c.name, "x", "text/plain");
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json()["error"], "非法素材名: \"" + c.shown + "\"") << c.name;
  }
  auto missing = alice->get("/api/canvas/c1/assets/none.png");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "asset not found");
}

TEST_F(Canvas, AnExportImportsBackAsANewCanvas) {
  std::string doc = canvasDoc(6);
  ASSERT_EQ(putDoc("c1", doc, "?title=Orig").status, 200);
  ASSERT_EQ(putDoc("c1", canvasDoc(6, "2")).status, 200);
  // Going back to version 1 makes `doc` the current document again, now with three versions behind
  // it. The import can then show that the current document is carried over while the history is
  // not.
  ASSERT_EQ(alice->send("POST", "/api/canvas/c1/rollback?version=1", "", "").status, 200);
  ASSERT_EQ(alice->send("POST", "/api/canvas/c1/assets/a.txt", "asset bytes", "text/plain").status,
            200);

  auto zip = alice->get("/api/canvas/c1/export");
  ASSERT_EQ(zip.status, 200);
  EXPECT_EQ(zip.header("Content-Type"), "application/zip");
  EXPECT_EQ(zip.header("Content-Disposition"),
            "attachment; filename=\"canvas-c1.zip\"; filename*=UTF-8''canvas-c1.zip");

  auto imported = alice->send("POST", "/api/canvas/import?title=Copy", zip.body, "application/zip");
  ASSERT_EQ(imported.status, 200) << imported.body;
  std::string id = imported.json()["id"];
  // An import gets a new id, so the original canvas is not overwritten even when it still exists.
  EXPECT_NE(id, "c1");
  EXPECT_EQ(imported.body, "{\"id\":\"" + id + "\",\"status\":\"ok\"}\n");
  EXPECT_EQ(alice->get("/api/canvas/" + id).body, doc);
  EXPECT_EQ(alice->get("/api/canvas/" + id + "/assets/a.txt").body, "asset bytes");
  EXPECT_EQ(alice->get("/api/canvas/" + id + "/versions").body, "[]\n");
  Json p = projectOf(id);
  EXPECT_EQ(p["title"], "Copy");
  EXPECT_EQ(p["type"], "single");
  // The version list is empty and the folder has no versions either, so a later save starts a new
  // history.
  EXPECT_FALSE(fs::exists(canvasFolder(id) / "versions"));

  // The same archive can be imported again, and without a title the project gets the default name
  // for imports.
  auto untitled = alice->send("POST", "/api/canvas/import", zip.body, "application/zip");
  EXPECT_EQ(projectOf(untitled.json()["id"])["title"], "导入的画布");
}

TEST_F(Canvas, AnUnusableImportLeavesNothing) {
  // The first archive has assets and an old version but no canvas.json at its top. The second has
  // the document, so it is refused only for the entry "../x", which would land outside the canvas
  // folder.
  struct Case {
    std::string name, body, error;
  } cases[] = {
      {"no document", makeZip({{"assets/a.png", "png"}, {"versions/1.json", "{}"}}),
       "导入失败: 导入包缺少 canvas.json"},
      {"escaping entry", makeZip({{"canvas.json", "{}"}, {"../x", "x"}}),
       "导入失败: zip 条目越界: \"../x\""},
  };
  for (const auto& c : cases) {
    auto r = alice->send("POST", "/api/canvas/import", c.body, "application/zip");
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json()["error"], c.error) << c.name;
  }
  auto notZip = alice->send("POST", "/api/canvas/import", "not a zip", "application/zip");
  EXPECT_EQ(notZip.status, 400);
  // Only the prefix is checked, because the rest of the message describes how opening the file
  // failed.
  EXPECT_TRUE(notZip.json()["error"].get<std::string>().starts_with("导入失败: ")) << notZip.body;

  EXPECT_EQ(alice->get("/api/canvas").body, "[]\n");
  EXPECT_EQ(projects().size(), 0u);
  std::error_code ec;
  // The folder may have been created on the way, but no half-unpacked canvas may stay in it.
  EXPECT_TRUE(!fs::exists(data / "canvas") || fs::is_empty(data / "canvas"));
  EXPECT_TRUE(!fs::exists(projectsDir(), ec) || fs::is_empty(projectsDir()));
}

TEST_F(Canvas, ParallelSavesOfOneCanvasKeepVersionsAndFilesInStep) {
  constexpr int kSaves = 20;
  std::vector<std::string> docs;
  // Node counts run from 8 to 27, so no order of saves trips the wipe guard: even 27 down to 8
  // keeps more than a tenth. Distinct counts also tie each version row to one document.
  for (int i = 0; i < kSaves; ++i) docs.push_back(canvasDoc(8 + i, std::to_string(i)));
  std::vector<int> status(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own client and writes only its own element of `status`, so the test
      // needs no lock.
      Api own(*svc, aliceToken);
      status[i] = putDoc(own, "race", docs[i]).status;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSaves; ++i) EXPECT_EQ(status[i], 200) << i;

  Json versions = alice->get("/api/canvas/race/versions").json();
  ASSERT_EQ(versions.size(), size_t(kSaves));
  fs::path folder = canvasFolder("race");
  std::set<std::string> seen;
  // The list is newest first: index 0 is version 20 and index 19 is version 1.
  for (int i = 0; i < kSaves; ++i) {
    EXPECT_EQ(versions[i]["version"], kSaves - i);
    std::string bytes = readFile(folder / "versions" / (std::to_string(kSaves - i) + ".json"));
    auto it = std::find(docs.begin(), docs.end(), bytes);
    ASSERT_NE(it, docs.end()) << "version " << kSaves - i << " has no saved document";
    // docs[i] has 8 + i nodes, so the position of the file's bytes gives the count its row must
    // carry. A mismatch would mean that the row and the file came from different saves.
    EXPECT_EQ(versions[i]["node_count"], 8 + (it - docs.begin()));
    seen.insert(bytes);
  }
  // Twenty different documents in twenty versions means that no save was lost or stored twice.
  EXPECT_EQ(seen.size(), size_t(kSaves));
  // The current document must be the one with the highest version, whichever thread finished last.
  EXPECT_EQ(alice->get("/api/canvas/race").body,
            readFile(folder / "versions" / (std::to_string(kSaves) + ".json")));
  // All threads may find the canvas new at first, yet only one project may come of it, with no
  // folder left behind under the data folder.
  EXPECT_EQ(projects().size(), 1u);
  EXPECT_FALSE(fs::exists(data / "canvas" / "race"));
}

}  // namespace
}  // namespace loomhall::api
