// The template market over HTTP: loomhall against the stand-in, packages on its 127.0.0.2
// transfer listener.
#include <filesystem>
#include <fstream>

#include "account_fixture_test.h"
#include "storage/file.h"
#include "template/template.h"
#include "testkit/api.h"
#include "testkit/zipkit.h"

namespace loomhall::api::testing {
namespace {

namespace fs = std::filesystem;

// On both stores: installs and publishes write projects, files and canvases.
class MarketTest : public AccountTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ASSERT_NE(standin, nullptr);
    standin->reset();
    // A temporary folder of its own, so packages of tests running beside this one are not counted.
    svc = testkit::Service::Start(
        {.args = {"--home-url", standin->base(), "--projects-dir", projectsDir.path().string()},
         .env = {{"TMPDIR", tmpDir.path().string()}},
         .dbDriver = GetParam()});
    // Without a server the MariaDB cases have failed already, unless skipping was allowed.
    if (!svc && GetParam() == "mysql" && !HasFailure()) GTEST_SKIP() << "no MariaDB server";
    // GTEST_SKIP returns from SetUp, so a null svc gets here only if the start failed for another
    // reason or a failure is already recorded.
    ASSERT_NE(svc, nullptr);
    standinCall("DELETE", "/_seed/market/uploads");
    token = signIn();
  }

  Json standinCall(const std::string& method, const std::string& path, const Json& body = nullptr) {
    auto c = testkit::HttpClient(standin->base());
    auto r = method == "GET"      ? c->Get(path)
             : method == "DELETE" ? c->Delete(path)
                                  : c->Post(path, DumpJSON(body), "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    auto v = ParseJSON(r->body);
    return v && v->is_object() ? (*v)["data"] : Json(nullptr);
  }

  // A published item whose package is `bytes`; answers the item's identifier.
  std::string seedPackage(const std::string& identifier, const std::string& name,
                          const std::string& bytes, const std::string& sha = "") {
    // The hash is registered as given, so a test can announce a wrong one. An empty hash does not
    // stop an install: the odd-name packages below have none and are expected to install.
    Json seeded = standinCall("POST", "/_seed/market/items",
                              {{"identifier", identifier}, {"name", name}, {"sha256", sha}});
    std::string url = seeded["package_url"];
    putObject(url, bytes);
    return identifier;
  }

  // Returns void because ASSERT_TRUE leaves the function with a bare return. A failed upload is
  // recorded, but the calling test carries on.
  void putObject(const std::string& url, const std::string& bytes) {
    // Splits the URL at the first slash after the scheme. For scheme http and host h:1, schemeEnd
    // is 7 and pathStart is 10; what lies before goes to the client, the rest is the path of the
    // PUT.
    auto schemeEnd = url.find("://") + 3;
    auto pathStart = url.find('/', schemeEnd);
    auto c = testkit::HttpClient(url.substr(0, pathStart));
    c->set_read_timeout(kBigTransfer);
    c->set_write_timeout(kBigTransfer);
    // Streamed from the caller's bytes: the client's own copy of a 200 MB body, made after it
    // has connected, outlasts the listener's 5 s wait for a request on a loaded machine.
    auto r = c->Put(
        url.substr(pathStart), bytes.size(),
        [&bytes](size_t offset, size_t length, httplib::DataSink& sink) {
          // Hands over at most 1 MiB a call, and the client asks again with a higher offset until
          // bytes.size() is reached. A body of 200 MiB takes 200 calls.
          return sink.write(bytes.data() + offset, std::min<size_t>(length, size_t{1} << 20));
        },
        "application/zip");
    ASSERT_TRUE(r && r->status == 200)
        << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
  }

  std::string getObject(const std::string& key) {
    std::string base = standinCall("POST", "/_seed/market/items",
                                   {{"identifier", "probe-" + key}, {"name", "p"}})["files_base"];
    auto r = testkit::HttpClient(base)->Get("/objects/" + key);
    return r && r->status == 200 ? r->body : "";
  }

  Json uploads() { return standinCall("GET", "/_seed/market/uploads"); }

  // The parameter as is an account's token, not its name. Returns the new file's id, or an empty
  // string once the failure has been recorded.
  std::string uploadFile(const std::string& as, const std::string& bytes, const std::string& name,
                         const std::string& type) {
    auto c = svc->client();
    httplib::MultipartFormDataItems fields{{"file", bytes, name, type}};
    auto r = c->Post("/api/files", {{"Authorization", "Bearer " + as}}, fields);
    EXPECT_TRUE(r && r->status < 300) << (r ? r->body : "no reply");
    if (!r) return "";
    auto v = ParseJSON(r->body);
    return v ? JSONText(*v, "id") : "";
  }

  // The tests save under ids nobody has created before, so this PUT also creates the canvas.
  void saveCanvas(const std::string& as, const std::string& id, const Json& doc) {
    Reply r = call("PUT", "/api/canvas/" + id, as, DumpJSON(doc));
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // A package of up to 200 MB is fetched, checked and unpacked while the request waits.
  Reply install(const std::string& identifier) {
    return call("POST", "/api/market/templates/" + identifier + "/use", token, "", kBigTransfer);
  }

  // A reply that is not an array counts as 0, so the status is checked first to keep a failed
  // request from passing as an empty list.
  size_t projectCount() {
    Reply r = get("/api/projects", token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.is_array() ? r.json.size() : 0;
  }

  // Folders of the projects folder, files of loomhall's database, temporary packages.
  struct Leftovers {
    size_t folders = 0;
    // Kept as the text the query returns, since it is only compared with another snapshot.
    std::string fileRows;
    size_t tempPackages = 0;
    bool operator==(const Leftovers&) const = default;
  };
  // Taken before a refused install and compared afterwards, so a folder, file row or package left
  // over breaks the equality.
  Leftovers leftovers() {
    Leftovers l;
    std::error_code ec;
    // With ec, a projects folder that cannot be opened counts as 0 folders instead of throwing.
    // The temporary folder below gets no such leeway.
    for (auto& e : fs::directory_iterator(projectsDir.path(), ec)) {
      (void)e;
      ++l.folders;
    }
    l.fileRows = sql("SELECT COUNT(*) FROM files");
    for (auto& e : fs::directory_iterator(tmpDir.path())) {
      // Matches by name prefix, so other files the service puts in its temporary folder do not
      // count.
      if (e.path().filename().string().starts_with("canvas-template-")) ++l.tempPackages;
    }
    return l;
  }

  // Saves the document and publishes it. The full reply stays in lastPublish, because the empty
  // string returned on failure does not tell the reason.
  std::string publishDoc(const std::string& canvasID, const Json& doc,
                         Json extra = Json::object()) {
    saveCanvas(token, canvasID, doc);
    // The spaces around name and description are there to be trimmed by the route. The braces
    // around "a", "b" make a JSON array, since their elements are not pairs themselves.
    Json body = {{"canvas_id", canvasID}, {"name", "  我的模板  "}, {"description", " 说明 "},
                 {"category", "design"},  {"tags", {"a", "b"}},     {"canvas_version", "1.2.3"}};
    // Applied last, so extra can replace a default above as well as add a field such as
    // cover_file_id.
    for (auto& [k, v] : extra.items()) body[k] = v;
    Reply r = post("/api/market/templates/publish", body, token);
    lastPublish = r;
    return r.status == 200 ? r.body : "";
  }

  // A stored zip of exactly `size` bytes holding one asset (of `size` less the zip's own bytes)
  // and its document.
  static std::string packageDoc() {
    // One asset and one node that refers to it, so an install of this package adds exactly one
    // file.
    return testkit::TemplateDoc(
        "[{\"ref\":\"asset:0\",\"file\":\"assets/0.bin\",\"mime\":\"application/octet-stream\"}]",
        "[{\"id\":\"n\",\"content\":\"asset:0\"}]");
  }
  static size_t packageOverhead() {
    // Measured on a package with the same names and document but an empty asset. As entries are
    // stored uncompressed, each asset byte then adds exactly one byte to the zip.
    return testkit::BuildZip({{"assets/0.bin", ""}, {"template.json", packageDoc()}}).size();
  }
  static std::string packageOfSize(size_t size) {
    // size must be at least the overhead, as the unsigned subtraction would wrap below it. With an
    // overhead of h, packageOfSize(4096) holds an asset of 4096 - h bytes.
    return testkit::BuildZip({{"assets/0.bin", std::string(size - packageOverhead(), 'z')},
                              {"template.json", packageDoc()}});
  }

  // How long a transfer of 200 MB may take on a loaded machine (ASan on both ends).
  const std::chrono::milliseconds kBigTransfer = testkit::Scaled(std::chrono::minutes(8));
  testkit::TempDir projectsDir;
  testkit::TempDir tmpDir;
  std::string token;
  // Set by each publishDoc call, for checks on the status and for failure messages.
  Reply lastPublish;
};

TEST_P(MarketTest, PublishedCanvasInstallsBackWithNewFiles) {
  std::string a = uploadFile(token, "PNG-A-BYTES", "a.png", "image/png");
  std::string b = uploadFile(token, "JPG-B-BYTES", "b.jpg", "image/jpeg");
  std::string cover = uploadFile(token, "COVER-PNG", "cover.png", "image/png");
  // Nodes n1 and n2 name the same file in two ways, as a file: reference and as a raw URL with
  // another host and a query; n3 names a second file. Three nodes must therefore give two assets,
  // and n1 and n2 must share one file again after the install.
  Json doc = {
      {"title", "原画布"},
      {"nodes",
       Json::array({{{"id", "n1"}, {"content", "file:" + a}},
                    {{"id", "n2"}, {"content", "http://127.0.0.1:1/api/files/" + a + "/raw?v=2"}},
                    {{"id", "n3"}, {"content", "file:" + b}}})},
      {"connections", Json::array()},
      {"chatSessions", Json::array({{"id", "s"}})}};
  ASSERT_FALSE(publishDoc("pub1", doc, {{"cover_file_id", cover}}).empty()) << lastPublish.body;
  EXPECT_EQ(lastPublish.json["status"], 2);

  Json up = uploads();
  // The package goes up first and the cover second; the checks by index below rely on that.
  ASSERT_EQ(up.size(), 2u) << up.dump();
  EXPECT_EQ(up[0]["content_type"], "application/zip");
  EXPECT_EQ(up[1]["content_type"], "image/png");
  for (const auto& u : up) EXPECT_EQ(u["authorization"], "") << "a token reached the transfer";

  // What the service received: the item's fields and the package registration.
  auto created = standin->requests("/api/v1/market/dev/items");
  ASSERT_FALSE(created.empty());
  Json createBody = ParseJSON(created.back()["body"].get<std::string>()).value_or(Json());
  EXPECT_EQ(createBody["name"], "我的模板");
  EXPECT_EQ(createBody["description"], "说明");
  EXPECT_EQ(createBody["kind"], "canvas_template");
  EXPECT_EQ(createBody["tags"], Json::array({"a", "b"}));
  std::string identifier = createBody["identifier"];
  // 17 characters are the 7 of "canvas-" and 10 more.
  EXPECT_EQ(identifier.size(), 17u);
  EXPECT_TRUE(identifier.starts_with("canvas-"));

  Json mine = get("/api/market/me", token).json;
  ASSERT_EQ(mine["items"].size(), 1u) << mine.dump();
  Json item = mine["items"][0];
  // payload is JSON text inside JSON, so it is parsed a second time. If that fails, value_or gives
  // null and the comparison below fails, instead of an error being dereferenced.
  Json payload = ParseJSON(item["payload"].get<std::string>()).value_or(Json());
  EXPECT_EQ(payload["node_count"], 3);
  // The registration's path contains the item's id, which is why the item is fetched first.
  auto regs = standin->requests("/api/v1/market/dev/items/" +
                                std::to_string(item["id"].get<int64_t>()) + "/template/package");
  ASSERT_EQ(regs.size(), 1u);
  Json reg = ParseJSON(regs[0]["body"].get<std::string>()).value_or(Json());
  EXPECT_EQ(reg["asset_count"], 2);
  EXPECT_EQ(reg["canvas_version"], "1.2.3");
  EXPECT_NE(reg["cover_key"], "");
  EXPECT_EQ(reg["revision"], 1);  // the revision the create answered

  // The package itself: two assets, then the document.
  std::string pkg = getObject(reg["package_key"]);
  // Hash and size are taken from the object as the transfer listener holds it, so the registration
  // is checked against what really arrived.
  EXPECT_EQ(Sha256Hex(pkg), reg["sha256"]);
  EXPECT_EQ(static_cast<int64_t>(pkg.size()), reg["size"].get<int64_t>());

  Reply r = install(identifier);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string canvasID = r.json["canvas_id"];
  Json installed = get("/api/canvas/" + canvasID, token).json;
  EXPECT_EQ(installed["id"], canvasID);
  // The title is the item's trimmed name, not the document's own 原画布, and the saved chat session
  // does not come along.
  EXPECT_EQ(installed["title"], "我的模板");
  EXPECT_EQ(installed["chatSessions"], Json::array());
  EXPECT_TRUE(installed["activeChatId"].is_null());
  const Json& n = installed["nodes"];
  std::string first = n[0]["content"], second = n[1]["content"], third = n[2]["content"];
  EXPECT_EQ(first, second);
  ASSERT_TRUE(first.starts_with("file:"));
  ASSERT_TRUE(third.starts_with("file:"));
  // An install stores files of its own instead of pointing at the publisher's. The bytes fetched
  // below show that each one reached the right node.
  EXPECT_NE(first, "file:" + a);
  EXPECT_NE(third, "file:" + b);
  // substr(5) cuts off the "file:" prefix and leaves the id.
  EXPECT_EQ(get("/api/files/" + first.substr(5) + "/raw", token).body, "PNG-A-BYTES");
  EXPECT_EQ(get("/api/files/" + third.substr(5) + "/raw", token).body, "JPG-B-BYTES");
  EXPECT_EQ(sql("SELECT source FROM files WHERE id = '" + first.substr(5) + "'"), "模板素材");
  EXPECT_EQ(sql("SELECT project_id FROM files WHERE id = '" + first.substr(5) + "'"),
            r.json["project_id"].get<std::string>());
  EXPECT_EQ(remoteCalls("/api/v1/market/item/canvas_template/" + identifier + "/install"), 1u);

  // A second install of the same template makes a second project with its own files.
  Reply again = install(identifier);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_NE(again.json["project_id"], r.json["project_id"]);
  // Two installs of two assets each make 4. A file made for each reference would give 6, as n1 and
  // n2 would no longer share one.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM files WHERE source = '模板素材'"), "4");
}

TEST_P(MarketTest, PublishingNeverReadsAnotherAccountsFile) {
  Reply other = post("/api/auth/login/sms", {{"phone", kPhone2}, {"code", kSMSCode}});
  ASSERT_EQ(other.status, 200) << other.body;
  // Must happen while the second account is signed in: signing in as the first one below ends
  // that.
  std::string theirs = uploadFile(other.json["token"], "THEIR-SECRET-BYTES", "s.png", "image/png");
  token = signIn();  // one account is signed in at a time
  std::string mine = uploadFile(token, "MY-OWN-BYTES", "m.png", "image/png");
  Json doc = {
      {"nodes", Json::array({{{"content", "file:" + theirs}}, {{"content", "file:" + mine}}})}};
  // The foreign id is tried in both places where a publish takes a file, a node and the cover. The
  // publish still succeeds and leaves the file out of both.
  ASSERT_FALSE(publishDoc("pub-other", doc, {{"cover_file_id", theirs}}).empty())
      << lastPublish.body;

  Json up = uploads();
  ASSERT_EQ(up.size(), 1u) << "the other account's file went up as a cover";
  testkit::TempDir scratch;
  fs::path pkg = scratch / "p.zip";
  // The temporary stream closes at the end of this statement, so the package is complete on disk
  // before UnpackTemplate opens it.
  std::ofstream(pkg, std::ios::binary) << getObject(up[0]["key"]);
  std::vector<std::string> packed;
  // The callback takes the place of a file store: it keeps the bytes of each asset for the
  // comparison below and answers a fixed id.
  auto unpacked = templates::UnpackTemplate(
      pkg,
      [&](const std::string&, const std::string&, const storage::Reader& r) -> Result<std::string> {
        std::string bytes;
        char buf[256];
        // Stops at the end of the asset, when the reader answers 0, or at an error, which would
        // show below as bytes missing from packed.
        for (auto n = r(buf, sizeof buf); n && *n > 0; n = r(buf, sizeof buf))
          bytes.append(buf, *n);
        packed.push_back(bytes);
        return "x";
      });
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_EQ(packed, std::vector<std::string>{"MY-OWN-BYTES"});
  EXPECT_EQ(unpacked->doc["nodes"][0]["content"], "file:" + theirs) << "its reference stays";
  auto regs = standin->requests();
  for (const auto& q : regs) {
    if (q["path"].get<std::string>().ends_with("/template/package")) {
      // One asset for two references: the foreign file is not counted either.
      EXPECT_EQ(ParseJSON(q["body"].get<std::string>()).value_or(Json())["asset_count"], 1);
    }
  }
}

TEST_P(MarketTest, PublishRefusals) {
  saveCanvas(token, "empty", {{"nodes", Json::array()}});
  saveCanvas(token, "full", {{"nodes", Json::array({{{"id", "n"}}})}});
  // An empty error means that only the status is checked. The 400 and 404 cases end in the route's
  // own checks; the 502 cases come out of market.Publish, even the one for a canvas without nodes.
  struct Case {
    std::string label;
    Json body;
    int status;
    std::string error;
    std::function<void()> script;
  } cases[] = {
      {"blank name", {{"canvas_id", "full"}, {"name", "   "}}, 400, "请填写模板名称"},
      {"name of wrong type", {{"canvas_id", "full"}, {"name", 5}}, 400, ""},
      {"unknown canvas", {{"canvas_id", "nope"}, {"name", "n"}}, 404, ""},
      {"bad canvas id", {{"canvas_id", "../x"}, {"name", "n"}}, 404, ""},
      {"no nodes", {{"canvas_id", "empty"}, {"name", "n"}}, 502, "画布上没有节点,不能发布成模板"},
      {"unknown item",
       {{"canvas_id", "full"}, {"name", "n"}, {"item_id", 999}},
       502,
       "找不到这个模板,可能已被删除"},
      {"no upload address",
       {{"canvas_id", "full"}, {"name", "n"}},
       502,
       "HOME 没有返回上传地址",
       [&] {
         // Any item id: the scripted ticket answers before the route looks.
         for (int id = 501; id < 520; ++id)
           standin->script(
               "POST", "/api/v1/market/dev/items/" + std::to_string(id) + "/template/upload-url",
               {{"envelope", {{"code", 0}, {"data", {{"upload_url", ""}}}}}});
       }},
      {"upload refused",
       {{"canvas_id", "full"}, {"name", "n"}},
       502,
       "上传失败(HTTP 500)",
       [&] {
         // Makes the next transfer answer 500, the number the expected text repeats.
         standinCall("POST", "/_seed/market/next-upload", {{"status", 500}});
       }},
      {"submit refused",
       {{"canvas_id", "full"}, {"name", "n"}},
       502,
       "模板已上传,但提交审核失败: 审核队列已满",
       [&] {
         // The id the new item will get is not known here, so the refusal is scripted for the 19
         // ids from 501 to 519. By this step the package is already up, which is why the expected
         // text says so.
         for (int id = 501; id < 520; ++id)
           standin->script("POST", "/api/v1/market/dev/items/" + std::to_string(id) + "/submit",
                           {{"envelope", {{"code", 7}, {"msg", "审核队列已满"}}}});
       }},
  };
  for (const auto& c : cases) {
    // Reset comes before script, so a case starts without the answers scripted for the one before
    // it and keeps its own.
    standin->reset();
    if (c.script) c.script();
    Reply r = post("/api/market/templates/publish", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf(r), c.error) << c.label;
    }
  }
  // Counted once after all cases, including those that fail after the package was built.
  EXPECT_EQ(leftovers().tempPackages, 0u);
}

TEST_P(MarketTest, UpdateSendsTheListedRevisionAndOfflineTakesSignedIDs) {
  saveCanvas(token, "upd", {{"nodes", Json::array({{{"id", "n"}}})}});
  Reply first =
      post("/api/market/templates/publish", {{"canvas_id", "upd"}, {"name", "v1"}}, token);
  ASSERT_EQ(first.status, 200) << first.body;
  int64_t id = first.json["id"];
  // The revision the first publish answered is the one the update has to send back.
  int64_t rev = first.json["revision"];
  Reply second = post("/api/market/templates/publish",
                      {{"canvas_id", "upd"}, {"name", "v2"}, {"item_id", id}}, token);
  ASSERT_EQ(second.status, 200) << second.body;
  // These are the calls to the item's own path, and back() picks the latest. Naming item_id is
  // what turned the second publish into an update.
  auto puts = standin->requests("/api/v1/market/dev/items/" + std::to_string(id));
  ASSERT_FALSE(puts.empty());
  EXPECT_EQ(ParseJSON(puts.back()["body"].get<std::string>()).value_or(Json())["revision"], rev);

  // The number must not be cut off at the x: an id of 12 sent as 12x is refused, not read as 12.
  EXPECT_EQ(
      errorOf(post("/api/market/items/" + std::to_string(id) + "x/offline", Json::object(), token)),
      "模板 id 不对");
  EXPECT_EQ(post("/api/market/items/abc/offline", Json::object(), token).status, 400);
  // %2B decodes to a plus sign, so this sends the same id with a sign in front, and it is
  // accepted.
  Reply off = call("POST", "/api/market/items/%2B" + std::to_string(id) + "/offline", token, "");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.json["status"], 4);
  // 424242 is a well-formed id, so it passes the route's 400 check and the refusal comes from the
  // market as 502.
  Reply gone = post("/api/market/items/424242/offline", Json::object(), token);
  EXPECT_EQ(gone.status, 502);
  EXPECT_EQ(errorOf(gone), "找不到这个模板,可能已被删除");
}

TEST_P(MarketTest, InstallSizeLimitAndHash) {
  // 200 times 1048576, which is 209715200 bytes.
  const size_t cap = size_t{200} << 20;
  std::string exact = packageOfSize(cap);
  // Confirms the overhead arithmetic before the limit is tested with it.
  ASSERT_EQ(exact.size(), cap);
  Leftovers before = leftovers();

  // One byte more than the cap, 209715201, is the smallest size to be refused; exact, installed at
  // the end, is the largest to be accepted.
  std::string over = exact + "!";
  Reply big = install(seedPackage("over", "大", over));
  EXPECT_EQ(big.status, 502);
  EXPECT_EQ(errorOf(big), "模板包超过 200 MB");
  // The hash is checked whatever the size; a small package keeps the test's transfers down.
  Reply wrong = install(seedPackage("wrong", "错", packageOfSize(4096), std::string(64, 'a')));
  // The 64 letters a have the length of a SHA-256 in hex, so the refusal is about the mismatch and
  // not the form.
  EXPECT_EQ(wrong.status, 502);
  EXPECT_EQ(errorOf(wrong), "模板包校验失败,请稍后重试");
  EXPECT_EQ(leftovers(), before);
  EXPECT_EQ(projectCount(), 0u);

  std::string hash = Sha256Hex(exact);
  // The registered hash is in upper case here, so the install passes only if case is ignored in
  // the comparison.
  for (auto& ch : hash) ch = static_cast<char>(std::toupper(ch));
  Reply ok = install(seedPackage("exact", "整", exact, hash));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(projectCount(), 1u);
  // The asset is the only file stored, with the package's size less the zip's own bytes and the
  // document.
  EXPECT_EQ(sql("SELECT size FROM files WHERE source = '模板素材'"),
            std::to_string(cap - packageOverhead()));
}

TEST_P(MarketTest, InstallRefusalsLeaveNothingBehind) {
  // seed runs just before its case's install, puts the item in place and returns its identifier.
  struct Case {
    std::string label;
    std::function<std::string()> seed;  // the identifier to install
    int status;
    std::string error;
  };
  // An item without a usable package and a package refused on inspection give 400. An item or a
  // download that cannot be had gives 502.
  std::vector<Case> cases = {
      {"unknown item", [] { return std::string("no-such"); }, 502, "模板不存在或已下架"},
      {"payload not JSON",
       [&] {
         standinCall("POST", "/_seed/market/items",
                     {{"identifier", "p1"}, {"name", "x"}, {"payload", "{not json"}});
         return std::string("p1");
       },
       400, "这个模板还没有可用的模板包"},
      {"empty package URL",
       [&] {
         standinCall("POST", "/_seed/market/items",
                     {{"identifier", "p2"}, {"name", "x"}, {"payload", "{\"package_url\":\"\"}"}});
         return std::string("p2");
       },
       400, "这个模板还没有可用的模板包"},
      {"file URL",
       [&] {
         // The URL is turned down for its scheme; the expected text says that it is not http(s).
         standinCall("POST", "/_seed/market/items",
                     {{"identifier", "p3"},
                      {"name", "x"},
                      {"payload", "{\"package_url\":\"file:///etc/passwd\"}"}});
         return std::string("p3");
       },
       502, "下载模板失败: 模板包地址不是 http(s)"},
      {"package missing",
       [&] {
         // Seeded without an upload, so the item has a package URL but nothing is stored behind
         // it.
         standinCall("POST", "/_seed/market/items", {{"identifier", "p4"}, {"name", "x"}});
         return std::string("p4");
       },
       502, "下载模板失败(HTTP 404)"},
  };
  for (const auto& h : testkit::RefusedTemplatePackages()) {
    // The list grows with each push, so the ids differ: five cases stand above, which makes the
    // first one hostile-5.
    std::string id = "hostile-" + std::to_string(cases.size());
    // Copied because the lambda runs in the loop further down, when h is out of scope.
    std::string bytes = h.bytes;
    cases.push_back(
        {h.label, [this, id, bytes] { return seedPackage(id, "恶意", bytes); }, 400, h.error});
  }
  Leftovers before = leftovers();
  for (const auto& c : cases) {
    Reply r = install(c.seed());
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body;
    // An expected text ending in ": " is a prefix, and the detail after it is left open. Other
    // texts must match in full.
    if (c.error.ends_with(": ") && c.status == 400) {
      EXPECT_TRUE(errorOf(r).starts_with(c.error)) << c.label << ": " << errorOf(r);
    } else {
      EXPECT_EQ(errorOf(r), c.error) << c.label;
    }
    // Compared after every case against the one snapshot, so a leftover is reported under the case
    // that first made it.
    EXPECT_EQ(leftovers(), before) << c.label;
  }
  EXPECT_EQ(projectCount(), 0u);
}

TEST_P(MarketTest, InstallOddNamesStayInsideTheProjectsFolder) {
  // Two kinds of climbing name in one package: asset 0 has a plain entry but a display name with
  // ../ in it, while asset 1's entry itself climbs out of assets.
  std::string pkg = testkit::BuildZip(
      {{"assets/0.png", "one"},
       {"assets/../x", "climb"},
       {"template.json",
        testkit::TemplateDoc(
            "[{\"ref\":\"asset:0\",\"file\":\"assets/0.png\",\"name\":\"../../up.png\","
            "\"mime\":\"image/png\"},{\"ref\":\"asset:1\",\"file\":\"assets/../x\"}]",
            "[{\"a\":\"asset:0\",\"b\":\"asset:1\"}]")}});
  // A blank name and one of 101 characters both fall back to 模板项目.
  struct Case {
    std::string name, title;
  } cases[] = {
      {"../../escape", "-..-..-escape"}, {"   ", "模板项目"}, {std::string(101, 'n'), "模板项目"}};
  int i = 0;
  for (const auto& c : cases) {
    Reply r = install(seedPackage("odd" + std::to_string(i++), c.name, pkg));
    ASSERT_EQ(r.status, 200) << r.body;
    Json doc = get("/api/canvas/" + r.json["canvas_id"].get<std::string>(), token).json;
    // The climbing asset is left out and its reference becomes empty, but the install as a whole
    // succeeds.
    EXPECT_EQ(doc["nodes"][0]["b"], "");
    std::string fileID = doc["nodes"][0]["a"].get<std::string>().substr(5);
    // Of ../../up.png only the last part is kept.
    EXPECT_EQ(sql("SELECT name FROM files WHERE id = '" + fileID + "'"), "up.png");
    std::string folder = sql("SELECT path FROM projects WHERE id = '" +
                             r.json["project_id"].get<std::string>() + "'");
    // The project must be a direct child of the projects folder; slashes kept from ../../escape
    // would give it another parent.
    EXPECT_EQ(fs::path(folder).parent_path(), projectsDir.path()) << folder;
    if (c.title == "模板项目") {
      EXPECT_EQ(doc["title"], "模板项目");
    }
  }
}

TEST_P(MarketTest, BrowsingPassesQueriesAndPrefixesRelativeMedia) {
  Reply r = get("/api/market/official-templates?category=%20design%20&q=", token);
  ASSERT_EQ(r.status, 200) << r.body;
  auto calls = standin->requests("/api/v1/canvas/official-templates");
  ASSERT_EQ(calls.size(), 1u);
  // category arrives trimmed, the empty q is gone and code=canvas has been added on the way.
  EXPECT_EQ(calls[0]["query"], "category=design&code=canvas");
  ASSERT_EQ(r.json["data"].size(), 2u);
  const Json& poster = r.json["data"][0];
  EXPECT_EQ(poster["image"], standin->base() + "/static/poster.png");
  EXPECT_EQ(poster["video"], standin->base() + "/static/poster.mp4");
  EXPECT_FALSE(poster.contains("internal_note"));
  std::vector<std::string> keys;
  for (auto& [k, v] : poster.items()) keys.push_back(k);
  // The list is not alphabetical, so this fixes the order of the members as well as which ones get
  // through.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "template_key", "title", "category", "scene", "output",
                                      "prompt", "brief", "summary", "image", "video", "ratio"}));
  EXPECT_EQ(r.json["data"][1]["image"], "https://img.example/shop.png");
  Reply all = get("/api/market/official-templates", token);
  EXPECT_EQ(all.json["data"][1]["image"], "//cdn.example/story.png");

  // The bytes are no zip at all, which does not matter here: listing does not open the package.
  seedPackage("listed", "列表", "x");
  // %E5%88%97 is 列, the first character of the name just seeded.
  Reply list = get("/api/market/templates?page=1&size=5&q=%E5%88%97", token);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.contentType, "application/json");
  EXPECT_EQ(list.json["items"].size(), 1u);
  EXPECT_EQ(list.json["size"], 5);
  auto listCalls = standin->requests("/api/v1/market/list");
  ASSERT_EQ(listCalls.size(), 1u);
  // The parameters go out as kind, page, q, size, in alphabetical order and not as requested; the
  // absent category is skipped and code comes last.
  EXPECT_EQ(listCalls[0]["query"], "kind=canvas_template&page=1&q=%E5%88%97&size=5&code=canvas");

  // The body is HTML and not an envelope, so the user gets a text with the status instead of the
  // page.
  standin->script("GET", "/api/v1/market/list", {{"status", 500}, {"body", "<html>"}});
  Reply down = get("/api/market/templates", token);
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(errorOf(down), "HOME 响应异常(HTTP 500)");
}

TEST_P(MarketTest, DeveloperProfileItemsAndApplication) {
  // Two items of different kinds: /me is to keep the canvas template and drop the skill.
  standin->script("GET", "/api/v1/market/dev/items",
                  {{"envelope",
                    {{"code", 0},
                     {"data", Json::array({{{"id", 1}, {"kind", "canvas_template"}, {"name", "a"}},
                                           {{"id", 2}, {"kind", "skill"}, {"name", "b"}}})}}}});
  Json mine = get("/api/market/me", token).json;
  EXPECT_EQ(mine["developer"]["namespace"], "demo-dev");
  ASSERT_EQ(mine["items"].size(), 1u);
  EXPECT_EQ(mine["items"][0]["id"], 1);

  Reply other = post("/api/auth/login/sms", {{"phone", kPhone2}, {"code", kSMSCode}});
  std::string t2 = other.json["token"];
  Reply none = get("/api/market/me", t2);
  EXPECT_EQ(none.body, "{\"developer\":null,\"items\":[]}\n");
  // The one call is the first account's. For an account without a developer profile the items are
  // not asked for.
  EXPECT_EQ(remoteCalls("/api/v1/market/dev/items"), 1u);

  Reply applied = post("/api/market/developer/apply",
                       {{"namespace", " me "}, {"display_name", " 我 "}, {"bio", " hi "}}, t2);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.json["namespace"], "me");
  EXPECT_EQ(applied.json["type"], "personal");
  // An array is valid JSON but not an object, so it is refused with 400.
  EXPECT_EQ(post("/api/market/developer/apply", Json::array(), t2).status, 400);
  // A code other than 0 in the envelope is a failure even with no HTTP error scripted, and its msg
  // is trimmed before it is shown.
  standin->script("POST", "/api/v1/market/dev/apply",
                  {{"envelope", {{"code", 9}, {"msg", " 命名空间已被占用 "}}}});
  Reply taken = post("/api/market/developer/apply", {{"namespace", "x"}}, t2);
  EXPECT_EQ(taken.status, 502);
  EXPECT_EQ(errorOf(taken), "命名空间已被占用");
}

TEST_P(MarketTest, ARefusedAccountTokenEndsTheSignIn) {
  // The stand-in knows no such account token: it answers 401, and the session loses it.
  std::string stale = testkit::AddSession(*svc, "stale-user", "home-token-unknown");
  Reply r = get("/api/market/templates", stale);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(errorOf(r), "HOME 登录已失效,请重新登录");
  // Depends on the call above: that one failed as a remote error with 502, and since it cost the
  // session its token, this one is refused with 401.
  EXPECT_EQ(get("/api/market/official-templates", stale).status, 401);
}

TEST_P(MarketTest, AnInstallWhoseClientLeavesStillFinishes) {
  std::string id = seedPackage("leave", "离开", packageOfSize(4096));
  // The install notice comes last; held back, it outlasts the client's patience.
  standin->script("POST", "/api/v1/market/item/canvas_template/leave/install",
                  {{"delay_ms", 3000}});
  {
    // The block destroys the client and closes its connection before the waiting below begins.
    auto c = svc->client();
    // One second against the scripted delay of 3000 ms, so the client gives up about two seconds
    // before the notice is answered.
    c->set_read_timeout(1, 0);
    auto r = c->Post("/api/market/templates/leave/use", {{"Authorization", "Bearer " + token}}, "",
                     "application/json");
    EXPECT_FALSE(r) << "the client was meant to give up first";
  }
  // The install goes on to its end: the notice is sent, the project and its file stay.
  ASSERT_TRUE(testkit::Eventually([&] {
    // All three must hold in the same poll. The install is still running when the client has gone,
    // so a single check here would race with it.
    return remoteCalls("/api/v1/market/item/canvas_template/leave/install") == 1 &&
           projectCount() == 1 && leftovers().tempPackages == 0;
  }));
  // packageOfSize packs one asset, hence one row.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM files WHERE source = '模板素材'"), "1");
}

// Runs every test once per database driver. The driver's name also ends the test's name, so it may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, MarketTest, ::testing::Values("sqlite", "mysql"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace loomhall::api::testing
