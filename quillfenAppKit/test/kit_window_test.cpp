// The real program under a display with a page of the test's own: an outside agent (the MCP
// TypeScript SDK client) finds it through the app card, lists and calls the page's tools, signs
// it in and brings it to the front; the card lives and goes with the instance that wrote it.
// Then the front end's own bridge: in a page built from its sources, and in the built front end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testkit/page_server.h"
#include "testkit/running_app.h"
#include "testkit/standin.h"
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

// Runs node with args to its end; its standard output, and its standard error (with the exit
// code when it failed).
std::pair<std::string, std::string> RunNode(const std::vector<std::string>& args) {
  auto child = platform::SpawnChild(NODE_BIN, args);
  if (!child) return {"", child.error()};
  std::string out, err;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (auto e = child->events->NextUntil(deadline)) {
    if (auto* l = std::get_if<platform::StdoutLine>(&*e)) out += l->bytes;
    if (auto* l = std::get_if<platform::StderrLine>(&*e)) err += l->bytes + "\n";
    if (auto* t = std::get_if<platform::Terminated>(&*e)) {
      if (t->code != 0) err += "exit code " + std::to_string(t->code.value_or(-1)) + "\n";
      break;
    }
  }
  (void)child->handle->Kill();
  return {out, err};
}

// Runs the agent to its end; its standard output as JSON, and its standard error.
std::pair<json, std::string> RunAgent(const fs::path& card) {
  auto [out, err] = RunNode({KIT_CLIENT_DIR "/agent.mjs", card.string()});
  return {json::parse(out, nullptr, false), err};
}

// The agent's steps (test/client/steps.mjs): each one's outcome, and its standard error.
std::pair<json, std::string> RunSteps(const fs::path& card, const json& steps) {
  auto [out, err] = RunNode({KIT_CLIENT_DIR "/steps.mjs", card.string(), steps.dump()});
  json results = json::parse(out, nullptr, false);
  if (!results.is_object()) return {json(), err};
  return {results["results"], err};
}

// The object inside a tool result's text.
json TextOf(const json& result) {
  if (!result.is_object() || !result.contains("content")) return json();
  return json::parse(result["content"][0]["text"].get<std::string>(), nullptr, false);
}

// The card of the instance pid once it names account, read from file.
json CardNaming(const fs::path& file, long pid, const std::string& account) {
  json card;
  tk::Eventually(
      [&] {
        card = ReadJson(file);
        return card.is_object() && card.value("account", "-") == account &&
               card.value("pid", 0L) == pid;
      },
      90s);
  return card;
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
    unsetenv("CANVAS_HOME_URL");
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
  // Where the card goes without APPDATA: the configuration folder of XDG_CONFIG_HOME.
  fs::path ConfigCardFile() const {
    return tmp.path() / "config" / "Quillfen" / "apps" / "canvas.json";
  }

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

// The front end's own bridge in a page built from its sources, run by the real program without
// APPDATA: the card is in the user's configuration folder, and the agent's calls reach the
// page's tools through the kit, checked against their schemas on the way.
TEST_F(KitWindowTest, TheFrontEndsBridgeAnswersAnOutsideAgentsCalls) {
  ASSERT_TRUE(fs::exists(FRONTEND_DIR "/node_modules/vite"))
      << "install the front end's packages first: npm ci --prefix " FRONTEND_DIR;
  fs::path page = tmp.path() / "bridge-page";
  auto [built, buildLog] = RunNode(
      {FRONTEND_DIR "/tools/build_page.mjs", FRONTEND_DIR "/e2e/harness/kit", page.string()});
  ASSERT_TRUE(fs::exists(page / "index.html")) << built << buildLog;
  tk::WriteFile(page / "config.js", "window.TEST_REPORT = '" + server.url() + "';\n");
  setenv("QUILLFEN_FRONTEND_DIR", page.c_str(), 1);
  unsetenv("APPDATA");

  tk::RunningApp app(QUILLFEN_BIN);
  auto report = server.Report(90s);
  ASSERT_TRUE(report) << "the page did not report:\n" << app.Log();
  SCOPED_TRACE(report->dump(2));
  EXPECT_EQ((*report)["duplicate"], json({{"error", "工具名重复：echo"}}));
  EXPECT_EQ((*report)["register"], json({{"value", nullptr}}));
  EXPECT_EQ((*report)["account"], json({{"value", nullptr}}));

  json card = CardNaming(ConfigCardFile(), app.pid(), "10086");
  ASSERT_TRUE(card.is_object()) << "no card in the configuration folder:\n" << app.Log();
  EXPECT_EQ(Mode(ConfigCardFile()), 0600u);
  EXPECT_EQ(Mode(ConfigCardFile().parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(tmp.path() / "roaming"));

  auto call = [](const std::string& args) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":)" +
           args + "}}";
  };
  json steps = json::array({
      {{"list", true}},
      {{"call", "echo"}, {"arguments", {{"text", "你好，画布"}}}},
      {{"call", "echo"}, {"arguments", json::object()}},
      {{"call", "echo"}, {"arguments", {{"text", "x"}, {"constructor", 1}}}},
      {{"raw", call(R"({"text":"x","__proto__":{"text":"y"}})")}},
      {{"raw", call(R"({"text":5})")}},
      {{"call", "no_canvas"}, {"arguments", json::object()}},
      {{"call", "broken"}, {"arguments", json::object()}},
  });
  auto [r, agentErr] = RunSteps(ConfigCardFile(), steps);
  ASSERT_TRUE(r.is_array() && r.size() == steps.size()) << agentErr << "\n" << app.Log();
  SCOPED_TRACE(r.dump(2));

  // The list as the bridge made it from the definitions: schema and risk annotations.
  std::vector<std::string> names;
  for (const auto& t : r[0]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "no_canvas", "broken"}));
  EXPECT_EQ(r[0][0]["description"], "原样返回参数");
  EXPECT_EQ(r[0][0]["inputSchema"],
            json::parse(R"({"type":"object","additionalProperties":false,"required":["text"],
                            "properties":{"text":{"type":"string"}}})"));
  EXPECT_EQ(r[0][0]["annotations"], json({{"readOnlyHint", true}}));
  EXPECT_EQ(r[0][1]["annotations"], json({{"readOnlyHint", false}, {"destructiveHint", false}}));

  EXPECT_FALSE(r[1].value("isError", false));
  EXPECT_EQ(TextOf(r[1]),
            json({{"summary", "已返回「你好，画布」"}, {"data", {{"text", "你好，画布"}}}}));
  auto refused = [](const json& result, const std::string& code, const std::string& message) {
    EXPECT_EQ(result.value("isError", false), true) << result;
    EXPECT_EQ(TextOf(result), json({{"code", code}, {"message", message}})) << result;
  };
  refused(r[2], "INVALID_ARGUMENT", "缺少 text");
  refused(r[3], "INVALID_ARGUMENT", "不认识的字段 constructor");
  // Sent as JSON text, the member reaches the page as a member, not as a prototype.
  EXPECT_EQ(r[4]["status"], 200);
  refused(r[4]["body"]["result"], "INVALID_ARGUMENT", "不认识的字段 __proto__");
  refused(r[5]["body"]["result"], "INVALID_ARGUMENT", "text 应为 string");
  refused(r[6], "NO_OPEN_CANVAS", "现在没有打开的画布");
  refused(r[7], "APP_ERROR", "处理时出错了");

  Close(app);
  EXPECT_FALSE(fs::exists(ConfigCardFile())) << "exit left our card";
  EXPECT_EQ((app.Log() + agentErr).find(card["secret"].get<std::string>()), std::string::npos);
}

// Counts the replacements of canvas.json in a folder, watched from before the program starts.
class CardWrites {
 public:
  explicit CardWrites(const fs::path& folder) {
    fs::create_directories(folder);
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~CardWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  CardWrites(const CardWrites&) = delete;
  CardWrites& operator=(const CardWrites&) = delete;
  // Waits until the card has been replaced n times in all.
  bool WaitFor(int n, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (count_ < n && fd_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      ssize_t len = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; len > 0 && at < len;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->len && std::string(ev->name) == "canvas.json") ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return count_ >= n;
  }

 private:
  int fd_ = -1;
  int count_ = 0;
};

// The built front end as a new user starts it, APPDATA unset: QuillfenCoding hands over its
// sign-in, the card's account follows the user who is now signed in, and a request for another
// account is asked about in the window, where the user keeps the current one.
TEST_F(KitWindowTest, TheFrontEndTakesTheAgentsSignInAndAsksBeforeSwitching) {
  const char* frontEnd = std::getenv("QF_HOST_FRONTEND");
  if (!frontEnd || !*frontEnd)
    GTEST_SKIP() << "set QF_HOST_FRONTEND to a built front end (frontend/dist)";
  ASSERT_TRUE(fs::exists(fs::path(frontEnd) / "index.html")) << frontEnd;
  tk::Standin standin(STANDIN_BIN);
  setenv("QUILLFEN_FRONTEND_DIR", frontEnd, 1);
  setenv("CANVAS_HOME_URL", standin.base().c_str(), 1);
  unsetenv("LOOMHALL_BASE");
  unsetenv("APPDATA");
  CardWrites writes(ConfigCardFile().parent_path());

  tk::RunningApp app(QUILLFEN_BIN);
  // The setup's card, then the page's first account: the page listens from then on.
  ASSERT_TRUE(writes.WaitFor(2, 90s)) << app.Log();
  ASSERT_EQ(CardNaming(ConfigCardFile(), app.pid(), "").value("account", "-"), "");

  auto signIn = [](const std::string& token, const std::string& account) {
    return json{{"post", "/sign-in"}, {"body", {{"token", token}, {"account", account}}}};
  };
  auto answer = [](const std::string& status) {
    return json{{"status", 200}, {"body", {{"status", status}}}};
  };
  auto [r, agentErr] = RunSteps(ConfigCardFile(), json::array({
                                                      signIn("demo-token-10001", "10001"),
                                                      {{"account", "10001"}},
                                                      {{"list", true}},
                                                      signIn("demo-token-10001", "10001"),
                                                      signIn("demo-token-10002", "10002"),
                                                      signIn("demo-token-10002", "10002"),
                                                  }));
  ASSERT_TRUE(r.is_array() && r.size() == 6) << agentErr << "\n" << app.Log();
  SCOPED_TRACE(r.dump(2));
  EXPECT_EQ(r[0], answer("signed-in"));
  EXPECT_EQ(r[1], "10001") << "the card did not follow the signed-in user";
  EXPECT_TRUE(r[2].is_array()) << "the agent could not talk as the signed-in user";
  EXPECT_EQ(r[3], answer("signed-in"));
  EXPECT_EQ(r[4], answer("pending"));
  EXPECT_EQ(r[5], answer("pending")) << "the question is still open";

  // The window took the focus for its question; Escape keeps the current account, and the
  // next request from that account is declined without asking.
  json declined;
  EXPECT_TRUE(tk::Eventually(
      [&] {
        tk::TypeText("\x1b");
        auto [again, err] =
            RunSteps(ConfigCardFile(), json::array({signIn("demo-token-10002", "10002")}));
        declined = again.is_array() ? again[0] : json(err);
        return declined == answer("declined");
      },
      60s))
      << declined;
  EXPECT_EQ(ReadJson(ConfigCardFile())["account"], "10001");

  Close(app);
  std::string log = app.Log() + agentErr;
  for (const char* secret : {"demo-token-10001", "demo-token-10002"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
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
