/*
 * Links the kit plugin to the program in both directions. Page calls arrive through the command
 * table and go on to the plugin, while the plugin reaches the main web view through the port,
 * which forwards to the host. Both keep plain references, so plugin and host must outlive their
 * use.
 */
#include "host/kit_bridge.h"

#include <glib.h>

#include <string>

namespace quillfen::host {

bool KitWindowPort::HasMainView() {
  return host_.HasView(kit::kMainLabel);
}

bool KitWindowPort::EmitToMain(std::string_view event, const nlohmann::json& payload) {
  return host_.EmitTo(kit::kMainLabel, event, payload);
}

void KitWindowPort::FocusMain() {
  // Runs the lambda at once if this thread owns the default main context, otherwise queues it
  // there. A queued call carries the host's address, so the host must still exist when it runs.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        static_cast<GtkHost*>(data)->FocusView(kit::kMainLabel);
        return G_SOURCE_REMOVE;
      },
      &host_);
}

void RegisterKitCommands(shell::CommandRegistry& commands, kit::KitPlugin& kit) {
  const std::string prefix = "plugin:" + std::string(kit::kPluginName) + "|";
  commands.Add(prefix + "register", {{"tools", shell::ArgType::List, true}},
               [&kit](shell::CommandCall call) {
                 kit.Register(call.args["tools"]);
                 call.reply(nlohmann::json());
               });
  commands.Add(prefix + "reply",
               {{"id", shell::ArgType::Unsigned, true}, {"result", shell::ArgType::Any, true}},
               [&kit](shell::CommandCall call) {
                 kit.Reply(call.args["id"].get<std::uint64_t>(), call.args["result"]);
                 call.reply(nlohmann::json());
               });
  commands.Add(prefix + "set_account", {{"account", shell::ArgType::Text, true}},
               [&kit](shell::CommandCall call) {
                 auto set = kit.SetAccount(call.args["account"].get<std::string>());
                 // Returning here keeps a failed call to a single reply.
                 if (!set) return call.reply(std::unexpected(set.error()));
                 call.reply(nlohmann::json());
               });
}

}  // namespace quillfen::host
