/*
 * Tests the chat request against real files in a temporary folder, with clock, environment and
 * program start replaced. FakeWorld holds the replaced state and System() hands it out as a
 * ChatSystem. Time passes only inside the fake sleep, so the tests check exact durations without
 * waiting.
 */
#include "coding/coding_chat.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace quillfen::coding {
namespace {

namespace fs = std::filesystem;
namespace kit = shell::testing;
using namespace std::chrono_literals;

// A clock that moves only when the request sleeps; a stand-in QuillfenCoding may take the
// request at a chosen moment.
struct FakeWorld {
  kit::TempDir tmp;
  // Uses tmp, so it must stay declared after it: members are initialised in declaration order.
  std::map<std::string, std::string> env{{"APPDATA", (tmp.path() / "roaming").string()}};
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds elapsed{0};
  // Empty means that nobody takes the request, which leads to the launch path.
  std::optional<std::chrono::milliseconds> takenAt;
  std::vector<std::string> started;
  std::expected<void, std::string> startResult;
  kit::LineLog log;
  int looks = 0;

  fs::path Request() const {
    return tmp.path() / "roaming" / "Quillfen" / "requests" / "coding.json";
  }

  // The functions capture this, so the world must outlive the returned system and stay where it
  // is. Later changes to env, takenAt or startResult still take effect.
  ChatSystem System() {
    ChatSystem s;
    s.getEnv = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    s.now = [this] { return now + elapsed; };
    s.sleep = [this](std::chrono::milliseconds d) {
      elapsed += d;
      ++looks;
      // The removal happens within the sleep because the code under test looks right after it.
      // With takenAt at 300 ms and steps of 100 ms, the third sleep removes the file.
      if (takenAt && elapsed >= *takenAt) fs::remove(Request());
    };
    s.unixMillis = [] { return uint64_t{1700000000123}; };
    s.start = [this](const std::string& program) {
      started.push_back(program);
      return startResult;
    };
    s.writeStderr = log.Writer();
    s.pid = 4242;
    return s;
  }
  void Install(const char* var) {
    // Each variable gets a folder named after itself, so the path of the started program shows
    // which variable was used.
    env[var] = (tmp.path() / var).string();
    kit::WriteScript(tmp.path() / var / "QuillfenCoding" / "QuillfenCoding", "exit 0");
  }
};

TEST(CodingChat, RequestIsTheCompactChatRecord) {
  FakeWorld w;
  // The requests folder does not exist yet, so this also covers its creation.
  auto path = WriteCodingRequest(w.Request().parent_path(), 4242, 1700000000123);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, w.Request());
  EXPECT_EQ(kit::ReadFile(*path), R"({"action":"chat","app":"canvas","at":1700000000123})");
  EXPECT_FALSE(fs::exists(w.Request().parent_path() / ".coding.json.4242.1700000000123.tmp"));
}

TEST(CodingChat, RunningCodingTakesTheRequest) {
  FakeWorld w;
  w.takenAt = 300ms;
  // The program is installed so that an empty started list proves no launch was tried. Without it
  // the list would be empty in any case.
  w.Install("LOCALAPPDATA");
  ASSERT_TRUE(DeliverChatRequest(w.System()));
  EXPECT_EQ(w.elapsed, 300ms);
  EXPECT_TRUE(w.started.empty());
}

TEST(CodingChat, NothingInstalledWithdrawsTheRequestAfterTheTimeLimit) {
  FakeWorld w;
  auto r = DeliverChatRequest(w.System());
  EXPECT_EQ(r, std::unexpected(std::string("没有找到 QuillfenCoding，请先安装。")));
  // Looks every 100 ms; the one begun just before the deadline still sleeps and looks.
  EXPECT_EQ(w.looks, 20);
  EXPECT_EQ(w.elapsed, 2000ms);
  EXPECT_EQ(w.log.Lines(),
            std::vector<std::string>{"[coding] launch failed: QuillfenCoding not found"});
  EXPECT_FALSE(fs::exists(w.Request()));
}

TEST(CodingChat, TheFirstInstalledLocationIsStartedAndItsFailureIsFinal) {
  struct Case {
    std::vector<const char*> installed;
    std::expected<void, std::string> start;
    std::string wantStarted;  // under which variable
    bool ok;
  };
  // In order: the first location wins when both hold the program, the second serves when the first
  // is missing, and a failed start does not move on to the second.
  const Case cases[] = {
      {{"LOCALAPPDATA", "ProgramFiles"}, {}, "LOCALAPPDATA", true},
      {{"ProgramFiles"}, {}, "ProgramFiles", true},
      {{"LOCALAPPDATA", "ProgramFiles"},
       std::unexpected(std::string("Permission denied")),
       "LOCALAPPDATA",
       false},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    for (auto var : c.installed) w.Install(var);
    w.startResult = c.start;
    auto r = DeliverChatRequest(w.System());
    ASSERT_EQ(w.started.size(), 1u);
    EXPECT_EQ(w.started[0],
              (w.tmp.path() / c.wantStarted / "QuillfenCoding" / "QuillfenCoding").string());
    EXPECT_EQ(r.has_value(), c.ok);
    // A started QuillfenCoding finds the request; a failed start withdraws it.
    EXPECT_EQ(fs::exists(w.Request()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(w.log.Lines(),
                std::vector<std::string>{"[coding] launch failed: Permission denied"});
    }
  }
}

TEST(CodingChat, NoSharedFolderOrNoWayToWrite) {
  FakeWorld w;
  w.env.erase("APPDATA");
  EXPECT_EQ(DeliverChatRequest(w.System()), std::unexpected(std::string("无法确定请求目录")));
  w.env["APPDATA"] = "";
  EXPECT_EQ(DeliverChatRequest(w.System()), std::unexpected(std::string("无法确定请求目录")));
  FakeWorld blocked;
  // A plain file where the folder should be makes creating the folder fail. No looks afterwards
  // shows that the error returns before any waiting.
  kit::WriteFile(blocked.tmp.path() / "roaming" / "Quillfen" / "requests", "a file");
  auto r = DeliverChatRequest(blocked.System());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入对话请求失败: ")) << r.error();
  EXPECT_EQ(blocked.looks, 0);
}

}  // namespace
}  // namespace quillfen::coding
