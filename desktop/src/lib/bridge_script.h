// The page side of the command and event bridge, as scripts the host injects.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillfen::shell {

// The isolated script world that alone can reach the host's message handler, and the
// handler's name. Page scripts cannot run in that world, and its relay is injected only into
// the top frame of the program's own pages.
inline constexpr std::string_view kBridgeWorld = "quillfen-bridge";
inline constexpr std::string_view kBridgeHandler = "quillfen";

// Defines window.__QUILLFEN__ with invoke(cmd, args) and listen(event, handler) in the page.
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
