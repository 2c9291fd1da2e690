// A running loomhall pointed at the account-service stand-in, with small HTTP helpers.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"
#include "db/db.h"
#include "testkit/standin.h"
#include "testkit/testkit.h"

namespace loomhall::api::testing {

struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
  Json json;  // the parsed body, null when it is not JSON
};

class AccountTest : public ::testing::Test {
 protected:
  static constexpr const char* kPhone1 = "13800000001";
  static constexpr const char* kPassword1 = "demo-pass-1";
  static constexpr const char* kPhone2 = "13800000002";
  static constexpr const char* kSMSCode = "246810";

  static void SetUpTestSuite() { standin = testkit::Standin::Start().release(); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(standin, nullptr);
    standin->reset();
    svc = testkit::Service::Start({.args = {"--home-url", standin->base()}});
    ASSERT_NE(svc, nullptr);
  }

  // `wait` lengthens the wait for the reply, for requests that move hundreds of megabytes.
  Reply call(const std::string& method, const std::string& path, const std::string& token = "",
             const std::optional<std::string>& body = std::nullopt,
             std::optional<std::chrono::milliseconds> wait = std::nullopt) {
    auto c = svc->client();
    if (wait) c->set_read_timeout(*wait);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "GET"      ? c->Get(path, h)
                        : method == "DELETE" ? c->Delete(path, h)
                        : method == "PUT" ? c->Put(path, h, body.value_or(""), "application/json")
                                          : c->Post(path, h, body.value_or(""), "application/json");
    Reply out;
    if (!r) {
      ADD_FAILURE() << method << " " << path << " failed to reach loomhall";
      return out;
    }
    out.status = r->status;
    out.body = r->body;
    out.contentType = r->get_header_value("Content-Type");
    if (auto v = ParseJSON(r->body)) out.json = std::move(*v);
    return out;
  }
  Reply post(const std::string& path, const Json& body, const std::string& token = "") {
    return call("POST", path, token, DumpJSON(body));
  }
  Reply get(const std::string& path, const std::string& token) { return call("GET", path, token); }

  // Signs in with the first demo account's password; the session token.
  std::string signIn() {
    Reply r = post("/api/auth/login/password", {{"phone", kPhone1}, {"password", kPassword1}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.is_object() && r.json.contains("token") ? r.json["token"].get<std::string>() : "";
  }

  static std::string errorOf(const Reply& r) {
    return r.json.is_object() && r.json.contains("error") && r.json["error"].is_string()
               ? r.json["error"].get<std::string>()
               : "<no error member: " + r.body + ">";
  }

  // Runs one statement on loomhall's database; the first column of the first row.
  std::string sql(const std::string& statement) {
    auto database = db::Open(svc->dbDriver(), svc->dbDSN());
    if (!database) {
      ADD_FAILURE() << database.error().message;
      return "";
    }
    auto rows = (*database)->query(Ctx(), statement);
    (*database)->Close();
    if (!rows) {
      ADD_FAILURE() << rows.error().message;
      return "";
    }
    return rows->empty() || rows->front().size() == 0 ? "" : rows->front().text(0);
  }

  size_t remoteCalls(const std::string& path) { return standin->requests(path).size(); }

  // A complete cloud file of the first demo account: its id. `content` or a generated size.
  std::string cloudFile(const std::string& name, const Json& what) {
    Json body = what;
    body["name"] = name;
    auto r = testkit::HttpClient(standin->base())
                 ->Post("/_seed/drive/files", {{"Authorization", "Bearer demo-token-10001"}},
                        DumpJSON(body), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
    auto j = r ? ParseJSON(r->body) : Result<Json>(Fail(Code::Internal, "none"));
    return j && (*j)["data"].is_object() ? (*j)["data"].value("id", "") : "";
  }

  // Runs loomhall again on a copy of its data folder, as after a restart of the app, so nothing
  // it held in memory survives a change made to its database behind its back.
  // A SIGKILL ends it as a crash would; any other signal must let it exit cleanly.
  void restart(int sig = SIGTERM) {
    svc->child().signal(sig);
    int code = svc->child().wait(std::chrono::seconds(10));
    if (sig != SIGKILL) {
      ASSERT_EQ(code, 0);
    }
    auto copy = std::make_unique<testkit::TempDir>();
    std::filesystem::copy(svc->dataDir(), copy->path(), std::filesystem::copy_options::recursive);
    svc = testkit::Service::Start(
        {.args = {"--home-url", standin->base()}, .dataDir = copy->path().string()});
    ASSERT_NE(svc, nullptr);
    restartedDir_ = std::move(copy);
  }

  static testkit::Standin* standin;
  std::unique_ptr<testkit::TempDir> restartedDir_;  // outlives svc: declared before it
  std::unique_ptr<testkit::Service> svc;
};

inline testkit::Standin* AccountTest::standin = nullptr;

}  // namespace loomhall::api::testing
