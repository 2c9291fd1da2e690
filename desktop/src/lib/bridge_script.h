// The page side of the command and event bridge, as scripts the host injects.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillfen::shell {

// The isolated script world that alone can reach the host's message handler, and the
// handler's name. Page scripts cannot run in that world, and its relay is injected only into
// the top frame of the program's own pages.
inline constexpr std::string_view kBridgeWorld = "quillfen-bridge";
inline constexpr std::string_view kBridgeHandler = "quillfen";

// Calls that carry bytes are POSTs of the bytes to this path of the program's own origin, the
// command and its JSON arguments in the query (`cmd`, `args`), with the header below; the
// answer is the reply's
// body: JSON text with 200, the failure text with 400. The bytes never become script text.
inline constexpr std::string_view kBodyCallPath = "/__quillfen__/call";
// Sent with each such call: a header that another origin cannot send without asking first.
inline constexpr std::string_view kBodyCallHeader = "Quillfen-Call";

struct BodyCall {
  std::string command;
  nlohmann::json args;  // null when the query has none
};

// The call that the address of such a POST names (the whole address, query included).
std::expected<BodyCall, std::string> ParseBodyCallUri(std::string_view uri);

// Defines window.__QUILLFEN__ with invoke(cmd, args), invokeBytes(cmd, args, blob) and
// listen(event, handler) in the page.
std::string_view BridgePageScript();
// Hands links meant for a new tab (target "_blank", or a click with Ctrl or Shift) to the
// system's handler instead of the web view, for web, mail and phone addresses only.
std::string_view ExternalLinkScript();
// Relays the page's calls to the host's handler and the answers back.
std::string_view BridgeRelayScript();
// Delivers one event to the page's listeners.
std::string EventScript(std::string_view event, const nlohmann::json& payload);
// JSON text safe to hand to the page (invalid UTF-8 replaced).
std::string DumpForPage(const nlohmann::json& value);
std::string DumpForPage(const nlohmann::ordered_json& value);

}  // namespace quillfen::shell
