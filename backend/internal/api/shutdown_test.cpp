// A stop of loomhall while requests still wait on a remote transfer, over HTTP against a
// running loomhall and the stand-in's drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>

#include "api/account_fixture_test.h"
#include "base/strings.h"
#include "testkit/raw_http.h"

namespace loomhall::api {
namespace {

using namespace std::chrono_literals;
using testing::AccountTest;

class ShutdownTest : public AccountTest {
 protected:
  // A library file with fresh bytes (the stand-in's drive outlives a test): its id.
  std::string libraryFile(const std::string& token) {
    httplib::MultipartFormDataItems fields = {
        {"file", "stop bytes " + RandomHex(8), "a.txt", "text/plain"}};
    auto res = svc->client()->Post("/api/files", {{"Authorization", "Bearer " + token}}, fields);
    EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no reply");
    auto j = res ? ParseJSON(res->body) : Result<Json>(Fail(Code::Internal, "none"));
    return j && j->is_object() ? j->value("id", "") : "";
  }

  // Names of the regular files in the data folder's storage and project folders.
  std::vector<std::string> storedFiles() {
    std::vector<std::string> names;
    for (const char* sub : {"files", "projects"}) {
      std::error_code ec;
      for (std::filesystem::recursive_directory_iterator it(svc->dataDir() / sub, ec), end;
           !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) names.push_back(it->path().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ShutdownTest, AStopEndsATransferInFlightAndLeavesNothingHalfWritten) {
  struct Case {
    std::string name;
    // Sets the stall up: the route's path, its body and the transfer path it stalls on.
    std::function<std::tuple<std::string, std::string, std::string>(const std::string& token)>
        arrange;
  } cases[] = {
      {"import",
       [&](const std::string&) {
         httplib::Client drive(standin->base());
         auto seeded = drive.Post(
             "/_seed/drive/files", {{"Authorization", "Bearer demo-token-10001"}},
             DumpJSON({{"name", "a.txt"}, {"content", "a " + RandomHex(8)}}), "application/json");
         EXPECT_TRUE(seeded && seeded->status == 200);
         std::string id =
             seeded ? ParseJSON(seeded->body).value_or(Json())["data"].value("id", std::string())
                    : "";
         return std::make_tuple("/api/cloud/import",
                                DumpJSON({{"files", {{{"id", id}, {"name", "a.txt"}}}}}),
                                "/transfer/" + id);
       }},
      {"upload",
       [&](const std::string& token) {
         // The drive numbers its files: the next upload gets the id after this one's.
         std::string probe = libraryFile(token);
         auto up = post("/api/cloud/upload", {{"file_ids", {probe}}}, token);
         std::string probeID = up.json["results"][0].value("cloud_id", "");
         EXPECT_TRUE(probeID.starts_with("cf-")) << up.body;
         std::string next = "cf-" + std::to_string(std::stoll("0" + probeID.substr(3)) + 1);
         return std::make_tuple("/api/cloud/upload", DumpJSON({{"file_ids", {libraryFile(token)}}}),
                                "/transfer/" + next);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!svc) {
      svc = testkit::Service::Start({.args = {"--home-url", standin->base()}});
      ASSERT_NE(svc, nullptr);
    }
    std::string token = signIn();
    auto [path, body, stalled] = c.arrange(token);
    std::string cloudIDs = sql("SELECT group_concat(id || '=' || cloud_id) FROM files");
    // Far longer than the stop's grace.
    standin->scriptFiles(c.name == "import" ? "GET" : "PUT", stalled, {{"delay_ms", 120000}});
    const auto before = storedFiles();

    int fd = testkit::ConnectLoopback(svc->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testkit::SendAll(
        fd, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body));
    for (int i = 0; i < 1500 && standin->fileRequests(stalled).empty(); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(standin->fileRequests(stalled).empty()) << "the transfer never began";

    svc->child().signal(SIGTERM);
    // The stopped request still answers before the service ends; one left running would be
    // cut off by the exit with no reply.
    auto reply = testkit::ReadReply(fd, 60s);
    ::close(fd);
    EXPECT_TRUE(reply) << "no reply before the service ended";
    EXPECT_EQ(svc->child().wait(60s), 0) << svc->child().stderrText();
    EXPECT_EQ(storedFiles(), before);
    EXPECT_EQ(sql("SELECT group_concat(id || '=' || cloud_id) FROM files"), cloudIDs);
    svc.reset();
  }
}

}  // namespace
}  // namespace loomhall::api
