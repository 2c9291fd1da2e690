// The cloud drive's routes over HTTP against a running loomhall and the stand-in's drive.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/account_fixture_test.h"
#include "base/strings.h"

namespace loomhall::api {
namespace {

using testing::AccountTest;
using testing::Reply;

// On both stores: the drive's routes read and write cloud ids and look files up by content.
class CloudRoutesTest : public AccountTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before standin is used.
    if (HasFatalFailure() || GetParam() != "mysql") return;
    std::string dsn = testkit::FreshMySQLDSN();
    if (dsn.empty()) {
      // An empty DSN with a failure already recorded fails the case; without one there is simply
      // no server, and the case is skipped.
      if (HasFailure()) FAIL() << "no MariaDB server for this case";
      GTEST_SKIP() << "no MariaDB server";
    }
    svc = testkit::Service::Start(
        {.args = {"--home-url", standin->base(), "--db-driver=mysql", "--db-dsn=" + dsn}});
    ASSERT_NE(svc, nullptr);
  }

  // A library file with fresh bytes (the stand-in's drive outlives a test): its id.
  std::string libraryFile(const std::string& token) {
    httplib::MultipartFormDataItems fields = {
        {"file", "cloud bytes " + RandomHex(8), "a.txt", "text/plain"}};
    auto res = svc->client()->Post("/api/files", {{"Authorization", "Bearer " + token}}, fields);
    // ASSERT macros cannot be used in a function that returns a value, so a failed upload is
    // recorded here and the caller gets an empty id.
    EXPECT_TRUE(res && res->status < 300) << (res ? res->body : "no reply");
    auto j = res ? ParseJSON(res->body) : Result<Json>(Fail(Code::Internal, "none"));
    return j && j->is_object() ? j->value("id", "") : "";
  }

  std::string newProject(const std::string& token, bool cloudSync = false) {
    Reply r = post("/api/projects", {{"type", "single"}, {"title", "云盘项目"}}, token);
    EXPECT_EQ(r.status, 201) << r.body;
    std::string id = r.json.is_object() ? r.json.value("id", "") : "";
    // Sync is switched on by a second request once the project exists, since the create request
    // does not carry the setting.
    if (cloudSync) {
      Reply u = call("PUT", "/api/projects/" + id, token, R"({"cloud_sync":true})");
      EXPECT_EQ(u.status, 200) << u.body;
    }
    return id;
  }

  // Regular files under the data folder's storage and project folders.
  size_t storedFiles() {
    size_t n = 0;
    for (const char* sub : {"files", "projects"}) {
      // With an error code the iterator does not throw: a folder that does not exist yet gives an
      // end iterator and counts as zero files.
      std::error_code ec;
      for (std::filesystem::recursive_directory_iterator it(svc->dataDir() / sub, ec), end;
           !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) ++n;
      }
    }
    return n;
  }
};

// The same file is named twice, once with a "file:" prefix and once with spaces around it, and
// both answers carry the bare id. The unknown id gets its own error entry without failing the
// request.
TEST_P(CloudRoutesTest, UploadAnswersOneEntryPerIdAndTransfersOnce) {
  std::string token = signIn();
  std::string id = libraryFile(token);
  ASSERT_FALSE(id.empty());
  Reply r =
      post("/api/cloud/upload", {{"file_ids", {"file:" + id, " " + id + " ", "nope"}}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& res = r.json["results"];
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0]["file_id"], id);
  EXPECT_EQ(res[1]["file_id"], id);
  EXPECT_EQ(res[0]["cloud_id"], res[1]["cloud_id"]);
  EXPECT_EQ(res[2], Json::parse(R"({"file_id":"nope","error":"素材不存在"})"));
  // Three entries cost one ticket and one transfer: the second spelling reuses the first one's
  // cloud id, and the unknown id never reaches the drive.
  EXPECT_EQ(standin->requests("/api/v1/storage/files/upload-url").size(), 1u);
  EXPECT_EQ(standin->fileRequests().size(), 1u);
  EXPECT_EQ(get("/api/files/" + id, token).json["cloud_id"], res[0]["cloud_id"]);

  // The bodies cover a member that is not a list, a list element that is not text, and JSON that
  // is cut off.
  for (const char* bad : {R"({"file_ids":"x"})", R"({"file_ids":[1]})", R"([)"}) {
    Reply b = call("POST", "/api/cloud/upload", token, bad);
    EXPECT_EQ(b.status, 400) << bad;
  }
}

TEST_P(CloudRoutesTest, AQuotaRefusalOfOneFileIs507AndStopsTheRestOtherwise) {
  std::string token = signIn();
  std::string a = libraryFile(token), b = libraryFile(token);
  // A scripted answer serves one request, which is why the refusal is scripted again before the
  // second upload.
  Json refusal = {{"envelope", {{"code", 4007}, {"msg", "空间不足"}, {"data", nullptr}}}};
  standin->script("POST", "/api/v1/storage/files/upload-url", refusal);
  Reply r = post("/api/cloud/upload", {{"file_ids", {a}}}, token);
  ASSERT_EQ(r.status, 507) << r.body;
  EXPECT_EQ(r.json["code"], "storage_quota_exceeded");
  EXPECT_TRUE(r.json["quota_bytes"].is_number_integer());
  EXPECT_TRUE(r.json["used_bytes"].is_number_integer());

  standin->script("POST", "/api/v1/storage/files/upload-url", refusal);
  r = post("/api/cloud/upload", {{"file_ids", {a, b}}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  // Two ids but one result: the refusal of the first file ends the batch, so the second has no
  // entry at all. With several ids the refusal is reported inside a 200 instead of as a 507.
  ASSERT_EQ(r.json["results"].size(), 1u);
  EXPECT_EQ(r.json["results"][0]["error"], "空间不足");
  // Passes when cloud_id is absent and also when it is present but empty.
  EXPECT_FALSE(get("/api/files/" + a, token).json.contains("cloud_id") &&
               !get("/api/files/" + a, token).json["cloud_id"].get<std::string>().empty());
}

TEST_P(CloudRoutesTest, TheDrivesOwnAccountingRefusesAFileThatDoesNotFit) {
  std::string token = signIn();
  std::string id = libraryFile(token);
  // A failed ASSERT in this lambda leaves the lambda only, not the test.
  auto setQuota = [&](int64_t quota, int64_t used) {
    auto r =
        testkit::HttpClient(standin->base())
            ->Post("/_seed/drive/quota",
                   DumpJSON({{"phone", kPhone1}, {"quota_bytes", quota}, {"used_bytes", used}}),
                   "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
  };
  // 10 << 30 is 10737418240 bytes. With used set to quota - 3 there are 3 bytes free, and the
  // "cloud bytes " prefix of the file alone takes 12.
  const int64_t quota = int64_t{10} << 30;
  setQuota(quota, quota - 3);
  Reply r = post("/api/cloud/upload", {{"file_ids", {id}}}, token);
  // Restored before the first ASSERT on the reply, since a failing one would leave the test with
  // the drive still full.
  setQuota(quota, 123456789);  // the demo account's figures, for the tests after this one
  ASSERT_EQ(r.status, 507) << r.body;
  EXPECT_EQ(r.json["code"], "storage_quota_exceeded");
  EXPECT_EQ(r.json["error"], "空间不足");
  EXPECT_EQ(r.json["used_bytes"], quota - 3);
  EXPECT_EQ(r.json["quota_bytes"], quota);
  std::vector<std::string> fields;
  for (const auto& [k, v] : r.json.items()) fields.push_back(k);
  // Compares order as well as names, so the members must come out as they were inserted; sorted by
  // key, "code" would come first.
  EXPECT_EQ(fields, (std::vector<std::string>{"error", "code", "used_bytes", "quota_bytes"}));
  // The refusal arrives with the ticket request, before any bytes are sent.
  EXPECT_EQ(standin->fileRequests().size(), 0u);
}

TEST_P(CloudRoutesTest, ImportAnswersRecordsInOrderAndStopsAtTheFirstFailure) {
  std::string token = signIn();
  std::string project = newProject(token);
  std::string a = cloudFile("a.txt", {{"content", "a " + RandomHex(8)}});
  std::string b = cloudFile("b.txt", {{"content", "b " + RandomHex(8)}});
  // Three entries name two drive files, and every mime is blank so that the type has to be worked
  // out.
  Json files = Json::array({{{"id", a}, {"name", "a.txt"}, {"mime", ""}},
                            {{"id", b}, {"name", "B.PNG"}, {"mime", ""}},
                            {{"id", a}, {"name", "again.txt"}, {"mime", ""}}});
  Reply r = post("/api/cloud/import", {{"project_id", project}, {"files", files}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json.size(), 3u);
  EXPECT_EQ(r.json[0]["cloud_id"], a);
  // The type follows the extension of the name in the request, whatever its case: "B.PNG" gives
  // image/png although the drive calls the file b.txt.
  EXPECT_EQ(r.json[1]["mime"], "image/png");
  // Importing the same cloud file again answers with the record already made, so three entries
  // need only two transfers.
  EXPECT_EQ(r.json[0]["id"], r.json[2]["id"]);
  EXPECT_EQ(r.json[1]["project_id"], project);
  EXPECT_EQ(standin->fileRequests().size(), 2u);

  // The second entry fails: the first stays, the third is never tried.
  std::string c = cloudFile("c.txt", {{"content", "c " + RandomHex(8)}});
  standin->script("GET", "/api/v1/storage/files/nope/download-url",
                  {{"envelope", {{"code", 404}, {"msg", "文件不存在"}, {"data", nullptr}}}});
  Json mixed = Json::array({{{"id", c}, {"name", "c.txt"}},
                            {{"id", "nope"}, {"name", "坏.png"}},
                            {{"id", a}, {"name", "a.txt"}}});
  r = post("/api/cloud/import", {{"files", mixed}}, token);
  ASSERT_EQ(r.status, 502) << r.body;
  // The message names the entry by the name sent in the request, followed by the drive's own
  // message.
  EXPECT_EQ(errorOf(r), "导入「坏.png」失败:文件不存在");
  Reply listed = get("/api/files", token);
  ASSERT_EQ(listed.status, 200);
  bool kept = false;
  // The request as a whole answered 502, yet the first entry's record must still be listed.
  for (const auto& f : listed.json) kept = kept || f["cloud_id"] == c;
  EXPECT_TRUE(kept) << listed.body;
}

TEST_P(CloudRoutesTest, BadImportRequestsAre400AndStoreNothing) {
  std::string token = signIn();
  std::string a = cloudFile("a.txt", {{"content", "a " + RandomHex(8)}});
  // Each want is only the start of the expected message; the first case ends in ": " because the
  // parser's own detail follows it.
  struct Case {
    std::string body, want;
  } cases[] = {
      {"{", "请求体不是合法的 JSON: "},
      {DumpJSON({{"project_id", "no-such"}, {"files", {{{"id", a}, {"name", "a"}}}}}),
       "项目不存在"},
      {R"({"files":{"id":"x"}})", "请求体不是合法的 JSON: files must be a list"},
      {R"({"files":[{"id":1}]})", "请求体不是合法的 JSON: id must be text"},
  };
  for (const auto& c : cases) {
    Reply r = call("POST", "/api/cloud/import", token, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(errorOf(r).rfind(c.want, 0), 0u) << c.body << ": " << r.body;
  }
  EXPECT_EQ(storedFiles(), 0u);
  // The first body names a real drive file under an unknown project, so this also shows that the
  // project is checked before anything is downloaded.
  EXPECT_EQ(standin->fileRequests().size(), 0u);
}

TEST_P(CloudRoutesTest, AnImportPast512MiBStoresNothing) {
  std::string token = signIn();
  // 600 << 20 is 629145600 bytes, above the 536870912 of 512 MiB. Only a size is given, so the
  // test does not have to hold the content itself.
  std::string big = cloudFile("big.bin", {{"generated_size", int64_t{600} << 20}});
  std::string project = newProject(token);
  // Counted after the project is made, so files that come with a new project are not taken for
  // leftovers of the import.
  size_t before = storedFiles();
  Reply r =
      post("/api/cloud/import",
           {{"project_id", project}, {"files", {{{"id", big}, {"name", "大文件.bin"}}}}}, token);
  ASSERT_EQ(r.status, 502) << r.body;
  EXPECT_EQ(errorOf(r), "导入「大文件.bin」失败:素材过大");
  EXPECT_EQ(storedFiles(), before);
  // No record may remain either, not just no bytes on disk.
  EXPECT_EQ(get("/api/files?project_id=" + project, token).json, Json::array());
}

TEST_P(CloudRoutesTest, ListingPassesFiltersInKeyOrderAndMarksTheProjectsCopies) {
  std::string token = signIn();
  std::string tag = RandomHex(6);
  std::string project = newProject(token);
  std::string a = cloudFile(tag + ".txt", {{"content", "l " + RandomHex(8)}});
  // The import gives the project a local copy, which the listing below has to find and mark.
  ASSERT_EQ(post("/api/cloud/import",
                 {{"project_id", project}, {"files", {{{"id", a}, {"name", "l.txt"}}}}}, token)
                .status,
            200);
  // The query holds an app with spaces around it and an empty kind: the first must be trimmed and
  // the second dropped on the way to the drive.
  Reply r =
      get("/api/cloud/files?q=" + tag + "&page_size=5&app=%20canvas%20&kind=&project_id=" + project,
          token);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json["items"].size(), 1u);
  EXPECT_EQ(r.json["items"][0]["in_library"], true);
  EXPECT_TRUE(r.json["items"][0]["local_file_id"].is_string());
  auto sent = standin->requests("/api/v1/storage/files");
  ASSERT_FALSE(sent.empty());
  // The keys reach the drive sorted, page_size before q, unlike in the request. The match stops at
  // the "&" after q, so whatever follows is not pinned down.
  EXPECT_EQ(
      sent.back()["query"].get<std::string>().rfind("app=canvas&page_size=5&q=" + tag + "&", 0),
      0u);

  // Without a project_id there is no project to compare with, so items carry no mark.
  r = get("/api/cloud/files?q=" + tag, token);
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.json["items"][0].contains("in_library"));

  // The drive's own 500 must not be passed through: its failures reach the client as 502.
  standin->script("GET", "/api/v1/storage/files", {{"status", 500}, {"body", "down"}});
  EXPECT_EQ(get("/api/cloud/files", token).status, 502);
}

TEST_P(CloudRoutesTest, DownloadLinkAndDelete) {
  std::string token = signIn();
  std::string a = cloudFile("d.txt", {{"content", "d " + RandomHex(8)}});
  Reply link = get("/api/cloud/files/" + a + "/url", token);
  ASSERT_EQ(link.status, 200) << link.body;
  EXPECT_EQ(link.json["url"].get<std::string>().rfind(standin->filesBase() + "/transfer/", 0), 0u);
  // An id the drive does not hold gives a 502 as well, not a 404.
  EXPECT_EQ(get("/api/cloud/files/cf-0/url", token).status, 502);

  std::string synced = newProject(token, true);
  Reply imported =
      post("/api/cloud/import",
           {{"project_id", synced}, {"files", {{{"id", a}, {"name", "d.txt"}}}}}, token);
  ASSERT_EQ(imported.status, 200) << imported.body;
  std::string local = imported.json[0]["id"];
  Reply gone = call("DELETE", "/api/cloud/files/" + a, token);
  EXPECT_EQ(gone.status, 204) << gone.body;
  EXPECT_EQ(gone.body, "");
  // The local copy no longer names the deleted file; its synced project may already have
  // uploaded it again under a new id.
  EXPECT_NE(get("/api/files/" + local, token).json.value("cloud_id", ""), a);
  // Deleting twice shows that the first call really reached the drive, which now answers that the
  // file is gone.
  Reply again = call("DELETE", "/api/cloud/files/" + a, token);
  EXPECT_EQ(again.status, 502);
  EXPECT_EQ(errorOf(again), "文件不存在");
}

// The parameter is used as the case name, so results read "sqlite" or "mysql" instead of an index.
INSTANTIATE_TEST_SUITE_P(Backends, CloudRoutesTest, ::testing::Values("sqlite", "mysql"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace loomhall::api
