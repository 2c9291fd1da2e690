/*
 * Drives an App through the steps its host takes (Build, Setup, Invoke, OnExit) and checks the
 * answers that page calls get. The fixture starts from the real process system but replaces the
 * environment and folders, so the backend is either a script written by the test or an address
 * given in LOOMHALL_BASE. The Invoke helper turns the reply callback into a future, which lets a
 * test check that a call is still waiting, wait for it or compare its answer.
 */
#include "lib/app.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

using namespace std::chrono_literals;

struct AppFixture {
  testing::TempDir dir;
  std::map<std::string, std::string> env;

  // The functions capture the fixture's pointer, so it must outlive the App; each test declares f
  // before app, which destroys app first.
  SidecarSystem System() {
    SidecarSystem s = SidecarSystem::Real();
    // A name missing from env reads as unset, so variables of the machine running the tests do not
    // leak in.
    s.getEnv = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    s.userDataDir = [this]() -> std::expected<std::string, std::string> {
      return (dir.path() / "data").string();
    };
    s.executableDir = [this]() -> std::expected<std::string, std::string> {
      return dir.path().string();
    };
    s.writeStderr = nullptr;
    return s;
  }
};

std::future<Answer> Invoke(App& app, std::string_view cmd, CallOrigin origin) {
  // Held by a shared pointer because handlers may copy the reply, while a promise can only be
  // moved. A second reply would make set_value throw.
  auto promise = std::make_shared<std::promise<Answer>>();
  app.Invoke(cmd, nlohmann::json(), origin,
             [promise](Answer a) { promise->set_value(std::move(a)); });
  return promise->get_future();
}

const CallOrigin kMain{"main", "app://localhost/index.html"};

TEST(App, ServerBaseAnswersThroughTheDispatcher) {
  AppFixture f;
  f.env["LOOMHALL_BASE"] = "http://127.0.0.1:18080/";
  App app(f.System());
  app.Build(*BuildAppContext({}, f.dir.path().string()));
  auto early = Invoke(app, "server_base", kMain);  // before the setup step: waits
  // The timeout shows that the call is held back, not refused, until Setup supplies the address;
  // the answer then comes without the trailing slash of the variable.
  EXPECT_EQ(early.wait_for(50ms), std::future_status::timeout);
  app.Setup();
  EXPECT_EQ(early.get(), nlohmann::json("http://127.0.0.1:18080"));
  EXPECT_EQ(
      Invoke(app, "server_base", {"main", "https://example.com/"}).get(),
      std::unexpected(std::string(
          "命令 server_base 未被访问控制列表允许(页面 https://example.com 不是本程序的内容)")));
  // A build without an update server (and no test origin set) says so.
  EXPECT_EQ(Invoke(app, "check_update", kMain).get(),
            std::unexpected(std::string("未配置更新服务器地址")));
  EXPECT_EQ(Invoke(app, "no_such_command", kMain).get(),
            std::unexpected(std::string("命令 no_such_command 不存在")));
}

TEST(App, ServerBaseWaitsOnlyAsLongAsConfigured) {
  AppFixture f;
  // The script stays alive without reporting an address, so it is the 100 ms limit that ends the
  // call.
  testing::WriteScript(f.dir.path() / "loomhall", "exec sleep 30");
  App app(f.System(), ShellTimeouts{.serverBaseWait = 100ms});
  app.Build(*BuildAppContext({}, f.dir.path().string()));
  app.Setup();
  EXPECT_EQ(Invoke(app, "server_base", kMain).get(),
            std::unexpected(std::string("等待本机后端启动超时")));
}

TEST(App, ExitKillsLoomhallAndEndsWaitingCalls) {
  AppFixture f;
  // exec keeps the process id, so the number written by the shell is also that of the sleep that
  // has to be killed.
  testing::WriteScript(f.dir.path() / "loomhall",
                       "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 30");
  App app(f.System());
  app.Build(*BuildAppContext({}, f.dir.path().string()));
  app.Setup();
  auto waiting = Invoke(app, "server_base", kMain);  // loomhall never gets ready
  int pid = 0;
  // The script writes its file some time after Setup returns; atoi gives 0 for empty text, so the
  // polling goes on until a number is there.
  ASSERT_TRUE(testing::Eventually([&] {
    pid = std::atoi(testing::ReadFile(f.dir.path() / "pid").c_str());
    return pid > 0;
  }));
  ASSERT_EQ(::kill(pid, 0), 0);
  app.OnExit();
  // Signal 0 only tests whether the process exists. A killed child that has not been reaped still
  // counts as existing, so -1 also shows that OnExit collected it.
  EXPECT_EQ(::kill(pid, 0), -1);
  // A zero wait proves that the pending call was answered before OnExit returned.
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::ready);
  // Calls after exit get an answer too, never a hang.
  EXPECT_FALSE(Invoke(app, "server_base", kMain).get());
}

// Windows whose full-screen state the test sets.
class FakeWindows : public HostWindows {
 public:
  bool fullscreen = false;
  std::expected<dock::WindowGeometry, std::string> Geometry(std::string_view) override {
    return dock::WindowGeometry{};
  }
  std::expected<bool, std::string> IsFullscreen(std::string_view) override { return fullscreen; }
};

TEST(App, AnswersTheVersionAndWhetherTheCallingWindowIsInFullScreen) {
  AppFixture f;
  App app(f.System());
  app.Build(*BuildAppContext({}, f.dir.path().string()));
  EXPECT_EQ(Invoke(app, "plugin:app|version", kMain).get(), nlohmann::ordered_json("0.2.21"));
  // Before the host's windows exist.
  EXPECT_EQ(Invoke(app, "plugin:window|is_fullscreen", kMain).get(),
            std::unexpected(std::string("窗口不可用")));
  FakeWindows windows;
  app.SetHostWindows(&windows);
  EXPECT_EQ(Invoke(app, "plugin:window|is_fullscreen", kMain).get(), nlohmann::ordered_json(false));
  windows.fullscreen = true;
  EXPECT_EQ(Invoke(app, "plugin:window|is_fullscreen", kMain).get(), nlohmann::ordered_json(true));
  // windows is destroyed before app, so the pointer is cleared while it is still valid.
  app.SetHostWindows(nullptr);
}

}  // namespace
}  // namespace quillfen::shell
