// The background upload of cloud-sync projects, over HTTP against a running loomhall and the
// stand-in's drive.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "api/account_fixture_test.h"
#include "base/strings.h"

namespace loomhall::api {
namespace {

using testing::AccountTest;
using testing::Reply;
using namespace std::chrono_literals;

constexpr const char* kTicketPath = "/api/v1/storage/files/upload-url";

class CloudSyncTest : public AccountTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mysql" && testkit::TestMySQLDSN().empty())
      GTEST_SKIP() << "no MariaDB for this run";
    ASSERT_NE(standin, nullptr);
    standin->reset();
    svc =
        testkit::Service::Start({.args = {"--home-url", standin->base()}, .dbDriver = GetParam()});
    ASSERT_NE(svc, nullptr);
    token = signIn();
  }

  // A project in a folder of the test's own (it outlives restarts of loomhall).
  std::string newProject() {
    Reply r = post("/api/projects",
                   {{"type", "single"}, {"title", "Sync"}, {"parent_dir", folders.path().string()}},
                   token);
    EXPECT_LT(r.status, 300) << r.body;
    return r.json.is_object() ? r.json.value("id", "") : "";
  }

  // A file with fresh bytes (the stand-in's drive outlives a test): its id.
  std::string addFile(const std::string& projectID) {
    httplib::MultipartFormDataItems fields = {
        {"file", "sync bytes " + RandomHex(8), "a.txt", "text/plain"}};
    if (!projectID.empty()) fields.push_back({"project_id", projectID, "", ""});
    auto res = svc->client()->Post("/api/files", {{"Authorization", "Bearer " + token}}, fields);
    EXPECT_TRUE(res && res->status < 300) << (res ? res->body : "no reply");
    auto j = res ? ParseJSON(res->body) : Result<Json>(Fail(Code::Internal, "none"));
    return j && j->is_object() ? j->value("id", "") : "";
  }

  void setCloudSync(const std::string& projectID, bool on) {
    Reply r = call("PUT", "/api/projects/" + projectID, token, DumpJSON({{"cloud_sync", on}}));
    EXPECT_EQ(r.status, 200) << r.body;
  }

  std::string cloudIDOf(const std::string& fileID) {
    Reply r = get("/api/files/" + fileID, token);
    return r.json.is_object() ? r.json.value("cloud_id", "") : "";
  }

  // The project view once `done` holds for it; a view that never gets there fails the test.
  Json awaitProject(const std::string& projectID, const std::function<bool(const Json&)>& done) {
    Json view;
    EXPECT_TRUE(testkit::Eventually([&] {
      view = get("/api/projects/" + projectID, token).json;
      return view.is_object() && done(view);
    })) << "project never settled: "
        << view.dump();
    return view;
  }
  static bool synced(const Json& view, int n) {
    return view.value("cloud_synced", -1) == n && !view.contains("cloud_error");
  }

  // Blocks until `requests` (one of the stand-in's logs) holds at least `n` entries.
  void awaitRequests(const std::function<Json()>& requests, size_t n) {
    ASSERT_TRUE(testkit::Eventually([&] { return requests().size() >= n; }))
        << requests().size() << " requests";
  }

  testkit::TempDir folders;
  std::string token;
};

TEST_P(CloudSyncTest, AFailedPassKeepsItsErrorAndLeavesLaterFilesUntilTheNextPassSucceeds) {
  std::string p = newProject();
  std::string a = addFile(p), b = addFile(p), c = addFile(p);
  // The first ticket is answered as usual, the second refused.
  standin->script("POST", kTicketPath, Json::object());
  standin->script("POST", kTicketPath,
                  {{"envelope", {{"code", 5001}, {"msg", "云盘维护中"}, {"data", nullptr}}}});
  setCloudSync(p, true);
  Json view = awaitProject(p, [](const Json& v) { return v.contains("cloud_error"); });
  EXPECT_EQ(view["cloud_error"], "云盘维护中");
  EXPECT_EQ(view["cloud_synced"], 1);
  EXPECT_FALSE(cloudIDOf(a).empty());
  EXPECT_EQ(cloudIDOf(b), "");
  EXPECT_EQ(cloudIDOf(c), "");
  EXPECT_EQ(remoteCalls(kTicketPath), 2u) << "the third file was asked for after the failure";

  // Switching it on again starts the next pass, which clears the error.
  setCloudSync(p, false);
  setCloudSync(p, true);
  awaitProject(p, [](const Json& v) { return synced(v, 3); });
  EXPECT_FALSE(cloudIDOf(b).empty());
  EXPECT_FALSE(cloudIDOf(c).empty());
  EXPECT_EQ(remoteCalls(kTicketPath), 4u);
}

TEST_P(CloudSyncTest, FilesAddedDuringAPassAreUploadedOnceWithNoFurtherTrigger) {
  std::string p = newProject();
  addFile(p);
  // The first ticket takes long enough for three more files to arrive meanwhile; each of them
  // asks for another pass.
  standin->script("POST", kTicketPath, {{"delay_ms", 1500}});
  setCloudSync(p, true);
  awaitRequests([&] { return standin->requests(kTicketPath); }, 1);
  std::vector<std::string> later = {addFile(p), addFile(p), addFile(p)};
  awaitProject(p, [](const Json& v) { return synced(v, 4); });
  for (const auto& id : later) EXPECT_FALSE(cloudIDOf(id).empty()) << id;
  // One task at a time: each file was asked for and sent exactly once.
  EXPECT_EQ(remoteCalls(kTicketPath), 4u);
  EXPECT_EQ(standin->fileRequests().size(), 4u);
}

TEST_P(CloudSyncTest, SigningOutEndsThePassBeforeTheNextFile) {
  std::string p = newProject();
  addFile(p);
  std::string second = addFile(p);
  standin->script("POST", kTicketPath, {{"delay_ms", 1000}});
  setCloudSync(p, true);
  awaitRequests([&] { return standin->requests(kTicketPath); }, 1);
  EXPECT_EQ(post("/api/auth/logout", Json::object(), token).status, 204);
  token = signIn();
  Json view = awaitProject(p, [](const Json& v) { return v.contains("cloud_error"); });
  EXPECT_EQ(view["cloud_error"], "登录已失效,请重新登录");
  EXPECT_EQ(cloudIDOf(second), "");
  EXPECT_EQ(remoteCalls(kTicketPath), 1u);
}

// A file added under a new sign-in while the old sign-in's pass still runs: that pass ends for
// the old sign-in, yet the new sign-in's request for a pass must not go with it.
TEST_P(CloudSyncTest, AFileAddedAfterSigningInAgainDuringAPassIsUploaded) {
  std::string p = newProject();
  addFile(p);
  addFile(p);
  standin->script("POST", kTicketPath, {{"delay_ms", 1500}});
  setCloudSync(p, true);
  awaitRequests([&] { return standin->requests(kTicketPath); }, 1);
  EXPECT_EQ(post("/api/auth/logout", Json::object(), token).status, 204);
  token = signIn();
  std::string late = addFile(p);
  awaitProject(p, [](const Json& v) { return synced(v, 3); });
  EXPECT_FALSE(cloudIDOf(late).empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, CloudSyncTest, ::testing::Values("sqlite", "mysql"));

// A stop cuts off a stalled transfer within the shutdown grace; the next start takes the
// project up again by itself. The restart copies an SQLite data folder, so SQLite only.
class CloudSyncRestartTest : public CloudSyncTest {};

TEST_P(CloudSyncRestartTest, AStopAbortsAStalledTransferAndTheNextStartUploadsTheFile) {
  // The drive numbers its files: the next two tickets follow this one's id.
  std::string probe = addFile("");
  Reply up = post("/api/cloud/upload", {{"file_ids", {probe}}}, token);
  ASSERT_EQ(up.status, 200) << up.body;
  std::string probeID = up.json["results"][0].value("cloud_id", "");
  ASSERT_TRUE(probeID.starts_with("cf-")) << probeID;
  std::string stalled = "/transfer/cf-" + std::to_string(std::stoll(probeID.substr(3)) + 1);

  std::string p = newProject();
  std::string a = addFile(p), b = addFile(p);
  standin->scriptFiles("PUT", stalled, {{"delay_ms", 60000}});
  setCloudSync(p, true);
  awaitRequests([&] { return standin->fileRequests(stalled); }, 1);
  // Exits cleanly within the helper's 10 s, far short of the stall.
  restart(SIGTERM);
  awaitProject(p, [](const Json& v) { return synced(v, 2); });
  EXPECT_FALSE(cloudIDOf(a).empty());
  EXPECT_FALSE(cloudIDOf(b).empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, CloudSyncRestartTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace loomhall::api
