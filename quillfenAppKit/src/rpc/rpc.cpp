/*
 * Dispatches a parsed message by its method name and builds the reply as JSON. HandleRpc picks
 * fields out through Member, which tolerates wrong shapes, then answers from the host's tool list
 * or passes the call on to the host. Malformed requests get a JSON-RPC error, while a call the
 * host can't complete gets a normal result built by ToolErrorResult. ParseUntrustedJson and
 * CompactJson are the text ends of the same path, and no state is kept between calls.
 */
#include "rpc/rpc.h"

#include <string>

namespace quillfen::kit {

namespace {

constexpr int kMaxJsonDepth = 512;

constexpr std::string_view kNoToolName = "缺少工具名（params.name）";
constexpr std::string_view kArgumentsNotObject = "arguments 必须是对象";
constexpr std::string_view kNothingRegistered =
    "应用还没准备好接受操作，请稍等片刻再试；如果一直这样，请用户看看应用是不是停在登录页。";
constexpr std::string_view kTimedOut = "应用超过 30 秒没有完成这次操作，可以再试一次。";
constexpr std::string_view kNoAnswer = "应用界面刚才没有响应，可能正在刷新，请再试一次。";

std::string NotRegisteredText(const std::string& name) {
  return "应用现在不能执行 " + name + "，可能刚切换了页面，请重新查看可用的工具。";
}

// Borrows a pointer into obj, so it lasts only as long as obj does. A member holding null still
// gives a pointer, which is why a message with "id":null is answered and not taken for a
// notification.
const nlohmann::json* Member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::json ToolErrorResult(std::string_view code, std::string_view message) {
  nlohmann::json error = {{"code", code}, {"message", message}};
  nlohmann::json text = {{"type", "text"}, {"text", CompactJson(error)}};
  return {{"content", nlohmann::json::array({text})}, {"isError", true}};
}

std::optional<nlohmann::json> HandleRpc(KitHost& host, const nlohmann::json& message) {
  const nlohmann::json* id = Member(message, "id");
  if (!id) return std::nullopt;
  const nlohmann::json* methodValue = Member(message, "method");
  // A missing or non-text method becomes empty and ends in the unknown-method error.
  std::string method =
      methodValue && methodValue->is_string() ? methodValue->get<std::string>() : "";
  static const nlohmann::json kNoParams = nlohmann::json::object();
  const nlohmann::json* paramsValue = Member(message, "params");
  const nlohmann::json& params = paramsValue ? *paramsValue : kNoParams;

  auto result = [&](nlohmann::json value) {
    return nlohmann::json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(value)}};
  };
  auto error = [&](int code, std::string_view text) {
    return nlohmann::json{
        {"error", {{"code", code}, {"message", text}}}, {"id", *id}, {"jsonrpc", "2.0"}};
  };

  if (method == "initialize") {
    const nlohmann::json* asked = Member(params, "protocolVersion");
    std::string version = asked && asked->is_string() ? asked->get<std::string>()
                                                      : std::string(kDefaultProtocolVersion);
    return result({{"capabilities", {{"tools", nlohmann::json::object()}}},
                   {"protocolVersion", version},
                   {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}});
  }
  if (method == "tools/list") return result({{"tools", *host.Tools()}});
  if (method == "tools/call") {
    const nlohmann::json* nameValue = Member(params, "name");
    if (!nameValue || !nameValue->is_string()) return error(-32602, kNoToolName);
    std::string name = nameValue->get<std::string>();
    auto toolsList = host.Tools();
    const nlohmann::json& tools = *toolsList;
    if (!tools.is_array() || tools.empty())
      return result(ToolErrorResult("APP_NOT_READY", kNothingRegistered));
    bool known = false;
    for (const auto& tool : tools) {
      const nlohmann::json* toolName = Member(tool, "name");
      if (toolName && toolName->is_string() && toolName->get_ref<const std::string&>() == name) {
        known = true;
        break;
      }
    }
    // Comes before the arguments check, so an unknown tool with bad arguments gets the tool error,
    // not -32602.
    if (!known) return result(ToolErrorResult("APP_NOT_READY", NotRegisteredText(name)));
    const nlohmann::json* argsValue = Member(params, "arguments");
    // Absent and null arguments both reach the host as an empty object.
    nlohmann::json arguments = nlohmann::json::object();
    if (argsValue && !argsValue->is_null()) {
      if (!argsValue->is_object()) return error(-32602, kArgumentsNotObject);
      arguments = *argsValue;
    }
    auto answer = host.CallTool(name, arguments);
    if (answer) return result(std::move(*answer));
    if (answer.error().timedOut) return result(ToolErrorResult("TIMEOUT", kTimedOut));
    return result(ToolErrorResult("APP_NOT_READY", kNoAnswer));
  }
  return error(-32601, "unknown method " + method);
}

std::optional<nlohmann::json> ParseUntrustedJson(std::string_view text) {
  bool tooDeep = false;
  // Returning false drops values but doesn't stop the parse, and a dropped top-level value comes
  // back as null. The flag is what tells that apart from a real JSON null.
  auto limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json value = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return value;
}

std::string CompactJson(const nlohmann::json& value) {
  // With replace, invalid UTF-8 turns into U+FFFD instead of making dump throw; other non-ASCII
  // text stays unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillfen::kit
