// The real program under a display: it starts loomhall, serves a test page from its own
// origin, answers the page's commands, and leaves no loomhall behind when its window closes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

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

// The built web front end in the real window, when QF_HOST_FRONTEND names its folder.
TEST_F(HostTest, FrontEndFolderOpensInTheWindow) {
  const char* dir = std::getenv("QF_HOST_FRONTEND");
  if (!dir || !*dir) GTEST_SKIP() << "set QF_HOST_FRONTEND to a built front end (frontend/dist)";
  ASSERT_TRUE(fs::exists(fs::path(dir) / "index.html")) << dir;
  setenv("QUILLFEN_FRONTEND_DIR", dir, 1);
  RunningApp app;
  ASSERT_TRUE(kit::Eventually([&] { return kit::WindowShown("QuillfenCanvas", app.pid()); }, 60s))
      << app.Log();
  ASSERT_TRUE(
      kit::Eventually([&] { return ChildrenNamed(app.pid(), "loomhall").size() == 1; }, 60s))
      << app.Log();
  // Time for the page to ask for the base and draw; what it shows is in the picture.
  std::this_thread::sleep_for(5s);
  Screenshot("desktop-frontend.png");
  CloseAndWait(app);
}

}  // namespace
}  // namespace quillfen::host
