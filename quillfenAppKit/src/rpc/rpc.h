// The tool part of the Model Context Protocol: one parsed JSON-RPC 2.0 message in, one answer
// (or none) out. Tool failures are successful answers that carry a tool error result.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/kit_host.h"

namespace quillfen::kit {

inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "quillfen-kit";
inline constexpr std::string_view kServerVersion = "1.1.0";

// Nothing for a notification (anything that is not an object with a member "id"). May block
// in host.CallTool for up to its deadline.
std::optional<nlohmann::json> HandleRpc(KitHost& host, const nlohmann::json& message);

// {"content":[{"text":"{\"code\":…,\"message\":…}","type":"text"}],"isError":true}
nlohmann::json ToolErrorResult(std::string_view code, std::string_view message);

// Parses untrusted JSON text; nothing when it is not JSON or nests deeper than 512 levels.
std::optional<nlohmann::json> ParseUntrustedJson(std::string_view text);

// Compact text, keys in ascending byte order.
std::string CompactJson(const nlohmann::json& value);

}  // namespace quillfen::kit
