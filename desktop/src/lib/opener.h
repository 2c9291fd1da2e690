// Opening web, mail and phone addresses from the page with the system's handler.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "lib/runtime.h"
#include "platform/child_process.h"

namespace quillfen::shell {

inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";
inline constexpr std::string_view kOpenFailedText = "打开链接失败: ";

using UrlHandlerStarter =
    std::function<std::expected<platform::SpawnedChild, std::string>(const std::string& url)>;

// Starts the handler for url and waits up to wait for it to end: a handler that fails is a
// failure; one still running then counts as opened, since some stay in the foreground with
// the browser they started.
std::expected<void, std::string> OpenUrl(const UrlHandlerStarter& start, const std::string& url,
                                         std::chrono::milliseconds wait, std::stop_token stop = {});

// plugin:opener|open_url {url}, answered with null. The access check holds the address
// against the opener scope before this runs.
void RegisterOpenerCommands(CommandRegistry& commands, Runtime& runtime, UrlHandlerStarter start,
                            std::chrono::milliseconds wait);

}  // namespace quillfen::shell
