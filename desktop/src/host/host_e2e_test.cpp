// The real program under a display: it starts loomhall, serves a test page from its own
// origin, answers the page's commands, and leaves no loomhall behind when its window closes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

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

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    fs::copy(HOST_TESTDATA "/page", tmp.path() / "page");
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

  fs::path shot = fs::path(SCREENSHOT_DIR) / "desktop-host.png";
  auto import = platform::SpawnChild("/usr/bin/import", {"-window", "root", shot.string()});
  ASSERT_TRUE(import) << "screenshots need imagemagick: " << import.error();
  while (auto e = import->events->Next()) {
    if (auto* t = std::get_if<platform::Terminated>(&*e)) {
      EXPECT_EQ(t->code, 0);
    }
  }
  EXPECT_GT(fs::file_size(shot), 10000u);
  std::cout << "screenshot: " << shot << "\n";

  ASSERT_TRUE(kit::CloseWindow("QuillfenCanvas", app.pid()));
  auto end = app.WaitEnd(30s);
  ASSERT_TRUE(end) << "the program did not end after its window closed:\n" << app.Log();
  EXPECT_EQ(end->code, 0) << app.Log();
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
  ASSERT_TRUE(kit::CloseWindow("QuillfenCanvas", app.pid()));
  auto end = app.WaitEnd(30s);
  ASSERT_TRUE(end) << app.Log();
  EXPECT_EQ(end->code, 0) << app.Log();
}

}  // namespace
}  // namespace quillfen::host
