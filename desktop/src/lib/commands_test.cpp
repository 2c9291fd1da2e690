/*
 * Drives a Dispatcher built from hand-written access rules and a few small commands, and checks
 * what it runs, what it refuses and with which text. A call goes through Call(), which invokes the
 * dispatcher and hands back the one answer, while the handlers count themselves in runs, so a
 * refusal can be told from a run whose answer was wrong. ParseCallMessage is checked separately,
 * because it turns the page's raw text into the command name and arguments before any dispatching.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

// The granted names and the commands added in SetUp differ on purpose: "unimplemented" is granted
// but never added, and "hidden" is added but not granted, so the two refusals can be tested apart.
AccessRules Rules() {
  return AccessRules{
      .granted = {"echo", "slotted", "unimplemented", "kinds"},
      .windows = {"main"},
      .localOrigins = {"app://localhost"},
      .fsScope = FileScope({}, {}, {}),
      .openerScope = UrlScope({}),
      .pathCommands = {},
      .urlCommands = {},
  };
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.Add("echo", {{"text", ArgType::Text, false}}, [this](CommandCall call) {
      ++runs;
      call.reply(call.args);
    });
    // A required slot beside an optional n lets a case give a valid slot and still fail on n
    // alone.
    commands.Add("slotted", {{"slot", ArgType::Object, true}, {"n", ArgType::Number, false}},
                 [this](CommandCall call) {
                   ++runs;
                   call.reply(nlohmann::json());
                 });
    commands.Add("kinds",
                 {{"tools", ArgType::List, true},
                  {"id", ArgType::Unsigned, true},
                  {"result", ArgType::Any, true}},
                 [this](CommandCall call) {
                   ++runs;
                   call.reply(call.args);
                 });
    // It counts its runs like the others, so a grant check that let it through would show up in
    // runs as well as in the answer.
    commands.Add("hidden", {}, [this](CommandCall call) { ++runs, call.reply(nlohmann::json()); });
  }
  Answer Call(std::string_view cmd, nlohmann::json args,
              CallOrigin origin = {"main", "app://localhost/index.html"}) {
    // Starts as an error, so a command that never replies cannot pass for a success.
    Answer got = std::unexpected(std::string("no answer"));
    int replies = 0;
    // The callback refers to this function's locals, so Call() suits handlers that reply before
    // Invoke returns, as those in SetUp do.
    dispatcher.Invoke(cmd, args, origin, [&](Answer a) {
      ++replies;
      got = std::move(a);
    });
    EXPECT_EQ(replies, 1);
    return got;
  }

  // Declared before dispatcher because members are initialised in declaration order and its
  // initialiser uses both.
  AccessControl acl{Rules()};
  CommandRegistry commands;
  Dispatcher dispatcher{acl, commands};
  int runs = 0;
};

TEST_F(DispatcherTest, RunsGrantedCommandsWithTheirArguments) {
  EXPECT_EQ(Call("echo", {{"text", "你好"}}), nlohmann::json({{"text", "你好"}}));
  // Null in place of the arguments reaches the handler as an empty object.
  EXPECT_EQ(Call("echo", nullptr), nlohmann::json::object());
  // A null optional argument passes the type check and stays in the arguments, so handlers must
  // expect null as well as an absent key.
  EXPECT_EQ(Call("echo", {{"text", nullptr}}), nlohmann::json({{"text", nullptr}}));
  // This handler answers JSON null, so the check is that the answer holds a value, not what the
  // value is.
  EXPECT_TRUE(Call("slotted", {{"slot", {{"x", 1}}}}));
  EXPECT_EQ(runs, 4);
}

TEST_F(DispatcherTest, RefusesBeforeTheHandlerRuns) {
  struct Case {
    std::string cmd;
    nlohmann::json args;
    CallOrigin origin;
    std::string want;
  } cases[] = {
      {"slotted",
       nlohmann::json::object(),
       {"main", "app://localhost/"},
       "命令 slotted 的参数 slot 无效: 缺少必需的参数"},
      {"slotted",
       {{"slot", nullptr}},
       {"main", "app://localhost/"},
       "命令 slotted 的参数 slot 无效: 缺少必需的参数"},
      {"slotted",
       {{"slot", "text"}},
       {"main", "app://localhost/"},
       "命令 slotted 的参数 slot 无效: 应为对象"},
      {"slotted",
       {{"slot", {{"x", 1}}}, {"n", "1"}},
       {"main", "app://localhost/"},
       "命令 slotted 的参数 n 无效: 应为数字"},
      {"echo", {{"text", 5}}, {"main", "app://localhost/"}, "命令 echo 的参数 text 无效: 应为文本"},
      {"echo", nlohmann::json::array(), {"main", "app://localhost/"}, "命令 echo 的参数必须是对象"},
      {"hidden",
       nlohmann::json::object(),
       {"main", "app://localhost/"},
       "命令 hidden 未被访问控制列表允许"},
      {"unimplemented",
       nlohmann::json::object(),
       {"main", "app://localhost/"},
       "命令 unimplemented 不存在"},
      {"nothing", nlohmann::json::object(), {"main", "app://localhost/"}, "命令 nothing 不存在"},
      {"echo",
       nlohmann::json::object(),
       {"main", "https://example.com/"},
       "命令 echo 未被访问控制列表允许(页面 https://example.com 不是本程序的内容)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.cmd, c.args, c.origin), std::unexpected(c.want))
        << c.cmd << " " << c.args.dump();
  }
  EXPECT_EQ(runs, 0);
}

TEST(ParseCallMessage, Table) {
  auto ok = ParseCallMessage(R"({"id":1,"cmd":"server_base","args":null})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, "server_base");
  // Null arguments come through the parser as null; turning them into an empty object is left to
  // the dispatcher.
  EXPECT_TRUE(ok->second.is_null());
  EXPECT_FALSE(ParseCallMessage("not json"));
  EXPECT_FALSE(ParseCallMessage(R"(["cmd"])"));
  EXPECT_FALSE(ParseCallMessage(R"({"cmd":5})"));
  // 600 arrays inside the message object make 601 levels, which is refused, while the 101 levels
  // of the second message pass.
  std::string deep = R"({"cmd":"x","args":)" + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_EQ(ParseCallMessage(deep), std::unexpected(std::string("命令消息嵌套过深")));
  std::string fine = R"({"cmd":"x","args":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(ParseCallMessage(fine));
}

}  // namespace
}  // namespace quillfen::shell

namespace quillfen::shell {
namespace {

// Arguments as the page sends them: JSON text, so integers keep the kind the parser gives them.
TEST_F(DispatcherTest, ListsUnsignedIntegersAndAnyValue) {
  // Null satisfies the required Any argument as long as its key is present, but for the List
  // argument null counts as missing. 18446744073709551615 is the largest 64-bit unsigned value;
  // one more is parsed as a floating-point number, so it is refused like 1.5.
  struct Case {
    const char* args;
    const char* refusal;  // nullptr when the command runs
  } cases[] = {
      {R"({"tools":[],"id":0,"result":null})", nullptr},
      {R"({"tools":[{"name":"a"}],"id":18446744073709551615,"result":{"content":[]}})", nullptr},
      {R"({"tools":[],"id":1,"result":"text"})", nullptr},
      {R"({"tools":[],"id":1})", "命令 kinds 的参数 result 无效: 缺少必需的参数"},
      {R"({"tools":{},"id":1,"result":1})", "命令 kinds 的参数 tools 无效: 应为列表"},
      {R"({"tools":null,"id":1,"result":1})", "命令 kinds 的参数 tools 无效: 缺少必需的参数"},
      {R"({"tools":[],"id":-1,"result":1})", "命令 kinds 的参数 id 无效: 应为非负整数"},
      {R"({"tools":[],"id":1.5,"result":1})", "命令 kinds 的参数 id 无效: 应为非负整数"},
      {R"({"tools":[],"id":18446744073709551616,"result":1})",
       "命令 kinds 的参数 id 无效: 应为非负整数"},
      {R"({"tools":[],"id":"1","result":1})", "命令 kinds 的参数 id 无效: 应为非负整数"},
  };
  int ran = 0;
  for (const auto& c : cases) {
    auto args = nlohmann::json::parse(c.args);
    auto got = Call("kinds", args);
    if (c.refusal) {
      EXPECT_EQ(got, std::unexpected(std::string(c.refusal))) << c.args;
    } else {
      ++ran;
      EXPECT_EQ(got, args) << c.args;
    }
  }
  // Equal counts show that the refused calls never reached the handler.
  EXPECT_EQ(runs, ran);
}

}  // namespace
}  // namespace quillfen::shell
