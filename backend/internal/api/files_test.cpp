/*
 * Runs a real service for each fixture test, talks to it over HTTP and then compares the replies
 * with what lies on disk. Files outside a project are looked for under the service's data
 * directory, project files under a temporary projects directory. Most requests go out as the user
 * alice; a second user and a client without a token show what others can reach. Pictures for the
 * sized downloads are generated and decoded with libvips. One test stops, kills and restarts the
 * service on the same data to see which leftovers a start removes.
 */
#include "api/serve.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <vips/vips.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "base/ctx.h"
#include "base/fs.h"
#include "base/strings.h"
#include "db/db.h"
#include "testkit/api.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;
using testkit::Api;
using testkit::Reply;

// A PNG signature and the beginning of its first chunk, then filler: enough to be recognised by
// content, but no real picture. The length 16 is given because the bytes contain NULs, at which a
// plain C string would end.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, 'p');

const std::string kBadWidth = "图片宽度 w 只能是 128、256、512、1024 或 2048";

// A picture of w x h in the format of `suffix` (".png", ".jpg"), with a gradient so it is no
// trivial image.
std::string picture(int w, int h, const char* suffix) {
  // libvips is started once per process, on the first call, because the initialiser of a static
  // local runs a single time.
  static const bool started = VIPS_INIT("sized_pictures_test") == 0;
  EXPECT_TRUE(started);
  VipsImage* im = nullptr;
  // vips_xyz makes an image whose pixel values are their own x and y coordinates. The cast to 8
  // bits clips at 255, so the gradient covers the top left and larger values are flat.
  EXPECT_EQ(vips_xyz(&im, w, h, nullptr), 0);
  VipsImage* bytes = nullptr;
  EXPECT_EQ(vips_cast_uchar(im, &bytes, nullptr), 0);
  g_object_unref(im);
  void* buf = nullptr;
  size_t len = 0;
  EXPECT_EQ(vips_image_write_to_buffer(bytes, suffix, &buf, &len, nullptr), 0);
  g_object_unref(bytes);
  // Copied because libvips allocated the buffer and the caller must free it with g_free.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// What decoded found out about a picture. Width and height stay 0 and loader stays empty when the
// bytes can't be opened.
struct Size {
  int width = 0, height = 0;
  std::string loader;
};

// Opens the bytes without naming a format, so loader tells what libvips recognised, not what a
// header claimed. The loader string belongs to the image and is copied before the image is
// released.
Size decoded(const std::string& bytes) {
  Size s;
  VipsImage* im = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!im) return s;
  s.width = vips_image_get_width(im);
  s.height = vips_image_get_height(im);
  const char* loader = nullptr;
  if (vips_image_get_string(im, VIPS_META_LOADER, &loader) == 0) s.loader = loader;
  g_object_unref(im);
  return s;
}

// Gives each test its own service, directories and session, so counts of files and rows start from
// nothing. The helpers cover the steps that the tests share: uploading, creating projects, and
// looking into the folders behind them.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // Projects get a directory apart from the service's data directory, which lets tests tell
    // library files and project files apart on disk.
    svc =
        testkit::Service::Start({.args = {"--projects-dir", (root.path() / "projects").string()}});
    ASSERT_TRUE(svc);
    api = std::make_unique<Api>(*svc, testkit::AddSession(*svc, "alice"));
  }
  Reply upload(const std::string& bytes, const std::string& filename, const std::string& type,
               httplib::MultipartFormDataItems fields = {}, const std::string& query = "") {
    // The file goes last, so its fields are known when the file part starts and the bytes go
    // straight to their final folder.
    fields.push_back({"file", bytes, filename, type});
    auto res = api->client().Post("/api/files" + query,
                                  {{"Authorization", "Bearer " + api->token()}}, fields);
    Reply out;
    if (res) {
      out.status = res->status;
      out.body = res->body;
      out.headers = res->headers;
    }
    return out;
  }
  std::string newProject(const std::string& title) {
    auto r = api->post("/api/projects", {{"type", "single"}, {"title", title}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["id"];
  }
  fs::path projectPath(const std::string& id) {
    // Asks the API for the path and doesn't compose it, so tests don't depend on how project
    // folders are named. An unknown id gives an empty path.
    for (const auto& p : api->get("/api/projects").json()) {
      if (p["id"] == id) return p["path"].get<std::string>();
    }
    return {};
  }
  static size_t filesUnder(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    // Uses the error_code forms, so a directory that doesn't exist counts as 0 files and doesn't
    // throw.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file()) ++n;
    }
    return n;
  }

  // The id of a new file of the owner, in the project when one is given.
  std::string fileId(const std::string& bytes, const std::string& filename, const std::string& type,
                     const std::string& project = "") {
    httplib::MultipartFormDataItems fields;
    if (!project.empty()) fields.push_back({"project_id", project, "", ""});
    auto r = upload(bytes, filename, type, fields);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json().value("id", "");
  }
  // Where a file outside a project is stored; it may also hold smaller copies of a picture.
  fs::path publicFolder(const std::string& id) { return svc->dataDir() / "files" / id; }
  static std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  Reply sized(const std::string& id, const std::string& w, httplib::Headers h = {}) {
    // The width goes into the URL unescaped, so a test can pass "256%20" and have the server
    // decode it. No token is sent, as the raw route needs none.
    return anonymous().get("/api/files/" + id + "/raw?w=" + w, std::move(h));
  }
  Api anonymous() { return Api(*svc, ""); }

  // Members are destroyed in reverse order: the client goes first, then the service, and this
  // directory last, when the service no longer uses it.
  testkit::TempDir root;
  std::unique_ptr<testkit::Service> svc;
  std::unique_ptr<Api> api;
};

// Four places for the same ten bytes: twice in one project, once in another and twice outside.
// Equal ids mean the earlier file was returned; the names differ to show that the name plays no
// part.
TEST_F(Files, SameBytesAreStoredOncePerProject) {
  std::string p1 = newProject("One"), p2 = newProject("Two");
  auto a = upload("same bytes", "a.txt", "text/plain", {{"project_id", p1, "", ""}});
  ASSERT_EQ(a.status, 201) << a.body;
  auto b = upload("same bytes", "b.txt", "text/plain", {{"project_id", p1, "", ""}});
  ASSERT_EQ(b.status, 201) << b.body;
  EXPECT_EQ(a.json()["id"], b.json()["id"]);
  // SHA-256 is 32 bytes, so 64 hex digits.
  EXPECT_EQ(a.json()["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(filesUnder(projectPath(p1) / "assets"), 2u);  // the file and index.json

  auto other = upload("same bytes", "a.txt", "text/plain", {{"project_id", p2, "", ""}});
  auto outside = upload("same bytes", "a.txt", "text/plain");
  auto outsideAgain = upload("same bytes", "c.txt", "text/plain");
  EXPECT_NE(other.json()["id"], a.json()["id"]);
  EXPECT_NE(outside.json()["id"], a.json()["id"]);
  EXPECT_EQ(outsideAgain.json()["id"], outside.json()["id"]);
  EXPECT_FALSE(outside.json().contains("project_id"));

  auto index = testkit::ParseBody([&] {
    std::ifstream in(projectPath(p1) / "assets" / "index.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }());
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0]["id"], a.json()["id"]);
  // Paths in the index are relative to the project's assets folder, which is where index.json
  // itself lies.
  EXPECT_EQ(index[0]["path"], a.json()["id"].get<std::string>() + "/a.txt");
}

// The second upload has the same bytes but no library. It still becomes a new file, because the
// library file has no hash to be found by, and a repeat within the library is stored again too.
TEST_F(Files, LibraryFilesAreNeverFingerprinted) {
  auto a = upload("lib bytes", "a.txt", "", {{"lib_id", "L1", "", ""}});
  ASSERT_EQ(a.status, 201) << a.body;
  EXPECT_FALSE(a.json().contains("sha256"));
  auto b = upload("lib bytes", "a.txt", "");
  EXPECT_NE(b.json()["id"], a.json()["id"]);
  auto c = upload("lib bytes", "a.txt", "", {{"lib_id", "L1", "", ""}});
  EXPECT_NE(c.json()["id"], a.json()["id"]);
  // Listing by library gives its two files; the list without a filter holds just the one outside
  // it.
  EXPECT_EQ(api->get("/api/files?lib_id=L1").json().size(), 2u);
  EXPECT_EQ(api->get("/api/files").json().size(), 1u);
}

TEST_F(Files, UploadNamesAndTypes) {
  struct Case {
    std::string bytes, filename, type, name, mime;
  } cases[] = {
      {"x", "C:\\Users\\me\\a.PNG", "application/octet-stream", "a.PNG", "image/png"},
      {kPNG, "picture.unknownext", "", "picture.unknownext", "image/png"},
      {"hello", "notes", "", "notes", "text/plain; charset=utf-8"},
      {"data", "x.bin", "application/x-custom; v=1", "x.bin", "application/x-custom; v=1"},
  };
  // The rows show, in order: a client path cut to its last element and a vague type replaced
  // through an upper-case extension; a type found in the bytes when the extension is unknown; text
  // recognised without an extension; and a declared type kept with its parameters.
  for (const auto& c : cases) {
    auto r = upload(c.bytes, c.filename, c.type);
    ASSERT_EQ(r.status, 201) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["name"], c.name);
    EXPECT_EQ(j["mime"], c.mime) << c.filename;
    EXPECT_EQ(j["path"], j["id"].get<std::string>() + "/" + c.name);
    // The size comes from the bytes the server wrote, and the regular file below proves that the
    // path in the reply is the place on disk.
    EXPECT_EQ(j["size"], c.bytes.size());
    EXPECT_EQ(j["chunk_status"], "unsupported");
    EXPECT_EQ(j["vector_status"], "empty");
    EXPECT_TRUE(fs::is_regular_file(svc->dataDir() / "files" / j["path"].get<std::string>()));
  }
}

TEST_F(Files, UploadRefusals) {
  std::string p1 = newProject("P");
  struct Case {
    std::function<Reply()> send;
    std::string error;
  } cases[] = {
      {[&] {
         // The project is valid and so is the folder field; it is the combination that is refused.
         return upload("x", "a.txt", "", {{"project_id", p1, "", ""}, {"folder_id", "F", "", ""}});
       },
       "项目素材不能同时归入资料库或文件夹"},
      {[&] { return upload("x", "a.txt", "", {}, "?project_id=nope"); }, "项目不存在"},
      {[&] { return api->send("POST", "/api/files", "{}", "application/json"); },
       "需要 multipart/form-data 格式: "},
      {[&] {
         auto res = api->client().Post("/api/files", {{"Authorization", "Bearer " + api->token()}},
                                       httplib::MultipartFormDataItems{{"other", "v", "", ""}});
         return Reply{res ? res->status : 0, res ? res->body : "", {}};
       },
       "缺少 file 字段: "},
  };
  for (const auto& c : cases) {
    auto r = c.send();
    // Each refusal has to answer 400, and only the beginning of the message is compared, because
    // some carry further detail behind it.
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with(c.error)) << r.body;
  }
  // In the first two cases the file part did arrive and was being written. A refusal must leave
  // none of those bytes behind and no row either.
  EXPECT_EQ(filesUnder(svc->dataDir() / "files"), 0u);
  EXPECT_EQ(filesUnder(projectPath(p1) / "assets"), 1u);  // index.json only
  EXPECT_EQ(api->get("/api/files").json(), Json::array());
}

TEST_F(Files, UpdateKeepsWhatTheClientMayNotChange) {
  auto up = upload("content", "a.txt", "text/plain");
  Json before = up.json();
  // Mixes members the client may change with members it may not. The request isn't refused for the
  // latter: it succeeds and they keep their old values.
  auto r = api->put("/api/files/" + before["id"].get<std::string>(), {{"id", "other"},
                                                                      {"path", "../x"},
                                                                      {"sha256", "00"},
                                                                      {"size", 1},
                                                                      {"project_id", "p"},
                                                                      {"title", "Title"},
                                                                      {"tags", {"a", "b"}},
                                                                      {"name", "b.txt"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json after = r.json();
  for (const char* k : {"id", "path", "sha256", "size"}) EXPECT_EQ(after[k], before[k]) << k;
  EXPECT_FALSE(after.contains("project_id"));
  EXPECT_EQ(after["title"], "Title");
  // Tags are kept as text by the handler but come back as the array that was sent.
  EXPECT_EQ(after["tags"], Json({"a", "b"}));
  // Read again through a new request, so the change is known to be stored and not just echoed.
  EXPECT_EQ(api->get("/api/files/" + before["id"].get<std::string>()).json()["name"], "b.txt");

  // The file was in neither place before, so this checks that both at once are refused even when
  // they come in a single request.
  auto both = api->put("/api/files/" + before["id"].get<std::string>(),
                       {{"lib_id", "L"}, {"folder_id", "F"}});
  EXPECT_EQ(both.status, 400);
  EXPECT_EQ(both.json()["error"], "文件不能同时归入资料库和知识库文件夹");
  EXPECT_EQ(api->put("/api/files/missing", {{"title", "x"}}).status, 404);
}

TEST_F(Files, DownloadWithRangesConditionsAndDisposition) {
  // Ten bytes whose values equal their positions, so an expected body shows directly which range
  // was sent.
  std::string body = "0123456789";
  // The quotes and spaces in the name test both forms of it in the disposition header.
  auto up = upload(body, "a \"b\".png", "image/png");
  std::string id = up.json()["id"];
  Api anonymous(*svc, "");
  auto full = anonymous.get("/api/files/" + id + "/raw");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body, body);
  EXPECT_EQ(full.header("Content-Type"), "image/png");
  // The client library decodes percent escapes in header values; read the raw reply.
  EXPECT_NE(testkit::RawGet(svc->port(), "/api/files/" + id + "/raw")
                .find("Content-Disposition: inline; filename=\"a _b_.png\"; "
                      "filename*=UTF-8''a%20%22b%22.png\r\n"),
            std::string::npos);
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(full.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(full.header("Cache-Control"), "private, max-age=31536000, immutable");
  // Used below as a client would use it: sent back unchanged, it has to count as the same version.
  std::string lastModified = full.header("Last-Modified");
  ASSERT_FALSE(lastModified.empty());

  struct Case {
    httplib::Headers headers;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {{{"Range", "bytes=0-0"}}, 206, "0", "bytes 0-0/10"},
      {{{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=-2"}}, 206, "89", "bytes 8-9/10"},
      {{{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
      {{{"Range", "bytes=20-30"}}, 416, "", "bytes */10"},
      {{{"If-Modified-Since", lastModified}}, 304, "", ""},
      {{{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 412, "", ""},
      {{{"Range", "bytes=0-0"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200, body, ""},
      {{{"Range", "bytes=0-0"}, {"If-Range", lastModified}}, 206, "0", "bytes 0-0/10"},
  };
  // The rows cover the forms of a range, an end past the file that is cut to byte 9, a range
  // beyond the file, and the date conditions. A 2001 date in If-Range doesn't match the file, so
  // the range is dropped and all ten bytes come with 200.
  for (const auto& c : cases) {
    auto r = anonymous.get("/api/files/" + id + "/raw", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers.begin()->second;
    // A 416 carries an explanatory text, so its body isn't compared; its Content-Range still is.
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body) << c.headers.begin()->second;
    }
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.headers.begin()->second;
  }
  auto multi = anonymous.get("/api/files/" + id + "/raw", {{"Range", "bytes=0-1,5-6"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.header("Content-Type").starts_with("multipart/byteranges; boundary="));
  // The CRLF behind "01" belongs to the next delimiter and not to the data. The same check for
  // "56" shows that the last part is closed in the same way.
  EXPECT_NE(multi.body.find("Content-Range: bytes 0-1/10\r\nContent-Type: image/png\r\n\r\n01\r\n"),
            std::string::npos);
  EXPECT_NE(multi.body.find("Content-Range: bytes 5-6/10\r\nContent-Type: image/png\r\n\r\n56\r\n"),
            std::string::npos);

  auto head = anonymous.head("/api/files/" + id + "/raw");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // A HEAD reply has no body but announces the length that a GET would have.
  EXPECT_EQ(head.header("Content-Length"), "10");

  EXPECT_EQ(anonymous.get("/api/files/nope/raw").status, 404);
}

TEST(FileHeaders, Disposition) {
  struct Case {
    std::string name, type, value;
  } cases[] = {
      {"a.zip", "application/zip", "attachment; filename=\"a.zip\"; filename*=UTF-8''a.zip"},
      {"d.json", "application/json; charset=utf-8",
       "inline; filename=\"d.json\"; filename*=UTF-8''d.json"},
      {"  ", "text/plain", "inline; filename=\"file\"; filename*=UTF-8''file"},
      // The quoted name is printable ASCII; the rest is in the encoded one.
      {"图.png", "image/png", "inline; filename=\"_.png\"; filename*=UTF-8''%E5%9B%BE.png"},
      {"a\r\nb$&+:=@~.glb", "model/gltf-binary",
       "inline; filename=\"a__b$&+:=@~.glb\"; filename*=UTF-8''a%0D%0Ab$&+:=@~.glb"},
      {std::string("n\r\nX-Injected: 3\0\"b\x1b\x7f\xc2\x85.png", 27), "image/png",
       "inline; filename=\"n__X-Injected: 3__b___.png\"; "
       "filename*=UTF-8''n%0D%0AX-Injected:%203%00%22b%1B%7F%C2%85.png"},
      {"\\\"\t\xff.txt", "text/plain",
       "inline; filename=\"____.txt\"; filename*=UTF-8''%5C%22%09%FF.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(rawFileDisposition(c.name, c.type), c.value) << c.name;
  // A blank recorded type doesn't count as one, so the extension decides; an unknown extension
  // ends at application/octet-stream; a recorded type wins over the extension once its spaces are
  // trimmed.
  EXPECT_EQ(rawFileContentType("x.PNG", " "), "image/png");
  EXPECT_EQ(rawFileContentType("x.nothing", ""), "application/octet-stream");
  EXPECT_EQ(rawFileContentType("x.png", " video/mp4 "), "video/mp4");
}

// A kill between a new library file's bytes and its row leaves a folder that no record names:
// the next start removes it, and touches nothing else in the library.
TEST_F(Files, AStartRemovesLibraryFoldersThatNoRecordNames) {
  // The file that must survive: it has both a row and bytes. Everything else in the library folder
  // is put there by hand or by an interrupted upload.
  auto kept = upload(kPNG, "k.png", "image/png");
  ASSERT_EQ(kept.status, 201) << kept.body;
  std::string keptID = kept.json()["id"];
  fs::path data = svc->dataDir(), files = data / "files";
  ASSERT_TRUE(fs::is_regular_file(files / keptID / "k.png"));
  auto write = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(WriteFileAtomic(p, "bytes", 0644));
  };
  // A copy kept beside a recorded file (a smaller picture, say) stays with it.
  write(files / keptID / "preview.jpg");
  // A folder whose bytes never came.
  std::string emptyLost = NewID();
  // Named with a fresh id as an upload's folder would be, but with no row and nothing inside.
  fs::create_directories(files / emptyLost);
  // Not the sweep's: a folder changed after the start, folders not named like a file, a file.
  std::string later = NewID();
  write(files / later / "x.png");
  // A modification time one hour ahead stands for a folder that is still being written when the
  // service starts; removing it could destroy an upload in progress.
  fs::last_write_time(files / later, fs::file_time_type::clock::now() + std::chrono::hours(1));
  write(files / "posters" / (keptID + ".jpg"));
  // Replacing the first character gives a name of the right length that doesn't have the form of
  // an id.
  std::string notAnID = "N" + NewID().substr(1);
  write(files / notAnID / "n.txt");
  std::string plainFile = NewID();
  write(files / plainFile);

  // The service again, on a database whose writes wait as long as the test holds them off.
  svc->child().signal(SIGTERM);
  // Waits for an orderly exit, so the database and the data directory are free for the next
  // process.
  ASSERT_EQ(svc->child().wait(testkit::Patience()), 0);
  // A busy timeout of 600,000 ms makes the service wait ten minutes for the write lock and not
  // fail, which leaves the test time to kill it in between.
  std::string dsn =
      (data / "canvas.db").string() +
      "?_pragma=busy_timeout(600000)&_pragma=journal_mode(WAL)&_pragma=foreign_keys(1)";
  auto held = testkit::Service::Start({.args = {"--db-dsn=" + dsn}, .dataDir = data.string()});
  ASSERT_TRUE(held);
  auto database = db::Open("sqlite", (data / "canvas.db").string());
  ASSERT_TRUE(database) << database.error().message;
  // BEGIN IMMEDIATE takes SQLite's write lock at once. Until the rollback below the service can
  // read but can't insert the row of the upload.
  ASSERT_TRUE((*database)->exec(Ctx(), "BEGIN IMMEDIATE"));
  // An upload whose bytes are kept while its row waits, killed then.
  Api uploader(*held, api->token());
  httplib::MultipartFormDataItems items{{"file", kPNG + "lost", "生成结果.png", "image/png"}};
  // Runs in the background because the request can't finish while the lock is held; it ends when
  // the service is killed.
  auto uploading = std::async(std::launch::async, [&] {
    return uploader.client().Post("/api/files", {{"Authorization", "Bearer " + api->token()}},
                                  items);
  });
  fs::path lost;
  // The name appearing in the library means the bytes are stored, and the held lock means the row
  // is not. That is exactly the moment between the two steps that the test wants.
  ASSERT_TRUE(testkit::Eventually([&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(files, ec)) {
      if (e.path().filename() == "生成结果.png") lost = e.path();
    }
    return !lost.empty();
  }));
  // SIGKILL can't be handled, so the service has no chance to tidy up after the upload.
  held->child().signal(SIGKILL);
  held->child().wait(testkit::Patience());
  uploading.wait();
  (void)(*database)->exec(Ctx(), "ROLLBACK");
  (*database)->Close();
  // Guards the test itself: if the bytes were already gone here, their absence after the restart
  // would prove nothing.
  ASSERT_TRUE(fs::is_regular_file(lost));

  auto again = testkit::Service::Start({.dataDir = data.string()});
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::exists(lost.parent_path()));
  EXPECT_FALSE(fs::exists(files / emptyLost));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(files)) {
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), files).string());
  }
  std::sort(left.begin(), left.end());
  // The complete list of regular files that may remain. Comparing it whole catches a file wrongly
  // removed as well as one wrongly kept.
  std::vector<std::string> want = {keptID + "/k.png",  keptID + "/preview.jpg",
                                   later + "/x.png",   "posters/" + keptID + ".jpg",
                                   notAnID + "/n.txt", plainFile};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  Api after(*again, api->token());
  EXPECT_EQ(after.get("/api/files/" + keptID + "/raw").body, kPNG);
  EXPECT_EQ(after.get("/api/files").json().size(), 1u);
}

TEST_F(Files, DeleteRemovesBytesFrameCacheAndIndexEntry) {
  std::string p = newProject("Del");
  auto up = upload("to delete", "d.txt", "text/plain", {{"project_id", p, "", ""}});
  std::string id = up.json()["id"];
  fs::path bytes = projectPath(p) / "assets" / id / "d.txt";
  ASSERT_TRUE(fs::exists(bytes));
  // The frames are written by hand, as nothing in this test makes the service create them; the
  // delete has to find them by the file's id.
  for (const char* dir : {"posters", "lastframes"}) {
    fs::create_directories(svc->dataDir() / "files" / dir);
    std::ofstream(svc->dataDir() / "files" / dir / (id + ".jpg")) << "jpg";
  }
  auto r = api->del("/api/files/" + id);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"id\":\"" + id + "\",\"status\":\"deleted\"}\n");
  EXPECT_FALSE(fs::exists(bytes));
  EXPECT_FALSE(fs::exists(svc->dataDir() / "files" / "posters" / (id + ".jpg")));
  EXPECT_FALSE(fs::exists(svc->dataDir() / "files" / "lastframes" / (id + ".jpg")));
  std::ifstream in(projectPath(p) / "assets" / "index.json");
  // The index stays as an empty array and isn't removed along with its last entry.
  EXPECT_EQ(testkit::ParseBody(std::string((std::istreambuf_iterator<char>(in)), {})),
            Json::array());
  // A second delete finds no row, so deleting doesn't count as success when there was nothing to
  // delete.
  EXPECT_EQ(api->del("/api/files/" + id).status, 404);
}

TEST_F(Files, OtherOwnersFilesAreNotFoundButDownloadable) {
  auto up = upload("mine", "m.txt", "text/plain");
  std::string id = up.json()["id"];
  Api bob(*svc, testkit::AddSession(*svc, "bob"));
  // Another user's file answers 404 as if it didn't exist, for reading, changing and deleting
  // alike. The raw route is the exception and returns the bytes to bob.
  EXPECT_EQ(bob.get("/api/files/" + id).status, 404);
  EXPECT_EQ(bob.get("/api/files/" + id).json()["error"], "未找到");
  EXPECT_EQ(bob.del("/api/files/" + id).status, 404);
  EXPECT_EQ(bob.put("/api/files/" + id, {{"title", "x"}}).status, 404);
  EXPECT_EQ(bob.get("/api/files/" + id + "/raw").body, "mine");
  EXPECT_EQ(api->get("/api/files/" + id).status, 200);
}

TEST_F(Files, KeyValueCompareAndSet) {
  auto missing = api->get("/api/apps/app1/kv/k");
  EXPECT_EQ(missing.body, R"({"found":false,"key":"k","value":"","version":0})"
                          "\n");
  // A base version of 0 stands for a key that doesn't exist yet, matching the version reported for
  // the missing key above. The first write gives version 1.
  auto first = api->put("/api/apps/app1/kv/k", {{"value", "v1"}, {"base_version", 0}});
  EXPECT_EQ(first.body, R"({"key":"k","status":"ok","version":1})"
                        "\n");
  // The same base again is stale, as the key is now at 1. The reply carries the current value and
  // version so the client can continue from them.
  auto stale = api->put("/api/apps/app1/kv/k", {{"value", "v2"}, {"base_version", 0}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(
      stale.body,
      R"({"error":{"code":"kv_conflict","details":{"value":"v1","version":1},"message":"版本冲突:数据已被更新"}})"
      "\n");
  auto plain = api->put("/api/apps/app1/kv/k", {{"value", "v3"}});
  EXPECT_EQ(plain.body, R"({"key":"k","status":"ok"})"
                        "\n");
  // A write without a base version isn't checked and doesn't report a version, but it still raises
  // the number from 1 to 2, so clients that do compare will notice it.
  EXPECT_EQ(api->get("/api/apps/app1/kv/k").json()["version"], 2);
  // An object without a value member stores the empty string, as the list below shows.
  EXPECT_EQ(api->put("/api/apps/app1/kv/other", Json::object()).status, 200);
  EXPECT_EQ(api->get("/api/apps/app1/kv").body, R"({"k":"v3","other":""})"
                                                "\n");
  EXPECT_EQ(api->get("/api/apps/app2/kv").body, "{}\n");
  // Deleting a key that was never set gives the same answer as deleting an existing one.
  EXPECT_EQ(api->del("/api/apps/app1/kv/nothing").body, R"({"status":"deleted"})"
                                                        "\n");
  Api bob(*svc, testkit::AddSession(*svc, "bob"));
  // Keys belong to a user as well as to an app, so bob doesn't see what alice stored under the
  // same names.
  EXPECT_EQ(bob.get("/api/apps/app1/kv/k").json()["found"], false);
}

TEST_F(Files, AKeyWithEscapedSlashesIsOneKey) {
  // "%2F" is a "/" inside the key; the key is stored and answered decoded.
  const std::string path = "/api/apps/app1/kv/notes%2F2024%2Fa%20b";
  EXPECT_EQ(api->get(path).json()["found"], false);
  auto set = api->put(path, {{"value", "v1"}});
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["key"], "notes/2024/a b");
  auto got = api->get(path);
  EXPECT_EQ(got.json()["found"], true);
  EXPECT_EQ(got.json()["key"], "notes/2024/a b");
  EXPECT_EQ(got.json()["value"], "v1");
  EXPECT_EQ(api->get("/api/apps/app1/kv").body, R"({"notes/2024/a b":"v1"})"
                                                "\n");
  // Unescaped, the slashes are segments of another path.
  EXPECT_EQ(api->get("/api/apps/app1/kv/notes/2024/a%20b").status, 404);
  EXPECT_EQ(api->del(path).status, 200);
  EXPECT_EQ(api->get(path).json()["found"], false);
}

TEST_F(Files, ReservedAppIDsAreRefusedOnEveryRoute) {
  // The PUT sends a body that isn't JSON and still gets 403, which shows that the app id is
  // checked before the body is parsed.
  std::vector<Reply> replies{
      api->get("/api/apps/_sys/kv"), api->get("/api/apps/_sys/kv/k"),
      api->send("PUT", "/api/apps/_sys/kv/k", "not json", "application/json"),
      api->del("/api/apps/_sys/kv/k")};
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "这个 app_id 是内部保留的");
  }
}

TEST_F(Files, SizedACopyPerStepIsMadeOnceBesideTheFileAndServedLikeTheFile) {
  std::string png = fileId(picture(600, 300, ".png"), "wide.png", "image/png");
  std::string jpg = fileId(picture(3000, 1500, ".jpg"), "big.jpg", "image/jpeg");
  auto raw = anonymous().get("/api/files/" + png + "/raw");
  ASSERT_EQ(raw.status, 200);
  struct Case {
    std::string id;
    int step;
  } cases[] = {{png, 128}, {png, 256}, {png, 512}, {jpg, 128}, {jpg, 1024}, {jpg, 2048}};
  // Each step is narrower than its picture, and both pictures are twice as wide as high, so the
  // expected height is half the step: 128 gives 128 x 64.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " at " + std::to_string(c.step));
    auto r = sized(c.id, std::to_string(c.step));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "image/webp");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Cache-Control"), "private, max-age=31536000, immutable");
    EXPECT_TRUE(r.header("Content-Disposition").starts_with("inline; "));
    EXPECT_FALSE(r.header("Last-Modified").empty());
    Size s = decoded(r.body);
    EXPECT_EQ(s.loader, "webpload_buffer");
    EXPECT_EQ(s.width, c.step);
    EXPECT_EQ(s.height, c.step / 2);
    // The copy is a hidden file beside the original, with the step in its name, so that each width
    // has a file of its own.
    fs::path copy = publicFolder(c.id) / (".preview-" + std::to_string(c.step) + ".webp");
    std::ifstream kept(copy, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), r.body);
    // Made once: what lies beside the file is what is served from then on, ranges included.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << "kept copy";
    EXPECT_EQ(sized(c.id, std::to_string(c.step)).body, "kept copy");
    auto part = sized(c.id, std::to_string(c.step), {{"Range", "bytes=0-3"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "kept");
  }
  // The date comes from the full-size reply. A 304 for the sized one means that both go by the
  // file's date and not by when the copy was made.
  EXPECT_EQ(sized(png, "256", {{"If-Modified-Since", raw.header("Last-Modified")}}).status, 304);
  auto head = anonymous().head("/api/files/" + png + "/raw?w=128");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "image/webp");
  // Nine is the length of "kept copy", the text the loop left in place of the 128 picture.
  EXPECT_EQ(head.header("Content-Length"), "9");
  // Three steps were asked for and three copies exist beside the original; requests with a range,
  // a condition or HEAD added none.
  EXPECT_EQ(namesIn(publicFolder(png)),
            (std::vector<std::string>{".preview-128.webp", ".preview-256.webp", ".preview-512.webp",
                                      "wide.png"}));
  // The file itself is untouched and still served whole without a bound.
  EXPECT_EQ(anonymous().get("/api/files/" + png + "/raw").body, raw.body);
}

TEST_F(Files, SizedWhatIsNotShrunkIsServedAsTheFileItself) {
  std::string project = newProject("Pics");
  struct Case {
    std::string name, bytes, type;
    std::string step;
  } cases[] = {
      {"no wider than the step", picture(300, 900, ".png"), "image/png", "512"},
      {"exactly the step", picture(256, 100, ".jpg"), "image/jpeg", "256"},
      {"not a picture", std::string(5000, 't'), "text/plain", "128"},
      {"undecodable", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4000, 'x'), "image/png",
       "128"},
      {"a picture kind that is not shrunk",
       "<svg xmlns='http://www.w3.org/2000/svg' width='4000'/>", "image/svg+xml", "128"},
      {"a picture recorded as a video", picture(900, 900, ".png"), "video/mp4", "128"},
  };
  // Only the width counts against the step, so 300 x 900 at 512 stays as it is although it is
  // higher than 512. The other rows can't or shouldn't be shrunk, going by their content or their
  // recorded type; they too answer 200 with the original bytes and not an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = fileId(c.bytes, "f.bin", c.type, project);
    auto whole = anonymous().get("/api/files/" + id + "/raw");
    auto r = sized(id, c.step);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.bytes);
    EXPECT_EQ(r.header("Content-Type"), whole.header("Content-Type"));
    EXPECT_EQ(r.header("Cache-Control"), "private, max-age=31536000, immutable");
    // No copy may be left beside the file, not even after an attempt at decoding failed.
    EXPECT_EQ(namesIn(projectPath(project) / "assets" / id), std::vector<std::string>{"f.bin"});
  }
}

TEST_F(Files, SizedABadBoundIsRefusedBeforeAnythingIsRead) {
  std::string id = fileId(picture(600, 600, ".png"), "p.png", "image/png");
  // Covers empty text, words, signs, numbers between the allowed steps or beyond them, trailing
  // characters, other notations and a number too large for 64 bits. "256%20" arrives as 256
  // followed by a space.
  for (std::string w : {"", "abc", "0", "-256", "100", "300", "4096", "256px", "256%20", "0x100",
                        "1e3", "99999999999999999999"}) {
    SCOPED_TRACE(w);
    auto r = sized(id, w);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), Json({{"error", kBadWidth}}));
  }
  // With a permitted width the unknown id is what gets reported.
  EXPECT_EQ(sized("no-such-file", "256").status, 404);
  EXPECT_EQ(sized("no-such-file", "256").json()["error"], "未找到");
  EXPECT_EQ(namesIn(publicFolder(id)), std::vector<std::string>{"p.png"});
}

TEST_F(Files, SizedCopiesGoWithTheirFile) {
  std::string project = newProject("Pics");
  std::string inProject = fileId(picture(800, 400, ".png"), "p.png", "image/png", project);
  std::string outside = fileId(picture(700, 700, ".jpg"), "o.jpg", "image/jpeg");
  for (const auto& id : {inProject, outside}) {
    for (const char* w : {"128", "512"}) ASSERT_EQ(sized(id, w).status, 200);
  }
  fs::path folder = projectPath(project) / "assets" / inProject;
  // The original and the copies for 128 and 512 make three. Checking this before the delete
  // ensures that there is something to remove, in a project's folder as well as in the library.
  ASSERT_EQ(namesIn(folder).size(), 3u);
  ASSERT_EQ(namesIn(publicFolder(outside)).size(), 3u);
  ASSERT_EQ(api->del("/api/files/" + inProject).status, 200);
  ASSERT_EQ(api->del("/api/files/" + outside).status, 200);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(publicFolder(outside)));
  EXPECT_EQ(sized(inProject, "128").status, 404);
}

TEST_F(Files, SizedFirstRequestsAtOnceGetOneWholeCopy) {
  std::string id = fileId(picture(2400, 2400, ".png"), "p.png", "image/png");
  constexpr int kRequests = 8;
  std::vector<Reply> replies(kRequests);
  {
    // The inner block matters: a jthread joins when destroyed, so all replies are complete when
    // the block ends. Each thread writes to its own element and uses its own client, so they need
    // no lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRequests; ++i) {
      threads.emplace_back([&, i] {
        Api mine(*svc, "");
        replies[i] = mine.get("/api/files/" + id + "/raw?w=1024");
      });
    }
  }
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/webp");
    // Requests that arrive while the copy is being made must get the finished picture too; a
    // partly written copy would differ from the others.
    EXPECT_EQ(r.body, replies[0].body);
  }
  EXPECT_EQ(decoded(replies[0].body).width, 1024);
  // No temporary is left beside the copy.
  EXPECT_EQ(namesIn(publicFolder(id)), (std::vector<std::string>{".preview-1024.webp", "p.png"}));
}

}  // namespace
}  // namespace loomhall::api
