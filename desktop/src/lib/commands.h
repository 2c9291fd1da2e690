// Command dispatch: every call from a page passes the access check, then its arguments are
// checked against the command's declaration before the handler runs.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/access_control.h"

namespace quillfen::shell {

// A success is JSON for the page (objects keep the order their members were added in); a
// failure is the text the page's call rejects with.
using Answer = std::expected<nlohmann::ordered_json, std::string>;
// Called exactly once, from any thread.
using Reply = std::function<void(Answer)>;

// List: a JSON array; Unsigned: an integer from 0 to 2^64-1; Any: any JSON value, null
// included (required then means only that the member is present); Custom: any JSON value that
// `accepts` takes, `shape` says what it should be.
enum class ArgType { Text, Object, Bool, Number, List, Unsigned, Any, Custom };

struct ArgSpec {
  std::string name;
  ArgType type;
  bool required;  // an optional argument may also be left out or be null
  std::function<bool(const nlohmann::json&)> accepts = {};
  std::string shape = {};
};

// Bytes a call carries beside its arguments: large pieces that would cost the page several
// copies as base64 text in a message.
using Body = std::shared_ptr<const std::string>;

struct CommandCall {
  const nlohmann::json& args;  // always an object
  const CallOrigin& origin;
  Reply reply;
  Body body = nullptr;  // only for commands that take one
};

using Handler = std::function<void(CommandCall call)>;

class CommandRegistry {
 public:
  struct Entry {
    std::vector<ArgSpec> args;
    Handler handler;
    bool takesBody = false;
  };
  void Add(std::string name, std::vector<ArgSpec> args, Handler handler, bool takesBody = false);
  const Entry* Find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

class Dispatcher {
 public:
  Dispatcher(const AccessControl& acl, const CommandRegistry& commands)
      : acl_(acl), commands_(commands) {}

  // args is what the page sent (null counts as no arguments); body the bytes it sent beside
  // them, refused for a command that takes none.
  void Invoke(std::string_view command, const nlohmann::json& args, const CallOrigin& origin,
              Reply reply, Body body = nullptr) const;

 private:
  const AccessControl& acl_;
  const CommandRegistry& commands_;
};

// The refusal of an argument, as the dispatcher words it.
std::string InvalidArgText(std::string_view command, std::string_view arg, std::string_view why);
std::string NoBodyText(std::string_view command);

// JSON from a page, nesting deeper than 512 levels refused.
std::expected<nlohmann::json, std::string> ParsePageJson(std::string_view text);

// Reads one call message from the page: {"cmd": text, "args": object or null}. Nesting
// deeper than 512 levels is refused.
std::expected<std::pair<std::string, nlohmann::json>, std::string> ParseCallMessage(
    std::string_view text);

}  // namespace quillfen::shell
