/*
 * Registers the dock and chat commands over one shared, read-only ChatSystem. The dock commands
 * reply before they return; open_coding_chat replies from a runtime task, or at once when the task
 * could not be started.
 */
#include "lib/coding_commands.h"

#include <memory>

namespace quillfen::shell {

void RegisterCodingCommands(CommandRegistry& commands, Runtime& runtime, WindowGeometryFn geometry,
                            coding::ChatSystem chat) {
  // Each handler and a running task hold a share, so the task can finish with it whatever becomes
  // of the handlers.
  auto sys = std::make_shared<const coding::ChatSystem>(std::move(chat));

  ArgSpec slot{"slot", ArgType::Custom, true,
               [](const nlohmann::json& v) { return dock::ParseSlot(v).has_value(); },
               "吸附位矩形（含数字 x、y、width、height 的对象，或四个数字的数组）"};
  commands.Add("coding_dock_publish", {slot}, [geometry, sys](CommandCall call) {
    auto window = geometry(call.origin.windowLabel);
    if (!window) return call.reply(std::unexpected(window.error()));
    // Dereferencing ParseSlot's result relies on the dispatcher: the argument is required, and its
    // accepts check has already parsed the same value.
    dock::Slot converted = dock::ConvertSlot(*dock::ParseSlot(call.args.at("slot")), *window);
    auto done =
        dock::PublishDock(sys->getEnv, converted, window->handle, sys->pid, sys->unixMillis());
    if (!done) return call.reply(std::unexpected(done.error()));
    call.reply(Answer(nullptr));
  });
  commands.Add("coding_dock_state", {}, [sys](CommandCall call) {
    auto state = dock::ReadDockState(sys->getEnv);
    // Having no dock state is a success with null, not a failure.
    call.reply(Answer(state ? nlohmann::ordered_json(*state) : nlohmann::ordered_json(nullptr)));
  });
  commands.Add("coding_dock_clear", {}, [sys](CommandCall call) {
    dock::ClearDock(sys->getEnv);
    call.reply(Answer(nullptr));
  });

  commands.Add("open_coding_chat", {}, [&runtime, sys](CommandCall call) {
    auto reply = call.reply;
    bool started = runtime.Spawn([sys, reply](std::stop_token) {
      auto done = coding::DeliverChatRequest(*sys);
      if (!done) return reply(std::unexpected(done.error()));
      reply(Answer(nullptr));
    });
    if (!started) reply(std::unexpected(std::string("程序正在退出")));
  });
}

}  // namespace quillfen::shell
