/*
 * Runs OpenUrl and the open_url command against small shell scripts that act as the system's
 * handler. The scripts append the arguments they get to seen.txt and the fixture counts the
 * starts, so a test can tell both what reached a handler and whether one ran at all. Later tests
 * replace the fixture's scripts with the platform's own PATH lookup, and then send calls through
 * the dispatcher with its access rules.
 */
#include "lib/opener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "config/app_config.h"
#include "lib/app.h"
#include "platform/opener.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-in handlers as real child programs: each writes its arguments, one a line, to a file.
class OpenerTest : public ::testing::Test {
 protected:
  // Writes a new numbered script for each call: the argument recorder first, then body, which sets
  // the exit code or the delay. The starter it returns refers to this fixture and must not outlive
  // it.
  UrlHandlerStarter Handler(const std::string& body) {
    fs::path script = tmp.path() / ("handler" + std::to_string(++scripts));
    testing::WriteScript(script, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + seen.string() +
                                     "'; done\n" + body);
    return [this, script](const std::string& url) {
      // Counted before the spawn, so an attempt that fails to start would show up too.
      ++starts;
      return platform::SpawnChild(script.string(), {url});
    };
  }

  testing::TempDir tmp;
  // Built from tmp, so it has to stay declared after it.
  fs::path seen = tmp.path() / "seen.txt";
  int scripts = 0;
  int starts = 0;
};

TEST_F(OpenerTest, HandsTheAddressOverAsOneArgument) {
  // Quotes, blanks and substitutions reach the handler as they are: no shell in between.
  std::string url =
      "https://example.com/a b?q=$(touch " + (tmp.path() / "pwned").string() + ")&x='y';`id`";
  // A shell between the two would split the address at the blank and run the touch, which would
  // create the file checked for below.
  EXPECT_TRUE(OpenUrl(Handler("exit 0"), url, 5s));
  EXPECT_EQ(testing::ReadFile(seen), url + "\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
}

TEST_F(OpenerTest, ReportsWhatTheHandlerSaid) {
  // The second row prints two lines to stderr and only the last is reported. In the fourth, $$ is
  // the script's own process, so it ends by signal 9 and has no exit code.
  struct Case {
    std::string body;
    std::chrono::milliseconds wait;
    std::string want;  // "" : opened
  } cases[] = {
      {"exit 0", 5s, ""},
      {"echo 'no method available' >&2; echo 'for this address' >&2; exit 3", 5s,
       "打开链接失败: 退出码 3: for this address"},
      {"exit 4", 5s, "打开链接失败: 退出码 4"},
      {"kill -9 $$", 5s, "打开链接失败: 被信号 9 结束"},
      // Still running when the wait is over: it is showing the address.
      {"sleep 5", 200ms, ""},
  };
  for (const auto& c : cases) {
    auto got = OpenUrl(Handler(c.body), "https://example.com/", c.wait);
    if (c.want.empty()) {
      // The message operands are evaluated only when the check fails, so error() is not called on
      // a success.
      EXPECT_TRUE(got) << c.body << ": " << got.error();
    } else {
      EXPECT_EQ(got, std::unexpected(c.want)) << c.body;
    }
  }
}

TEST_F(OpenerTest, RefusesControlCharactersAndFailedStarts) {
  // This handler would succeed, so a refusal can only come from the check of the address. The
  // explicit length 12 in the last address keeps the NUL and the b after it; without it the string
  // would end after 10 characters.
  auto handler = Handler("exit 0");
  for (const std::string& url :
       std::vector<std::string>{"https://example.com/\nsecond", "mailto:a@b.c\r", "tel:1\x7f",
                                std::string("https://a/\0b", 12)}) {
    EXPECT_EQ(OpenUrl(handler, url, 5s),
              std::unexpected(std::string("打开链接失败: 链接含有控制字符")));
  }
  // The refusals came before the starter was called.
  EXPECT_EQ(starts, 0);
  UrlHandlerStarter broken =
      [](const std::string&) -> std::expected<platform::SpawnedChild, std::string> {
    return std::unexpected(std::string("在 PATH 中找不到 xdg-open"));
  };
  EXPECT_EQ(OpenUrl(broken, "https://example.com/", 5s),
            std::unexpected(std::string("打开链接失败: 在 PATH 中找不到 xdg-open")));
}

// The system's opener is found on PATH: absolute entries only, the first that has it.
TEST_F(OpenerTest, SystemHandlerComesFromPath) {
  const char* saved = std::getenv("PATH");
  std::string oldPath = saved ? saved : "";
  fs::path first = tmp.path() / "first", second = tmp.path() / "second";
  testing::WriteScript(second / "xdg-open", "printf '%s\\n' \"$1\" > '" + seen.string() + "'");
  testing::WriteFile(first / "README", "no opener here");
  fs::create_directories(tmp.path() / "rel");
  // This opener sits in a folder that PATH names by a relative entry. It leaves a file named wrong
  // if it is ever run.
  testing::WriteScript(tmp.path() / "rel" / "xdg-open",
                       "touch '" + (tmp.path() / "wrong").string() + "'");
  fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  // With the working folder at tmp, rel would resolve to the decoy, and the empty entry after it
  // is not absolute either. first exists but holds no opener, so the search has to go on to
  // second, ahead of the system folders.
  setenv("PATH", ("rel::" + first.string() + ":" + second.string() + ":/usr/bin:/bin").c_str(), 1);
  auto opened = OpenUrl(platform::StartUrlHandler, "mailto:a@b.c", 5s);
  setenv("PATH", first.string().c_str(), 1);
  auto missing = OpenUrl(platform::StartUrlHandler, "mailto:a@b.c", 5s);
  // PATH and the working folder are process-wide, so they are put back before the checks, which
  // come after both results are in.
  setenv("PATH", oldPath.c_str(), 1);
  fs::current_path(cwd);

  EXPECT_TRUE(opened) << opened.error();
  EXPECT_EQ(testing::ReadFile(seen), "mailto:a@b.c\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "wrong"));
  EXPECT_EQ(missing, std::unexpected(std::string("打开链接失败: 在 PATH 中找不到 xdg-open")));
}

// The command as the page calls it: the opener scope decides before any handler starts.
TEST_F(OpenerTest, CommandOpensOnlyAddressesInsideTheScope) {
  AccessControl acl(BuildAccessRules({}));
  CommandRegistry commands;
  Runtime runtime;
  RegisterOpenerCommands(commands, runtime, Handler("exit 0"), 5s);
  Dispatcher dispatcher(acl, commands);
  // Turns the asynchronous command into a plain call by blocking until the answer arrives. Calls
  // therefore run one after another, and the handler's unguarded counter is not touched by two
  // tasks at once.
  auto call = [&](nlohmann::json args) {
    std::promise<Answer> answer;
    dispatcher.Invoke(kOpenUrlCommand, args, {"main", "app://localhost/index.html"},
                      [&](Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  };
  EXPECT_EQ(call({{"url", "https://example.com/docs"}}), nlohmann::json());
  EXPECT_EQ(call({{"url", "tel:+86-10-1234"}}), nlohmann::json());
  EXPECT_EQ(call({{"url", "file:///etc/passwd"}}),
            std::unexpected(std::string(
                "命令 plugin:opener|open_url 未被访问控制列表允许: file:///etc/passwd")));
  EXPECT_FALSE(call(nlohmann::json::object()));
  // Two of the four calls started a handler: the refused file address and the call without url did
  // not.
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(testing::ReadFile(seen), "https://example.com/docs\ntel:+86-10-1234\n");
}

}  // namespace
}  // namespace quillfen::shell
