// The real program under a display: it starts loomhall, serves a test page from its own
// origin, answers the page's commands, and leaves no loomhall behind when its window closes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <httplib.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "lib/secret_store.h"
#include "platform/child_process.h"
#include "testkit/page_server.h"
#include "testkit/testkit.h"
#include "testkit/x11_window.h"

namespace quillfen::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace kit = shell::testing;

// Pids of the running children of parent whose command name is name.
std::vector<int> ChildrenNamed(int parent, const std::string& name) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = kit::ReadFile(entry.path() / "stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      out.push_back(std::stoi(pid));
  }
  return out;
}

// The program as a child of the test, with its output kept for the failure message.
class RunningApp {
 public:
  RunningApp() {
    auto child = platform::SpawnChild(QUILLFEN_BIN, {});
    if (!child) throw std::runtime_error(child.error());
    handle_ = std::move(child->handle);
    events_ = child->events;
    reader_ = std::thread([this] {
      while (auto e = events_->Next()) {
        std::lock_guard lock(mu_);
        if (auto* l = std::get_if<platform::StderrLine>(&*e)) log_ += l->bytes + "\n";
        if (auto* t = std::get_if<platform::Terminated>(&*e)) end_ = *t;
      }
    });
  }
  ~RunningApp() {
    (void)handle_->Kill();
    reader_.join();
  }
  int pid() const { return handle_->Pid(); }
  std::optional<platform::Terminated> WaitEnd(std::chrono::milliseconds limit) {
    kit::Eventually(
        [&] {
          std::lock_guard lock(mu_);
          return end_.has_value();
        },
        limit);
    std::lock_guard lock(mu_);
    return end_;
  }
  std::string Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  std::unique_ptr<platform::ChildHandle> handle_;
  std::shared_ptr<platform::ChildEvents> events_;
  std::thread reader_;
  std::mutex mu_;
  std::string log_;
  std::optional<platform::Terminated> end_;
};

// Takes a picture of the whole display into the build folder.
void Screenshot(const std::string& name) {
  fs::path shot = fs::path(SCREENSHOT_DIR) / name;
  auto import = platform::SpawnChild("/usr/bin/import", {"-window", "root", shot.string()});
  ASSERT_TRUE(import) << "screenshots need imagemagick: " << import.error();
  while (auto e = import->events->Next()) {
    if (auto* t = std::get_if<platform::Terminated>(&*e)) {
      EXPECT_EQ(t->code, 0);
    }
  }
  EXPECT_GT(fs::file_size(shot), 10000u);
  std::cout << "screenshot: " << shot << "\n";
}

// Closing the window ends the program cleanly.
void CloseAndWait(RunningApp& app) {
  ASSERT_TRUE(kit::CloseWindow("QuillfenCanvas", app.pid()));
  auto end = app.WaitEnd(30s);
  ASSERT_TRUE(end) << "the program did not end after its window closed:\n" << app.Log();
  EXPECT_EQ(end->code, 0) << app.Log();
}

class HostTest : public ::testing::Test {
 protected:
  virtual const char* Page() const { return HOST_TESTDATA "/page"; }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    fs::copy(Page(), tmp.path() / "page");
    kit::WriteFile(tmp.path() / "page" / "config.js", "window.TEST_REPORT = 'http://127.0.0.1:" +
                                                          std::to_string(server.port()) + "';\n");
    setenv("QUILLFEN_FRONTEND_DIR", (tmp.path() / "page").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    unsetenv("LOOMHALL_BASE");
  }

  kit::TempDir tmp;
  kit::PageServer server;
};

TEST_F(HostTest, PageReachesLoomhallAndClosingTheWindowEndsIt) {
  RunningApp app;
  auto report = server.Report(90s);
  ASSERT_TRUE(report) << "the page did not report; program output:\n" << app.Log();
  const auto& r = *report;
  SCOPED_TRACE(r.dump(2));

  // The base came from loomhall's readiness line, through server_base.
  ASSERT_TRUE(r.contains("base")) << app.Log();
  EXPECT_TRUE(r["base"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(r["health"]["status"], 200);
  EXPECT_EQ(r["health"]["body"]["ok"], true);
  EXPECT_EQ(r["me"]["status"], 401);
  EXPECT_GE(r["stream"]["chunks"].get<int>(), 2) << "read chunk by chunk";
  std::string pad(600, ' ');
  EXPECT_EQ(r["stream"]["text"], "第一块;" + pad + "第二块;" + pad + "第三块" + pad);
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(r["localStorage"], "已保存");
  EXPECT_EQ(r["imported"], "模块已加载");
  EXPECT_EQ(r["refused"], "命令 plugin:fs|read_dir 不存在");
  EXPECT_EQ(r["unknown"], "命令 no_such_command 不存在");
  // Data folder named by the identifier under the XDG data folder.
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data" / "com.quillfen.canvas"));

  auto loomhall = ChildrenNamed(app.pid(), "loomhall");
  ASSERT_EQ(loomhall.size(), 1u) << app.Log();

  Screenshot("desktop-host.png");
  CloseAndWait(app);
  EXPECT_EQ(::kill(loomhall[0], 0), -1) << "loomhall outlived the program";
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(HostTest, OverrideOutsideLoopbackReachesThePageAsItsFailure) {
  setenv("LOOMHALL_BASE", "http://192.0.2.10:18080", 1);
  RunningApp app;
  auto report = server.Report(90s);
  unsetenv("LOOMHALL_BASE");
  ASSERT_TRUE(report) << app.Log();
  EXPECT_FALSE(report->contains("base"));
  EXPECT_TRUE(
      (*report)["baseError"].get<std::string>().starts_with("LOOMHALL_BASE 只能是本机回环地址"))
      << report->dump();
  EXPECT_TRUE(ChildrenNamed(app.pid(), "loomhall").empty());
  CloseAndWait(app);
}

// The page's own commands in the real window: secrets kept on disk, links handed to the
// system's opener (a stand-in on PATH) and a route without a file answered by the entry page.
class ShellCommandsTest : public HostTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/shell"; }
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
    fs::copy_file(HOST_TESTDATA "/page/style.css", tmp.path() / "page" / "style.css");
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    kit::WriteScript(tmp.path() / "bin" / "xdg-open",
                     "printf '%s\\n' \"$1\" >> '" + opened.string() + "'");
    setenv("PATH", ((tmp.path() / "bin").string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
  }
  std::vector<std::string> Opened() {
    std::vector<std::string> lines;
    std::istringstream in(kit::ReadFile(opened));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::string oldPath;
  fs::path opened = tmp.path() / "opened.txt";
};

TEST_F(ShellCommandsTest, SecretsLinksAndDeepRoutesInTheWindow) {
  RunningApp app;
  auto report = server.Report(90s);
  ASSERT_TRUE(report) << "the page did not report; program output:\n" << app.Log();
  const auto& r = *report;
  SCOPED_TRACE(r.dump(2));

  const auto& s = r["secrets"];
  EXPECT_EQ(s["missing"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["set"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["got"], nlohmann::json({{"value", "tok-会话-1"}}));
  EXPECT_EQ(s["deleted"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["afterDelete"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["badKey"]["error"], "密钥名无效: 只能由 1 到 128 个字母、数字或 ._:- 组成");
  EXPECT_EQ(s["tooLong"]["error"], "密钥值过长: 最多 65536 字节");
  EXPECT_EQ(s["noValue"]["error"], "命令 secret_set 的参数 value 无效: 缺少必需的参数");
  // On disk: one private file that names the kept key but holds no value in the clear.
  fs::path file = tmp.path() / "config" / "QuillfenCanvas" / "secrets.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string onDisk = kit::ReadFile(file);
  EXPECT_NE(onDisk.find("keep.me"), std::string::npos);
  EXPECT_EQ(onDisk.find("canvas.token"), std::string::npos);
  EXPECT_EQ(onDisk.find("sk-"), std::string::npos);

  // The program cancels exactly the new-tab and modifier clicks on web, mail and phone links.
  nlohmann::json prevented = {
      {"blank-https", true}, {"blank-mailto", true},    {"ctrl-http", true},
      {"shift-tel", true},   {"inside-link", true},     {"plain-https", false},
      {"blank-meta", false}, {"blank-alt", false},      {"blank-middle", false},
      {"blank-file", false}, {"blank-relative", false}, {"blank-handled", true},
      {"no-href", false},
  };
  EXPECT_EQ(r["prevented"], prevented);
  std::vector<std::string> want = {"http://example.com/ctrl", "https://example.com/blank",
                                   "https://example.com/inside", "mailto:team@example.com",
                                   "tel:+861012345678"};
  EXPECT_TRUE(kit::Eventually([&] { return Opened().size() >= want.size(); }, 20s));
  EXPECT_EQ(Opened(), want);
  EXPECT_EQ(r["directFile"]["error"],
            "命令 plugin:opener|open_url 未被访问控制列表允许: file:///etc/passwd");

  // The page's policy lets it read blob: and data: addresses.
  EXPECT_EQ(r["connect"]["blob"]["value"], "来自 blob");
  EXPECT_EQ(r["connect"]["data"]["value"], "来自 data");

  // Missing paths: "/other" is served other.html; the deep route the entry page, which then
  // still has the bridge.
  EXPECT_NE(r["other"]["value"].get<std::string>().find("另一页"), std::string::npos);
  EXPECT_EQ(r["deep"]["path"], "/projects/p1/canvas/c1");
  EXPECT_EQ(r["deep"]["entry"], true);
  EXPECT_EQ(r["deep"]["kept"]["value"], "sk-保留的值");
  // The lines come through the program's standard error, which may trail the report.
  const char* lastStep = "前端文件 projects/p1/canvas/c1/index.html 不存在，改用 index.html";
  kit::Eventually([&] { return app.Log().find(lastStep) != std::string::npos; }, 10s);
  std::string log = app.Log();
  for (const char* line :
       {"前端文件 other 不存在，改用 other.html",
        "前端文件 projects/p1/canvas/c1 不存在，改用 projects/p1/canvas/c1.html",
        "前端文件 projects/p1/canvas/c1.html 不存在，改用 projects/p1/canvas/c1/index.html",
        "前端文件 projects/p1/canvas/c1/index.html 不存在，改用 index.html"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  Screenshot("desktop-shell-commands.png");
  CloseAndWait(app);
}

// The account-service stand-in as a child of the test, with its request log.
class Standin {
 public:
  Standin() {
    auto child = platform::SpawnChild(STANDIN_BIN, {"--addr", "127.0.0.1:0"});
    if (!child) throw std::runtime_error(child.error());
    handle_ = std::move(child->handle);
    events_ = child->events;
    while (auto e = events_->Next()) {
      if (auto* l = std::get_if<platform::StdoutLine>(&*e)) {
        constexpr std::string_view kReady = "STANDIN_READY ";
        if (l->bytes.starts_with(kReady)) {
          base_ = l->bytes.substr(kReady.size());
          while (!base_.empty() && std::isspace(static_cast<unsigned char>(base_.back())))
            base_.pop_back();
          break;
        }
      }
      if (std::holds_alternative<platform::Terminated>(*e)) break;
    }
    if (base_.empty()) throw std::runtime_error("the stand-in did not become ready");
    port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
  }
  ~Standin() { (void)handle_->Kill(); }
  const std::string& base() const { return base_; }
  // The requests of path received so far, oldest first.
  nlohmann::json Requests(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/_standin/requests", httplib::Params{{"path", path}}, httplib::Headers{});
    if (!r || r->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(r->body)["requests"];
  }

 private:
  std::unique_ptr<platform::ChildHandle> handle_;
  std::shared_ptr<platform::ChildEvents> events_;
  std::string base_;
  int port_ = 0;
};

// The port process pid listens on over TCP, found through its sockets; 0 when none.
int ListeningPort(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::istringstream table(kit::ReadFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state == "0A" && inodes.contains(inode))
      return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
  }
  return 0;
}

// Waits until the window has shown the same drawn picture for 400 ms: the page has drawn and
// settled (a caret's blink phase is longer). Returns it, or nothing when it never settles.
std::vector<uint32_t> SettledPicture(RunningApp& app, std::chrono::milliseconds limit) {
  std::vector<uint32_t> last;
  auto since = std::chrono::steady_clock::now();
  bool settled = kit::Eventually(
      [&] {
        auto now = kit::WindowPixels("QuillfenCanvas", app.pid());
        // A window of one colour has not drawn its page yet.
        bool drawn = std::adjacent_find(now.begin(), now.end(), std::not_equal_to<>()) != now.end();
        auto at = std::chrono::steady_clock::now();
        if (!drawn || now != last) {
          last = std::move(now);
          since = at;
          return false;
        }
        return at - since >= 400ms;
      },
      limit);
  return settled ? last : std::vector<uint32_t>{};
}

// Share of pixels that differ between two pictures of the same window.
double Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  return static_cast<double>(differ) / static_cast<double>(a.size());
}

// Files under root whose bytes hold needle.
std::vector<std::string> FilesHolding(const fs::path& root, const std::string& needle) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (kit::ReadFile(it->path()).find(needle) != std::string::npos)
      out.push_back(it->path().string());
  }
  return out;
}

// The built web front end in the real window, tried as a new user would: keys only, then a
// restart with the same folders.
class FrontEndTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
    const char* dir = std::getenv("QF_HOST_FRONTEND");
    if (!dir || !*dir) GTEST_SKIP() << "set QF_HOST_FRONTEND to a built front end (frontend/dist)";
    ASSERT_TRUE(fs::exists(fs::path(dir) / "index.html")) << dir;
    setenv("QUILLFEN_FRONTEND_DIR", dir, 1);
    standin = std::make_unique<Standin>();
    // loomhall is the program's child and takes the account service's address from here.
    setenv("CANVAS_HOME_URL", standin->base().c_str(), 1);
  }
  void TearDown() override { unsetenv("CANVAS_HOME_URL"); }

  // Waits for the window and its loomhall; returns loomhall's port.
  int StartedLoomhall(RunningApp& app) {
    EXPECT_TRUE(kit::Eventually([&] { return kit::WindowShown("QuillfenCanvas", app.pid()); }, 60s))
        << app.Log();
    int port = 0;
    EXPECT_TRUE(kit::Eventually(
        [&] {
          auto kids = ChildrenNamed(app.pid(), "loomhall");
          if (kids.size() == 1) port = ListeningPort(kids[0]);
          return port != 0;
        },
        60s))
        << app.Log();
    return port;
  }

  std::optional<std::string> StoredToken() {
    shell::SecretStore store(shell::DefaultSecretFile());
    auto token = store.Get("canvas.token");
    if (!token) ADD_FAILURE() << token.error();
    return token ? *token : std::nullopt;
  }

  static int MeStatus(int port, const std::string& token) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/api/auth/me", httplib::Headers{{"Authorization", "Bearer " + token}});
    return r ? r->status : -1;
  }

  std::unique_ptr<Standin> standin;
  // The program starts twice; the display must not reset in between.
  kit::DisplayHold display;
};

TEST_F(FrontEndTest, SignInByKeysThenRestartStaysSignedInWithoutTokenInWebStorage) {
  const std::string login = "/api/v1/auth/login/password";
  const fs::path secrets = shell::DefaultSecretFile();
  std::vector<uint32_t> signInPage, signedIn;
  {
    RunningApp app;
    ASSERT_NE(StartedLoomhall(app), 0);
    signInPage = SettledPicture(app, 60s);
    ASSERT_FALSE(signInPage.empty()) << "the page never settled:\n" << app.Log();
    Screenshot("desktop-signin.png");

    // No click: the keys land in the phone field only if the page gave it the focus.
    ASSERT_TRUE(kit::FocusWindow("QuillfenCanvas", app.pid()));
    ASSERT_TRUE(kit::TypeText("13800000001\tdemo-pass-1\n"));
    ASSERT_TRUE(kit::Eventually([&] { return standin->Requests(login).size() == 1; }, 30s))
        << "no sign-in reached the account service:\n"
        << app.Log();
    auto body = nlohmann::json::parse(standin->Requests(login)[0]["body"].get<std::string>());
    EXPECT_EQ(body["phone"], "13800000001");
    EXPECT_EQ(body["password"], "demo-pass-1");
    // Only looked at: a store opened here would clear the program's write in progress.
    ASSERT_TRUE(kit::Eventually([&] { return fs::exists(secrets); }, 30s)) << app.Log();

    // The window may rest on a frame drawn between two keys while the page signs in and draws
    // the home page; the signed-in picture is the first settled one that is no longer the form.
    EXPECT_TRUE(kit::Eventually(
        [&] {
          signedIn = SettledPicture(app, 10s);
          return !signedIn.empty() && Difference(signInPage, signedIn) > 0.2;
        },
        60s))
        << "the window still shows the sign-in page";
    ASSERT_FALSE(signedIn.empty()) << app.Log();
    Screenshot("desktop-frontend.png");
    CloseAndWait(app);
  }
  auto token = StoredToken();
  ASSERT_TRUE(token && !token->empty()) << "the session was not kept";

  {
    RunningApp app;
    int port = StartedLoomhall(app);
    ASSERT_NE(port, 0);
    // The layout of the signed-in user, on the same session, without a second sign-in.
    std::vector<uint32_t> again;
    bool same = kit::Eventually(
        [&] {
          again = kit::WindowPixels("QuillfenCanvas", app.pid());
          return Difference(again, signedIn) < 0.05;
        },
        60s);
    Screenshot("desktop-frontend-restarted.png");
    EXPECT_TRUE(same) << "the restarted window never showed the signed-in layout; "
                      << Difference(again, signedIn) << " of it differs\n"
                      << app.Log();
    EXPECT_GT(Difference(again, signInPage), 0.2);
    EXPECT_EQ(standin->Requests(login).size(), 1u);
    EXPECT_EQ(MeStatus(port, *token), 200);
    CloseAndWait(app);
  }
  EXPECT_EQ(StoredToken(), token);

  // Nothing the web view keeps (local storage, IndexedDB, caches) holds the token; its local
  // storage is among what was read, since it holds the token's owner mark.
  EXPECT_FALSE(FilesHolding(tmp.path() / "data", "canvas.token.app").empty());
  for (const char* folder : {"data", "cache"}) {
    ASSERT_TRUE(fs::exists(tmp.path() / folder)) << folder;
    EXPECT_EQ(FilesHolding(tmp.path() / folder, *token), std::vector<std::string>{}) << folder;
  }
}

}  // namespace
}  // namespace quillfen::host
