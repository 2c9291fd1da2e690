// The real program under a display with a page of the test's own: an outside agent (the MCP
// TypeScript SDK client) finds it through the app card, lists and calls the page's tools, signs
// it in and brings it to the front; the card lives and goes with the instance that wrote it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testkit/page_server.h"
#include "testkit/running_app.h"
#include "testkit/testkit.h"
#include "testkit/x11_window.h"

namespace quillfen::kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
namespace tk = shell::testing;

unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

json ReadJson(const fs::path& p) {
  return json::parse(tk::ReadFile(p), nullptr, false);
}

// Runs the agent to its end; its standard output as JSON, and its standard error.
std::pair<json, std::string> RunAgent(const fs::path& card) {
  auto child = platform::SpawnChild(NODE_BIN, {KIT_CLIENT_DIR "/agent.mjs", card.string()});
  if (!child) return {json(), child.error()};
  std::string out, err;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (auto e = child->events->NextUntil(deadline)) {
    if (auto* l = std::get_if<platform::StdoutLine>(&*e)) out += l->bytes;
    if (auto* l = std::get_if<platform::StderrLine>(&*e)) err += l->bytes + "\n";
    if (std::holds_alternative<platform::Terminated>(*e)) break;
  }
  (void)child->handle->Kill();
  return {json::parse(out, nullptr, false), err};
}

class KitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(fs::exists(KIT_CLIENT_DIR "/node_modules/@modelcontextprotocol/sdk"))
        << "install the agent client first: npm ci --prefix " KIT_CLIENT_DIR;
    fs::copy(KIT_PAGE_DIR, tmp.path() / "page");
    tk::WriteFile(tmp.path() / "page" / "config.js",
                  "window.TEST_REPORT = '" + server.url() + "';\n");
    setenv("QUILLFEN_FRONTEND_DIR", (tmp.path() / "page").c_str(), 1);
    setenv("APPDATA", (tmp.path() / "roaming").c_str(), 1);
    // A base of our own: no loomhall is started, so the kit's is the only listening socket.
    setenv("LOOMHALL_BASE", "http://127.0.0.1:9", 1);
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LOOMHALL_BASE");
    unsetenv("APPDATA");
  }

  // The card once it names the page's account.
  json CardOf(tk::RunningApp& app) {
    json card;
    bool named = tk::Eventually([&] {
      card = ReadJson(CardFile());
      return card.is_object() && card.value("account", "") == "10086" &&
             card.value("pid", 0) == app.pid();
    });
    EXPECT_TRUE(named) << "no card of this instance named the account:\n" << app.Log();
    return card;
  }
  void Close(tk::RunningApp& app) {
    ASSERT_TRUE(tk::CloseWindow("QuillfenCanvas", app.pid()));
    auto end = app.WaitEnd(tk::Patience());
    ASSERT_TRUE(end) << app.Log();
    EXPECT_EQ(end->code, 0) << app.Log();
  }
  fs::path CardFile() const { return tmp.path() / "roaming" / "Quillfen" / "apps" / "canvas.json"; }

  tk::TempDir tmp;
  tk::PageServer server;
  // The program starts more than once; the display must not reset in between.
  tk::DisplayHold display;
};

TEST_F(KitWindowTest, AnOutsideAgentDrivesThePageThroughTheCard) {
  const std::string token = "tok-" + std::to_string(::getpid()) + "-sign-in-secret";
  setenv("KIT_SIGN_IN_TOKEN", token.c_str(), 1);
  tk::RunningApp app(QUILLFEN_BIN);
  auto first = server.Report(90s);
  ASSERT_TRUE(first) << "the page did not report:\n" << app.Log();
  SCOPED_TRACE(first->dump(2));
  EXPECT_EQ((*first)["register"], json({{"value", nullptr}}));
  EXPECT_EQ((*first)["account"], json({{"value", nullptr}}));
  EXPECT_EQ((*first)["unknownReply"], json({{"value", nullptr}}));
  EXPECT_EQ((*first)["negativeId"]["error"],
            "命令 plugin:quillfen-kit|reply 的参数 id 无效: 应为非负整数");
  EXPECT_EQ((*first)["noResult"]["error"],
            "命令 plugin:quillfen-kit|reply 的参数 result 无效: 缺少必需的参数");
  EXPECT_EQ((*first)["toolsNotList"]["error"],
            "命令 plugin:quillfen-kit|register 的参数 tools 无效: 应为列表");
  EXPECT_EQ((*first)["unknownCommand"]["error"], "命令 plugin:quillfen-kit|ping 不存在");

  json card = CardOf(app);
  ASSERT_TRUE(card.is_object());
  EXPECT_EQ(Mode(CardFile()), 0600u);
  EXPECT_EQ(Mode(CardFile().parent_path()), 0700u);
  EXPECT_EQ(card["app"], "canvas");
  EXPECT_EQ(card["name"], "Quillfen Canvas");
  EXPECT_EQ(card["capabilityVersion"], 3);
  EXPECT_EQ(card["version"], "0.2.21");
  auto sockets = tk::ListeningSockets(app.pid());
  ASSERT_EQ(sockets.size(), 1u) << app.Log();
  EXPECT_EQ(sockets[0].address, "127.0.0.1");
  EXPECT_EQ(card["endpoint"], "http://127.0.0.1:" + std::to_string(sockets[0].port));

  auto [agent, agentErr] = RunAgent(CardFile());
  ASSERT_TRUE(agent.is_object()) << agentErr << "\n" << app.Log();
  SCOPED_TRACE(agent.dump(2));
  EXPECT_EQ(agent["server"], json({{"name", "quillfen-kit"}, {"version", "1.1.0"}}));

  // The tools exactly as the page registered them.
  std::vector<std::string> names;
  for (const auto& t : agent["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "slow", "reload"}));
  EXPECT_EQ(agent["tools"][0]["description"], "原样返回参数");
  EXPECT_EQ(agent["tools"][0]["inputSchema"],
            json::parse(R"({"type":"object","properties":{"text":{"type":"string"}}})"));
  EXPECT_EQ(agent["tools"][2]["annotations"],
            json::parse(R"({"readOnlyHint":false,"destructiveHint":false})"));

  EXPECT_EQ(json::parse(agent["echo"]["content"][0]["text"].get<std::string>()),
            json::parse(R"({"summary":"已返回","data":{"text":"你好，画布"}})"));
  json order = json::array();
  for (int n = 0; n < 30; ++n) order.push_back(n);
  EXPECT_EQ(agent["slow"], order) << "each slow call's answer reached its own caller";

  // The reload ended the pending call at once with the kit's own answer, not the time-out.
  EXPECT_EQ(agent["reload"]["isError"], true);
  EXPECT_EQ(json::parse(agent["reload"]["content"][0]["text"].get<std::string>()),
            json({{"code", "APP_NOT_READY"},
                  {"message", "应用界面刚才没有响应，可能正在刷新，请再试一次。"}}));
  EXPECT_EQ(agent["toolsAfterReload"], json({"echo", "slow", "reload"}));
  auto second = server.Report(30s);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["loads"], 2);

  EXPECT_EQ(agent["signIn"], json({{"status", 200}, {"body", {{"status", "signed-in"}}}}));
  EXPECT_EQ(agent["signInOther"],
            json({{"status", 200}, {"body", {{"status", "failed"}, {"message", "账号不对"}}}}));
  EXPECT_EQ(agent["focus"], json({{"status", 204}, {"body", nullptr}}));

  // The handshake as the SDK made it: initialize answered, the notification accepted without a
  // body, the event stream it then asks for refused.
  auto exchange = [&](const std::string& method, const std::string& rpc) {
    for (const auto& e : agent["exchanges"]) {
      if (e["method"] == method && e.value("rpc", "") == rpc) return e["status"].get<int>();
    }
    return 0;
  };
  EXPECT_EQ(exchange("POST", "initialize"), 200);
  EXPECT_EQ(exchange("POST", "notifications/initialized"), 202);
  EXPECT_EQ(exchange("GET", ""), 405);

  Close(app);
  EXPECT_FALSE(fs::exists(CardFile())) << "exit left our card";
  std::string log = app.Log() + agentErr;
  EXPECT_EQ(log.find(card["secret"].get<std::string>()), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  unsetenv("KIT_SIGN_IN_TOKEN");
}

TEST_F(KitWindowTest, EachStartHasANewSecretAndExitLeavesAnotherInstancesCard) {
  std::string firstSecret;
  {
    tk::RunningApp app(QUILLFEN_BIN);
    ASSERT_TRUE(server.Report(90s)) << app.Log();
    firstSecret = CardOf(app)["secret"];
    Close(app);
    EXPECT_FALSE(fs::exists(CardFile()));
  }
  {
    tk::RunningApp app(QUILLFEN_BIN);
    ASSERT_TRUE(server.Report(90s)) << app.Log();
    json card = CardOf(app);
    EXPECT_EQ(card["secret"].get<std::string>().size(), 64u);
    EXPECT_NE(card["secret"], firstSecret);
    // Another instance started since and wrote its own card.
    card["secret"] = std::string(64, '0');
    card["pid"] = 1;
    tk::WriteFile(CardFile(), card.dump());
    Close(app);
    EXPECT_EQ(ReadJson(CardFile())["secret"], std::string(64, '0'));
  }
}

}  // namespace
}  // namespace quillfen::kit
