// The service as its parent sees it: a child process, its readiness line, its exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "testkit/testkit.h"

namespace {

using namespace std::chrono_literals;
using testkit::Child;
using testkit::Service;
using testkit::TempDir;

std::set<std::string> sqliteTables(const std::filesystem::path& db) {
  std::set<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "SELECT name FROM sqlite_master WHERE type IN ('table','index') ORDER BY name",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

TEST(Startup, OneReadinessLineWithTheBoundPortAndHealth) {
  auto svc = Service::Start();
  ASSERT_TRUE(svc);
  EXPECT_NE(svc->port(), 0);
  EXPECT_EQ(svc->base(), "http://127.0.0.1:" + std::to_string(svc->port()));
  EXPECT_EQ(svc->child().stdoutText(), "LOOMHALL_READY " + svc->base() + "\n");

  auto res = svc->client()->Get("/api/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res->body, R"({"db":"sqlite","home_url":"https://home.quillfen.com","ok":true})"
                       "\n");

  auto tables = sqliteTables(svc->dataDir() / "canvas.db");
  for (const char* t :
       {"sessions", "projects", "canvas", "canvas_versions", "files", "app_kv", "generations",
        "generation_cards", "workflow_runs", "idx_canvas_version", "idx_files_sha256"}) {
    EXPECT_TRUE(tables.count(t)) << t;
  }
  auto log = std::ifstream(svc->dataDir() / "logs" / "server.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("level=INFO msg=\"loomhall started\" addr=" + svc->base()), std::string::npos)
      << text;
}

TEST(Startup, SecondStartLeavesSchemaUnchanged) {
  TempDir data;
  std::set<std::string> first;
  {
    auto svc = Service::Start({.dataDir = data.path().string()});
    ASSERT_TRUE(svc);
    first = sqliteTables(data.path() / "canvas.db");
  }
  auto svc = Service::Start({.dataDir = data.path().string()});
  ASSERT_TRUE(svc);
  EXPECT_EQ(sqliteTables(data.path() / "canvas.db"), first);
}

TEST(Startup, SignalStopsWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto svc = Service::Start();
    ASSERT_TRUE(svc);
    svc->child().signal(sig);
    EXPECT_EQ(svc->child().wait(testkit::Patience()), 0) << sig;
  }
}

TEST(Startup, ParentEndStopsTheService) {
  // A stand-in parent that lives until we kill it.
  auto parent = Child::Spawn("sleep", {"60"});
  ASSERT_TRUE(parent);
  auto svc = Service::Start({.args = {"--parent-pid", std::to_string(parent->pid())}});
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->child().wait(500ms, /*killAfter=*/false), -1) << "stopped while the parent lives";
  parent->signal(SIGKILL);
  parent->wait(testkit::Patience());
  EXPECT_EQ(svc->child().wait(testkit::Patience()), 0);
}

TEST(Startup, ParentEndingDuringStartStopsTheService) {
  TempDir data;
  const auto db = data.path() / "canvas.db";
  // A write lock on the database holds the service in its start-up (the busy wait of the
  // open) until the parent has gone; the DSN lengthens that wait past any the test needs.
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(lock, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
      SQLITE_OK);
  const std::string dsn = db.string() +
                          "?_pragma=busy_timeout(600000)&_pragma=journal_mode(WAL)&_pragma="
                          "foreign_keys(1)";
  // The parent starts the service with its own id, prints the service's id and waits.
  const auto out = data.path() / "out.txt";
  auto parent = Child::Spawn("sh", {"-c",
                                    "HOME=\"$1/home\" \"$0\" --addr 127.0.0.1:0 --data-dir \"$1\" "
                                    "--db-dsn \"$2\" --parent-pid $$ >\"$1/out.txt\" 2>&1 & "
                                    "echo $!; exec sleep 60",
                                    LOOMHALL_BIN, data.path().string(), dsn});
  ASSERT_TRUE(parent);
  auto line = parent->waitForLine("", testkit::Patience());
  ASSERT_TRUE(line);
  const pid_t service = static_cast<pid_t>(std::stol(*line));
  // Holding the database open, it is past reading its parent and waits for the lock.
  const auto canonical = std::filesystem::canonical(db);
  auto holdsDatabase = [&] {
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(service) + "/fd", ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec) == canonical) return true;
    }
    return false;
  };
  EXPECT_TRUE(testkit::Eventually(holdsDatabase)) << "the service never opened its database";
  parent->signal(SIGKILL);
  parent->wait(testkit::Patience());
  ASSERT_EQ(sqlite3_exec(lock, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(lock);

  bool ended = testkit::ProcessEnded(service);
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  if (!ended) ::kill(service, SIGKILL);
  EXPECT_NE(text.find("LOOMHALL_READY "), std::string::npos)
      << "the start did not get through: " << text;
  EXPECT_TRUE(ended) << "still running without its parent";
}

TEST(Startup, AParentIdThatNamesNoProcessStopsTheService) {
  // A child that has already been reaped, an id above any the system hands out, and one that
  // no process id can hold: each parent has ended before the watch could begin.
  auto gone = Child::Spawn("true", {});
  ASSERT_TRUE(gone);
  ASSERT_EQ(gone->wait(30s), 0);
  for (const std::string& pid :
       {std::to_string(gone->pid()), std::string("2147483000"), std::string("99999999999")}) {
    auto svc = Service::Start({.args = {"--parent-pid", pid}});
    ASSERT_TRUE(svc) << pid;
    EXPECT_EQ(svc->child().wait(60s), 0) << pid;
  }
}

TEST(Startup, AParentThatEndsRightAfterStartingTheServiceStopsIt) {
  TempDir data;
  // The parent starts the service with its own id and ends at once, before the service has
  // even read who its parent is.
  auto parent = Child::Spawn("sh", {"-c",
                                    "HOME=\"$1/home\" \"$0\" --addr 127.0.0.1:0 --data-dir \"$1\" "
                                    "--parent-pid $$ >\"$1/out.txt\" 2>&1 & echo $!",
                                    LOOMHALL_BIN, data.path().string()});
  ASSERT_TRUE(parent);
  auto line = parent->waitForLine("", 30s);
  ASSERT_TRUE(line);
  const pid_t service = static_cast<pid_t>(std::stol(*line));
  // Reaped here, so its id names no process from now on.
  ASSERT_EQ(parent->wait(30s), 0);

  bool ended = testkit::ProcessEnded(service, 120s);
  if (!ended) ::kill(service, SIGKILL);
  std::ifstream f(data.path() / "out.txt");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_TRUE(ended) << "still running without its parent: " << text;
}

TEST(Startup, ConfigWritesCutShortAreSweptAndTheConfigStays) {
  TempDir data;
  const std::string config = "{\n  \"projects_dir\": \"" + (data.path() / "p").string() +
                             "\",\n  \"db\": {\n    \"driver\": \"\",\n    \"dsn\": \"\"\n  }\n}";
  auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(data.path() / name) << text;
  };
  put("config.json", config);
  put("config.json.tmp-Ab3xZ9", "{\"projects_dir\": \"/half");
  put("config.json.tmp-000000", "");
  // Names the config write never makes stay.
  put("config.json.tmp-ab", "x");
  put("config.json.bak", "x");
  put("notes.txt.tmp-Ab3xZ9", "x");
  std::filesystem::create_directory(data.path() / "config.json.tmp-Dir123");

  auto svc = Service::Start({.dataDir = data.path().string()});
  ASSERT_TRUE(svc);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(data.path())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("config.json") || name.starts_with("notes")) left.insert(name);
  }
  EXPECT_EQ(left, (std::set<std::string>{"config.json", "config.json.bak", "config.json.tmp-ab",
                                         "config.json.tmp-Dir123", "notes.txt.tmp-Ab3xZ9"}));
  std::ifstream f(data.path() / "config.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), config);
}

TEST(Startup, FailuresEndWithOneLineAndStatusOne) {
  TempDir data;
  std::ofstream(data.path() / "blocker") << "x";
  TempDir badConfig;
  std::ofstream(badConfig.path() / "config.json") << "{oops";
  // Hold a port so the service cannot bind it.
  auto holder = Service::Start();
  ASSERT_TRUE(holder);
  std::string busy = "127.0.0.1:" + std::to_string(holder->port());

  struct Case {
    std::vector<std::string> args;
    std::string line;  // expected start of the stderr line
  } cases[] = {
      {{"--data-dir", data.path().string(), "--db-driver", "oracle"},
       "loomhall: 不支持的数据库驱动: \"oracle\"(可选 sqlite | mysql)"},
      {{"--data-dir", data.path().string(), "--db-driver", "mysql"},
       "loomhall: db.driver=mysql 时必须配置 db.dsn"},
      {{"--data-dir", badConfig.path().string()}, "loomhall: 读取 config.json 失败: "},
      {{"--data-dir", (data.path() / "blocker" / "x").string()}, "loomhall: 创建数据目录失败: "},
      {{"--data-dir", data.path().string(), "--addr", busy}, "loomhall: 监听 " + busy + " 失败: "},
      {{"--data-dir", data.path().string(), "--db-driver", "sqlite", "--db-dsn",
        (data.path() / "blocker" / "db").string()},
       "loomhall: 打开数据库失败: "},
      {{"--data-dir", data.path().string(), "--db-driver", "mysql", "--db-dsn",
        "u:p@tcp(127.0.0.1:)/x"},
       "loomhall: 打开数据库失败: "},
      {{"--data-dir", data.path().string(), "--db-driver", "mysql", "--db-dsn",
        "u:p@tcp(127.0.0.1:abc)/x"},
       "loomhall: 打开数据库失败: "},
      {{"--nope"}, "loomhall: flag provided but not defined: -nope"},
      {{"-help"}, "loomhall: flag: help requested"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"HOME", (data.path() / "home").string()}};
    auto child = Child::Spawn(LOOMHALL_BIN, c.args, env);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(testkit::Patience()), 1) << c.line;
    EXPECT_EQ(child->stdoutText(), "") << c.line;
    std::string err = child->stderrText();
    auto lastLine = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_TRUE(lastLine.starts_with(c.line)) << "got: " << err;
  }
}

}  // namespace

// The sign-in check, with sessions written straight into the service's database.
#include "db/db.h"
#include "store/store.h"

namespace {

class SignInCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    svc = Service::Start();
    ASSERT_TRUE(svc);
    // The session's account token is protected with the key of the service's user.
    ::setenv("HOME", (svc->dataDir() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    auto opened = loomhall::db::Open("sqlite", (svc->dataDir() / "canvas.db").string());
    ASSERT_TRUE(opened) << opened.error().message;
    database = std::move(*opened);
    repo = std::make_unique<loomhall::store::Store>(*database);
  }
  void addSession(const std::string& token, const std::string& homeToken,
                  const std::string& appCode) {
    loomhall::content::Session s;
    s.token = token;
    s.homeToken = homeToken;
    s.homeAppCode = appCode;
    s.userID = "u1";
    s.name = "Ann";
    s.phone = "13800000000";
    ASSERT_TRUE(repo->ReplaceSession(loomhall::Ctx(), s));
  }
  httplib::Result get(const std::string& path, const std::string& auth) {
    httplib::Headers h;
    if (!auth.empty()) h.emplace("Authorization", auth);
    return svc->client()->Get(path, h);
  }

  std::unique_ptr<Service> svc;
  std::unique_ptr<loomhall::db::Database> database;
  std::unique_ptr<loomhall::store::Store> repo;
};

// Any signed-in route will do; the check runs before the handler.
constexpr const char* kSignedIn = "/api/settings";

TEST_F(SignInCheck, TokenForms) {
  addSession("tok-1", "home-1", "canvas");
  struct Case {
    std::string auth;
    int status;
    std::string body;  // expected body for 401s
  } cases[] = {
      {"", 401, R"({"error":"未登录"})"},
      {"   ", 401, R"({"error":"未登录"})"},
      {"bearer tok-1", 401, R"({"error":"登录已失效,请重新登录"})"},
      {"Bearer nope", 401, R"({"error":"登录已失效,请重新登录"})"},
  };
  for (const auto& c : cases) {
    auto res = get(kSignedIn, c.auth);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.auth;
    EXPECT_EQ(res->body, c.body) << c.auth;  // no line end after the object
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
  for (std::string auth : {"Bearer tok-1", "tok-1", "  tok-1 "}) {
    auto res = get(kSignedIn, auth);
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 401) << auth;
  }
}

TEST_F(SignInCheck, ForeignAppCodeSessionIsDeleted) {
  addSession("tok-2", "home-2", "other-app");
  auto first = get(kSignedIn, "Bearer tok-2");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 401);
  EXPECT_FALSE(repo->GetSession(loomhall::Ctx(), "tok-2"));
  auto second = get(kSignedIn, "Bearer tok-2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 401);
}

// A session whose account token the account service ended (cleared by invalidateHomeToken).
TEST_F(SignInCheck, InvalidatedAccountTokenKeepsTheRow) {
  addSession("tok-3", "", "canvas");
  auto res = get(kSignedIn, "Bearer tok-3");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, R"({"error":"登录已失效,请重新登录"})");
  EXPECT_TRUE(repo->GetSession(loomhall::Ctx(), "tok-3"));
}

TEST_F(SignInCheck, PublicRoutesNeedNoSignIn) {
  auto res = get("/api/health", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
