// The coding dock and chat commands: coding_dock_publish, coding_dock_state and
// coding_dock_clear on the main thread, open_coding_chat on the runtime.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "coding/coding_chat.h"
#include "dock/dock.h"
#include "lib/commands.h"
#include "lib/runtime.h"

namespace quillfen::shell {

// The calling window's geometry by its label, read by the host on the main thread; the
// error is the host's window error.
using WindowGeometryFn =
    std::function<std::expected<dock::WindowGeometry, std::string>(std::string_view label)>;

// The runtime outlives the commands.
void RegisterCodingCommands(CommandRegistry& commands, Runtime& runtime, WindowGeometryFn geometry,
                            coding::ChatSystem chat);

}  // namespace quillfen::shell
