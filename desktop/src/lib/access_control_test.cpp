/*
 * Checks how page origins are derived and which commands the compiled access rules accept, down to
 * the exact refusal text. The fixture builds the real rules through BuildAccessRules, but with the
 * user's folders under a temporary directory, so scope checks run on paths the tests control. Its
 * Check helper fills in a default origin and empty arguments and answers the question of which
 * commands exist from a plain set, so no App or command registry takes part. Refusals are compared
 * as whole messages, so their wording is part of what is tested.
 */
#include "lib/access_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "lib/app.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;

// An origin is the lower-cased scheme, host and port, without user part, path, query or fragment;
// a URL lacking a scheme or host gives an empty string. The host localhost.evil.example must come
// back whole, because cutting it short would make it equal to the program's own origin.
TEST(OriginOf, Table) {
  struct Case {
    const char *url, *want;
  } cases[] = {
      {"app://localhost/index.html", "app://localhost"},
      {"APP://LocalHost/#/canvas", "app://localhost"},
      {"app://localhost", "app://localhost"},
      {"app://localhost.evil.example/", "app://localhost.evil.example"},
      {"app://evil@localhost/", "app://localhost"},
      {"https://example.com:8443/a?b", "https://example.com:8443"},
      {"about:blank", ""},
      {"", ""},
      {"://x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.url), c.want) << c.url;
}

// The program's compiled rules, with the user's folders in a temporary home.
class AccessControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path();
    // Downloads and the data folder are named in the rules but not created, so the tests also
    // cover scope folders that do not exist on disk.
    fs::create_directories(home / "Documents");
    fs::create_directories(home / ".ssh");
    acl.emplace(BuildAccessRules({{"HOME", home.string()},
                                  {"DATA", (home / ".local/share").string()},
                                  {"DOCUMENT", (home / "Documents").string()},
                                  {"DOWNLOAD", (home / "Downloads").string()}}));
  }
  // The default origin is the main window on the program's own page, so a test that leaves it out
  // gets past the window and page checks and exercises the command and its arguments.
  std::expected<void, std::string> Check(std::string_view cmd,
                                         nlohmann::json args = nlohmann::json::object(),
                                         CallOrigin origin = {"main",
                                                              "app://localhost/index.html"}) {
    return acl->Check(cmd, args, origin,
                      [&](std::string_view name) { return existing.contains(std::string(name)); });
  }

  testing::TempDir tmp;
  fs::path home;
  // Optional because the rules need the temporary home's path, which is known only once SetUp
  // runs.
  std::optional<AccessControl> acl;
  // Membership picks between two refusal texts for a command that is not granted: read_dir is
  // listed and reported as not allowed, while plugin:shell|spawn is not listed and reported as
  // nonexistent. The secret commands are missing here and still pass, because they are granted.
  std::set<std::string> existing = {"server_base", "plugin:fs|read_file", "plugin:fs|read_dir"};
};

TEST_F(AccessControlTest, GrantHoldsTheMainWindowsCommands) {
  // The 118 of the platform's grant and the three secret commands.
  EXPECT_EQ(GrantedCommands().size(), 121u);
  // A set drops duplicates, so an equal size shows that no command is listed twice.
  EXPECT_EQ(std::set<std::string_view>(GrantedCommands().begin(), GrantedCommands().end()).size(),
            121u);
  EXPECT_TRUE(Check("server_base"));
  for (auto cmd : {"secret_get", "secret_set", "secret_delete"}) EXPECT_TRUE(Check(cmd)) << cmd;
}

TEST_F(AccessControlTest, RefusalsNameTheCommand) {
  // The page is reported by its origin, not its full URL, so /page is missing from the expected
  // text. For about:blank the origin is empty, which leaves two spaces in a row in the message.
  struct Case {
    std::string cmd;
    CallOrigin origin;
    std::string want;
  } cases[] = {
      {"plugin:fs|read_dir",
       {"main", "app://localhost/"},
       "命令 plugin:fs|read_dir 未被访问控制列表允许"},
      {"plugin:shell|spawn", {"main", "app://localhost/"}, "命令 plugin:shell|spawn 不存在"},
      {"no_such_command", {"main", "app://localhost/"}, "命令 no_such_command 不存在"},
      {"server_base",
       {"other", "app://localhost/"},
       "命令 server_base 未被访问控制列表允许(窗口 other)"},
      {"server_base",
       {"main", "https://example.com/page"},
       "命令 server_base 未被访问控制列表允许(页面 https://example.com 不是本程序的内容)"},
      {"server_base",
       {"main", "http://127.0.0.1:5173/"},
       "命令 server_base 未被访问控制列表允许(页面 http://127.0.0.1:5173 不是本程序的内容)"},
      {"server_base",
       {"main", "app://localhost.evil.example/"},
       "命令 server_base 未被访问控制列表允许(页面 app://localhost.evil.example 不是本程序的内容)"},
      {"secret_get",
       {"main", "https://example.com/page"},
       "命令 secret_get 未被访问控制列表允许(页面 https://example.com 不是本程序的内容)"},
      {"secret_set",
       {"other", "app://localhost/"},
       "命令 secret_set 未被访问控制列表允许(窗口 other)"},
      {"server_base",
       {"main", "about:blank"},
       "命令 server_base 未被访问控制列表允许(页面  不是本程序的内容)"},
  };
  for (const auto& c : cases) {
    auto got = Check(c.cmd, nlohmann::json::object(), c.origin);
    // Stops the test when a command is accepted, since calling error() on an expected that holds a
    // value is undefined.
    ASSERT_FALSE(got) << c.cmd << " " << c.origin.pageUrl;
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST_F(AccessControlTest, FileCommandsStayInsideTheScope) {
  auto docFile = (home / "Documents" / "a.png").string();
  EXPECT_TRUE(Check("plugin:fs|read_file", {{"path", docFile}}));
  // The target of a write need not exist yet: neither new.mp4 nor its folder has been created.
  EXPECT_TRUE(Check("plugin:fs|write_file", {{"path", (home / "Downloads" / "new.mp4").string()}}));
  EXPECT_TRUE(Check("plugin:fs|read_file",
                    {{"path", (home / ".quillfen/inbox/0123456789abcdef/a.png").string()}}));
  EXPECT_TRUE(
      Check("plugin:fs|read_file",
            {{"path", (home / ".local/share/Quillfen/inbox/0123456789abcdef/a.png").string()}}));

  // The message repeats the path as it was passed, so Documents/../.ssh keeps its dots although it
  // is refused for leading out of Documents. A relative path is refused even when it names an
  // allowed folder, and a missing or non-string path is refused with nothing after the colon.
  struct Case {
    std::string cmd;
    nlohmann::json args;
    std::string want;
  } refused[] = {
      {"plugin:fs|read_file",
       {{"path", (home / ".ssh" / "id_ed25519").string()}},
       "禁止访问的路径: " + (home / ".ssh" / "id_ed25519").string()},
      {"plugin:fs|read_file",
       {{"path", (home / "top.txt").string()}},
       "禁止访问的路径: " + (home / "top.txt").string()},
      {"plugin:fs|stat",
       {{"path", (home / "Documents/../.ssh").string()}},
       "禁止访问的路径: " + (home / "Documents/../.ssh").string()},
      {"plugin:fs|open", {{"path", "/etc/passwd"}}, "禁止访问的路径: /etc/passwd"},
      {"plugin:fs|read_file", {{"path", "Documents/a.png"}}, "禁止访问的路径: Documents/a.png"},
      {"plugin:fs|read_file", nlohmann::json::object(), "禁止访问的路径: "},
      {"plugin:fs|read_file", {{"path", 7}}, "禁止访问的路径: "},
  };
  for (const auto& c : refused) {
    auto got = Check(c.cmd, c.args);
    ASSERT_FALSE(got) << c.args.dump();
    EXPECT_EQ(got.error(), c.want);
  }
  // The stream write of an opened file carries no path; its open was checked.
  EXPECT_TRUE(Check("plugin:fs|write", {{"rid", 3}}));
}

TEST_F(AccessControlTest, OpenerOpensOnlyWebAndMailAddresses) {
  EXPECT_TRUE(Check("plugin:opener|open_url", {{"url", "https://example.com"}}));
  EXPECT_TRUE(Check("plugin:opener|open_url", {{"url", "mailto:a@b.c"}}));
  EXPECT_TRUE(Check("plugin:opener|open_url", {{"url", "tel:+8610"}}));
  EXPECT_TRUE(Check("plugin:opener|open_url", {{"url", "http://127.0.0.1:8080/a"}}));
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "app://localhost/x", "ftp://h/f",
                   "data:text/html,x"}) {
    auto got = Check("plugin:opener|open_url", {{"url", url}});
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), std::string("命令 plugin:opener|open_url 未被访问控制列表允许: ") + url);
  }
  // A call without a url is refused rather than passed on, and the grant for open_url does not
  // extend to open_path.
  EXPECT_FALSE(Check("plugin:opener|open_url", nlohmann::json::object()));
  EXPECT_FALSE(Check("plugin:opener|open_path", {{"path", "/"}}));
}

}  // namespace
}  // namespace quillfen::shell
