/*
 * Takes a page's call from text to handler. ParseCallMessage splits a message into name and
 * arguments; Dispatcher::Invoke then passes them through the access check, the registry lookup,
 * the body check and the argument checks, in that order. The first to fail replies with its text
 * and ends the call, so a handler runs only on arguments that fit its declaration.
 */
#include "lib/commands.h"

namespace quillfen::shell {

namespace {

constexpr int kMaxJsonDepth = 512;
constexpr std::string_view kTooDeepText = "命令消息嵌套过深";

const char* TypeName(ArgType t) {
  switch (t) {
    case ArgType::Text:
      return "文本";
    case ArgType::Object:
      return "对象";
    case ArgType::Bool:
      return "布尔值";
    case ArgType::Number:
      return "数字";
    case ArgType::List:
      return "列表";
    case ArgType::Unsigned:
      return "非负整数";
    case ArgType::Any:
      return "JSON 值";
    // Has no name here because the refusal takes its wording from the argument's own shape.
    case ArgType::Custom:
      return "";
  }
  return "";
}

bool HasType(const nlohmann::json& v, ArgType t) {
  switch (t) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::Object:
      return v.is_object();
    case ArgType::Bool:
      return v.is_boolean();
    case ArgType::Number:
      return v.is_number();
    case ArgType::List:
      return v.is_array();
    case ArgType::Unsigned:
      // The parser keeps every integer from 0 to 2^64-1 as unsigned; negatives and fractions
      // are other kinds.
      return v.is_number_unsigned();
    case ArgType::Any:
      return true;
    // Judged by the argument's accepts function in Invoke, not by JSON kind.
    case ArgType::Custom:
      return false;
  }
  return false;
}

}  // namespace

std::string InvalidArgText(std::string_view command, std::string_view arg, std::string_view why) {
  return "命令 " + std::string(command) + " 的参数 " + std::string(arg) +
         " 无效: " + std::string(why);
}

std::string NoBodyText(std::string_view command) {
  return "命令 " + std::string(command) + " 不接受附带的字节";
}

void CommandRegistry::Add(std::string name, std::vector<ArgSpec> args, Handler handler,
                          bool takesBody) {
  // Adding a name again replaces its earlier entry.
  entries_[std::move(name)] = Entry{std::move(args), std::move(handler), takesBody};
}

const CommandRegistry::Entry* CommandRegistry::Find(std::string_view name) const {
  // The map's std::less<> lets a string_view be looked up without building a string.
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

void Dispatcher::Invoke(std::string_view command, const nlohmann::json& args,
                        const CallOrigin& origin, Reply reply, Body body) const {
  const nlohmann::json& given = args;
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const nlohmann::json& obj = given.is_null() ? kNoArgs : given;
  if (!obj.is_object())
    return reply(std::unexpected("命令 " + std::string(command) + " 的参数必须是对象"));

  // Runs before the lookup below, so for a call it refuses, its text is the one the page gets; the
  // lambda lets it ask whether a name is registered.
  auto allowed = acl_.Check(command, obj, origin,
                            [&](std::string_view name) { return commands_.Find(name) != nullptr; });
  if (!allowed) return reply(std::unexpected(allowed.error()));

  const CommandRegistry::Entry* entry = commands_.Find(command);
  if (!entry) return reply(std::unexpected(NotFoundText(command)));
  if (body && !entry->takesBody) return reply(std::unexpected(NoBodyText(command)));
  for (const auto& spec : entry->args) {
    auto it = obj.find(spec.name);
    // Null counts as left out except for Any, where it is a value: {"x": null} satisfies a
    // required Any but is a missing argument for a required Text.
    bool absent = it == obj.end() || (it->is_null() && spec.type != ArgType::Any);
    if (absent) {
      if (spec.required)
        return reply(std::unexpected(InvalidArgText(command, spec.name, "缺少必需的参数")));
      continue;
    }
    bool fits =
        spec.type == ArgType::Custom ? spec.accepts && spec.accepts(*it) : HasType(*it, spec.type);
    if (!fits) {
      std::string shape = spec.type == ArgType::Custom ? spec.shape : TypeName(spec.type);
      return reply(std::unexpected(InvalidArgText(command, spec.name, "应为" + shape)));
    }
  }
  // args and origin are passed on as references, so a handler that answers later must copy what it
  // still needs before it returns.
  entry->handler(CommandCall{obj, origin, std::move(reply), std::move(body)});
}

std::expected<nlohmann::json, std::string> ParsePageJson(std::string_view text) {
  bool tooDeep = false;
  // Once the limit is passed the callback rejects everything that follows, so deeper values are
  // dropped instead of stored.
  auto limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json value = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
  // Tested before is_discarded, because a value rejected by the callback can come out discarded
  // too and would then be reported as invalid JSON.
  if (tooDeep) return std::unexpected(std::string(kTooDeepText));
  if (value.is_discarded()) return std::unexpected(std::string("命令消息不是合法的 JSON"));
  return value;
}

std::expected<std::pair<std::string, nlohmann::json>, std::string> ParseCallMessage(
    std::string_view text) {
  auto msg = ParsePageJson(text);
  // Only excessive depth keeps its own text; other parse failures share one message with valid
  // JSON that is not an object.
  if (!msg && msg.error() == kTooDeepText) return std::unexpected(msg.error());
  if (!msg || !msg->is_object())
    return std::unexpected(std::string("命令消息不是合法的 JSON 对象"));
  auto cmd = msg->find("cmd");
  if (cmd == msg->end() || !cmd->is_string())
    return std::unexpected(std::string("命令消息缺少命令名"));
  // Missing args become null. Their kind is not checked here, as Invoke refuses anything but an
  // object or null.
  nlohmann::json args = msg->contains("args") ? (*msg)["args"] : nlohmann::json();
  return std::make_pair(cmd->get<std::string>(), std::move(args));
}

}  // namespace quillfen::shell
