/*
 * Turns page calls into member calls on the host's windows. Both commands share one handler that
 * picks the label, fetches the host, runs the action and replies once, with null or an error text.
 */
#include "host/window_commands.h"

#include <string>

namespace quillfen::host {

namespace {

using Action = bool (GtkHost::*)(std::string_view label);

void Add(shell::CommandRegistry& commands, std::string_view name, Action action,
         std::function<GtkHost*()> host) {
  commands.Add(std::string(name), {{"label", shell::ArgType::Text, false}},
               [action, host](shell::CommandCall call) {
                 auto it = call.args.find("label");
                 // A label that is missing or not a string falls back to the calling window.
                 std::string label = it != call.args.end() && it->is_string()
                                         ? it->get<std::string>()
                                         : call.origin.windowLabel;
                 // Asked for on each call, since the commands are registered before the host
                 // exists.
                 GtkHost* h = host();
                 if (!h) return call.reply(std::unexpected(std::string(kNoWindowsText)));
                 if (!(h->*action)(label))
                   return call.reply(std::unexpected(std::string(kNoWindowText) + label));
                 call.reply(nlohmann::json());
               });
}

}  // namespace

void RegisterWindowCommands(shell::CommandRegistry& commands, std::function<GtkHost*()> host) {
  Add(commands, kUnminimizeCommand, &GtkHost::UnminimizeView, host);
  Add(commands, kSetFocusCommand, &GtkHost::PresentView, host);
}

}  // namespace quillfen::host
