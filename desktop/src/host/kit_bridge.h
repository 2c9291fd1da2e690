// The kit plugin inside the program: its three commands in the app's table and the window
// port through which it reaches the main web view.
#pragma once

#include "host/gtk_host.h"
#include "lib/commands.h"
#include "lib/kit.h"

namespace quillfen::host {

// The main web view as the kit sees it. Callable from any thread; GTK is touched only on the
// main thread.
class KitWindowPort final : public kit::KitPort {
 public:
  explicit KitWindowPort(GtkHost& host) : host_(host) {}
  bool HasMainView() override;
  bool EmitToMain(std::string_view event, const nlohmann::json& payload) override;
  void FocusMain() override;

 private:
  GtkHost& host_;
};

// "plugin:quillfen-kit|register", "|reply" and "|set_account".
void RegisterKitCommands(shell::CommandRegistry& commands, kit::KitPlugin& kit);

}  // namespace quillfen::host
