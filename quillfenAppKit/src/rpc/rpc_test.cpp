/*
 * Runs HandleRpc against a fake host and compares whole answers as compact text, so a change in
 * key order, wording or error code shows up as a failure. One table covers the methods and their
 * malformed forms; separate tests pin what the host receives as arguments, what happens when the
 * front end gives no answer, and which text the parser refuses. Each case builds its own host, so
 * no recorded call or registered tool carries over.
 */
#include "rpc/rpc.h"

#include <gtest/gtest.h>

#include "rpc/fake_host_test.h"

namespace quillfen::kit {
namespace {

using nlohmann::json;

// The complete tool error result, not just its message as in the constant of the same name in
// rpc.cpp. The inner quotes are escaped because the error object is itself carried as a string.
const char* const kNothingRegistered =
    R"({"content":[{"text":"{\"code\":\"APP_NOT_READY\",\"message\":\"应用还没准备好接受操作，请稍等片刻再试；如果一直这样，请用户看看应用是不是停在登录页。\"}","type":"text"}],"isError":true})";

TEST(ToolErrorResult, CompactTextWithSortedKeys) {
  EXPECT_EQ(
      CompactJson(ToolErrorResult("TIMEOUT", "慢了")),
      R"({"content":[{"text":"{\"code\":\"TIMEOUT\",\"message\":\"慢了\"}","type":"text"}],"isError":true})");
}

TEST(HandleRpc, MessagesAndTheirAnswers) {
  // The second and third entries have no usable name. The search must step over them to reach
  // "slow", while tools/list must still return them untouched.
  const json tools = json::parse(R"([
    {"name":"echo","description":"回声","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}},
    {"description":"no name"},
    {"name":7},
    {"name":"slow"}])");
  // The order of checks is pinned here too: calling "gone" with list arguments expects the
  // unknown-tool result, while "echo" with the same arguments expects -32602.
  struct Case {
    const char* what;
    const char* message;  // JSON text
    bool registered;      // whether the tools above are registered
    std::string want;     // compact answer, or "" for none
  } cases[] = {
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true, ""},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", true, ""},
      {"not an object", R"("tools/list")", true, ""},
      {"initialize without params", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", true,
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"quillfen-kit","version":"1.1.0"}}})"},
      {"initialize echoes a string version",
       R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":""}})", true,
       R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"","serverInfo":{"name":"quillfen-kit","version":"1.1.0"}}})"},
      {"initialize with a number version",
       R"({"id":null,"method":"initialize","params":{"protocolVersion":20250618}})", true,
       R"({"id":null,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"quillfen-kit","version":"1.1.0"}}})"},
      {"tools/list before registration", R"({"id":2,"method":"tools/list"})", false,
       R"({"id":2,"jsonrpc":"2.0","result":{"tools":[]}})"},
      {"tools/list as registered", R"({"id":2,"method":"tools/list"})", true,
       R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"annotations":{"readOnlyHint":true},"description":"回声","inputSchema":{"type":"object"},"name":"echo"},{"description":"no name"},{"name":7},{"name":"slow"}]}})"},
      {"tools/call without params", R"({"id":3,"method":"tools/call"})", true,
       R"({"error":{"code":-32602,"message":"缺少工具名（params.name）"},"id":3,"jsonrpc":"2.0"})"},
      {"tools/call with a number name", R"({"id":3,"method":"tools/call","params":{"name":7}})",
       true,
       R"({"error":{"code":-32602,"message":"缺少工具名（params.name）"},"id":3,"jsonrpc":"2.0"})"},
      {"tools/call with nothing registered",
       R"({"id":4,"method":"tools/call","params":{"name":"echo"}})", false,
       std::string(R"({"id":4,"jsonrpc":"2.0","result":)") + kNothingRegistered + "}"},
      {"tools/call of an unknown tool, bad arguments",
       R"({"id":5,"method":"tools/call","params":{"name":"gone","arguments":[]}})", true,
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"code\":\"APP_NOT_READY\",\"message\":\"应用现在不能执行 gone，可能刚切换了页面，请重新查看可用的工具。\"}","type":"text"}],"isError":true}})"},
      {"tools/call with list arguments",
       R"({"id":6,"method":"tools/call","params":{"name":"echo","arguments":[]}})", true,
       R"({"error":{"code":-32602,"message":"arguments 必须是对象"},"id":6,"jsonrpc":"2.0"})"},
      {"tools/call with text arguments",
       R"({"id":6,"method":"tools/call","params":{"name":"echo","arguments":"x"}})", true,
       R"({"error":{"code":-32602,"message":"arguments 必须是对象"},"id":6,"jsonrpc":"2.0"})"},
      {"tools/call answered",
       R"({"id":7,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})", true,
       R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":1}","type":"text"}]}})"},
      {"tools/call timed out", R"({"id":8,"method":"tools/call","params":{"name":"slow"}})", true,
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\"code\":\"TIMEOUT\",\"message\":\"应用超过 30 秒没有完成这次操作，可以再试一次。\"}","type":"text"}],"isError":true}})"},
      {"unknown method", R"({"id":9,"method":"resources/list"})", true,
       R"({"error":{"code":-32601,"message":"unknown method resources/list"},"id":9,"jsonrpc":"2.0"})"},
      {"method not text", R"({"id":[1],"method":5})", true,
       R"({"error":{"code":-32601,"message":"unknown method "},"id":[1],"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeHost host;
    if (c.registered) host.tools = tools;
    // Stands in for the front end: "slow" fails as timed out, and other tools send their arguments
    // back as text, so the expected answer shows exactly what was passed on.
    host.onCall = [](const std::string& name, const json& args) -> HostCallResult {
      if (name == "slow") return std::unexpected(HostCallError{true});
      return json{{"content", {{{"type", "text"}, {"text", args.dump()}}}}};
    };
    auto answer = HandleRpc(host, json::parse(c.message));
    if (c.want.empty()) {
      // The streamed dump is evaluated only when the check fails, so an empty answer is never
      // dereferenced.
      EXPECT_FALSE(answer.has_value()) << answer->dump();
      continue;
    }
    // Guards the dereference below; a failure here leaves the test, so later cases don't run.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(CompactJson(*answer), c.want);
  }
}

// Arguments left out, null and empty are three spellings of the same call, and the host must see
// {} for each.
TEST(HandleRpc, ArgumentsReachTheFrontEndAsAnObject) {
  for (const char* params : {R"({"name":"echo"})", R"({"name":"echo","arguments":null})",
                             R"({"name":"echo","arguments":{}})"}) {
    testing::FakeHost host;
    host.tools = json::parse(R"([{"name":"echo"}])");
    // A null value is still a successful answer: the expected holds a value, so HandleRpc doesn't
    // take its error branch.
    host.onCall = [](const std::string&, const json&) -> HostCallResult { return json(nullptr); };
    auto answer =
        HandleRpc(host, {{"id", 1}, {"method", "tools/call"}, {"params", json::parse(params)}});
    ASSERT_TRUE(answer);
    // Asserted before indexing, since calls[0] would be out of range if the call had been refused
    // earlier.
    ASSERT_EQ(host.calls.size(), 1u) << params;
    EXPECT_EQ(host.calls[0], json::parse(R"({"name":"echo","arguments":{}})")) << params;
    // The front end's answer, even null, is the result as it came.
    EXPECT_EQ((*answer)["result"], nullptr);
  }
}

// The tool is registered but onCall is left unset, so the call passes HandleRpc's own checks and
// then fails without timing out. That gives APP_NOT_READY with the no-response wording, not the
// nothing-registered one.
TEST(HandleRpc, TheFrontEndUnreachableIsNotReady) {
  testing::FakeHost host;
  host.tools = json::parse(R"([{"name":"echo"}])");
  auto answer =
      HandleRpc(host, json::parse(R"({"id":1,"method":"tools/call","params":{"name":"echo"}})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      CompactJson((*answer)["result"]),
      R"({"content":[{"text":"{\"code\":\"APP_NOT_READY\",\"message\":\"应用界面刚才没有响应，可能正在刷新，请再试一次。\"}","type":"text"}],"isError":true})");
}

TEST(ParseUntrustedJson, RefusesDeepNestingAndNonJson) {
  // 512 nested arrays open at depths 0 to 511, within the limit of 512; 1000 go well past it.
  EXPECT_TRUE(ParseUntrustedJson(std::string(512, '[') + std::string(512, ']')));
  EXPECT_FALSE(ParseUntrustedJson(std::string(1000, '[') + std::string(1000, ']')));
  // Cut-off and empty text must come back as nothing, not as an exception.
  EXPECT_FALSE(ParseUntrustedJson("{\"a\":"));
  EXPECT_FALSE(ParseUntrustedJson(""));
  // Members come out sorted by key, while the array keeps its order.
  EXPECT_EQ(ParseUntrustedJson(R"({"b":1,"a":[true,null]})")->dump(), R"({"a":[true,null],"b":1})");
}

}  // namespace
}  // namespace quillfen::kit
