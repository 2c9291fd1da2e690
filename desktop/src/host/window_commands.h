// The window actions the page may ask for: "plugin:window|unminimize" and
// "plugin:window|set_focus", each with an optional `label` (the calling window by default),
// answered with null.
#pragma once

#include <functional>
#include <string_view>

#include "host/gtk_host.h"
#include "lib/commands.h"

namespace quillfen::host {

inline constexpr std::string_view kUnminimizeCommand = "plugin:window|unminimize";
inline constexpr std::string_view kSetFocusCommand = "plugin:window|set_focus";
inline constexpr std::string_view kNoWindowsText = "窗口不可用";

// host gives the host once it exists (null before); the commands run on its main thread.
void RegisterWindowCommands(shell::CommandRegistry& commands, std::function<GtkHost*()> host);

}  // namespace quillfen::host
