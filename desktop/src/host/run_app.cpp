#include "host/run_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/gtk_clipboard.h"
#include "host/gtk_file_chooser.h"
#include "host/gtk_host.h"
#include "host/kit_bridge.h"
#include "host/window_commands.h"
#include "lib/app.h"
#include "lib/clipboard_commands.h"
#include "lib/dialog.h"
#include "lib/fs_commands.h"
#include "lib/opener.h"
#include "lib/secret_store.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "platform/self.h"
#include "platform/thread.h"

namespace quillfen::host {

namespace {

constexpr std::size_t kContextStack = 8u << 20;

// The front end is read from "frontend" beside the program; QUILLFEN_FRONTEND_DIR points
// elsewhere during development and in tests.
std::string FrontendDir() {
  if (const char* dir = std::getenv("QUILLFEN_FRONTEND_DIR"); dir && *dir) return dir;
  auto exeDir = platform::ExecutableDir();
  if (!exeDir) return "";
  return (std::filesystem::path(*exeDir) / "frontend").string();
}

}  // namespace

int RunApp(int argc, char** argv) {
  // Before GTK takes its options out of argv: a restart after an update runs the same line.
  platform::RememberProgram(argc, argv);
  // Declared first so it outlives every task of the app's runtime.
  shell::SecretStore secrets(shell::DefaultSecretFile());
  // Channel, Sidecar state, setup step and command table.
  shell::App app(shell::SidecarSystem::Real());

  std::optional<std::expected<shell::AppContext, std::string>> context;
  auto folders = ScopeFolders();
  std::string frontendDir = FrontendDir();
  if (!platform::RunOnThreadWithStack(
          kContextStack, [&] { context = shell::BuildAppContext(folders, frontendDir); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  if (!*context) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n",
                 context->error().c_str());
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("error while building QuillfenCanvas: 无法打开图形显示\n", stderr);
    return 101;
  }
  shell::RegisterSecretCommands(app.commands(), app.runtime(), secrets);
  shell::RegisterOpenerCommands(app.commands(), app.runtime(), platform::StartUrlHandler,
                                app.timeouts().openerWait);
  shell::RegisterClipboardCommands(app.commands(), app.runtime(), GtkSystemClipboard());
  // Registered before the page loads, so no call runs while the table changes; the chooser's
  // parent is the host's main window, which exists once the page can call.
  GtkHost* hostWindow = nullptr;
  shell::RegisterDialogCommands(
      app.commands(), [&hostWindow](const shell::OpenDialogRequest& request, auto done) {
        ShowFileChooser(hostWindow ? hostWindow->MainWindow() : nullptr, request, std::move(done));
      });
  // A name without a folder is proposed in the user's downloads, where saved files are looked for;
  // without one in the documents (both inside the file scope), else the home folder.
  auto folderOf = [&folders](const char* var) {
    auto it = folders.find(var);
    return it == folders.end() ? std::string() : it->second;
  };
  std::vector<std::string> saveFolders{folderOf("DOWNLOAD"), folderOf("DOCUMENT"),
                                       folderOf("HOME")};
  shell::RegisterSaveDialogCommand(
      app.commands(),
      [&hostWindow](const shell::SaveDialogRequest& request, auto done) {
        ShowSaveChooser(hostWindow ? hostWindow->MainWindow() : nullptr, request, std::move(done));
      },
      saveFolders);
  shell::RegisterFsCommands(app.commands(), app.runtime(), folders);
  RegisterWindowCommands(app.commands(), [&hostWindow] { return hostWindow; });
  // The kit plugin comes last, as the framework plugins before it.
  kit::KitPlugin kitPlugin("canvas", "Quillfen Canvas", 3);
  RegisterKitCommands(app.commands(), kitPlugin);
  app.Build(std::move(**context));
  GtkHost host(app);
  hostWindow = &host;
  app.SetEventSink(&host);
  app.SetHostWindows(&host);
  host.SetPageLoadHook(
      [&kitPlugin](std::string_view label, bool started) { kitPlugin.OnPageLoad(label, started); });
  host.CreateMainWindow();
  app.Setup();
  // The port refers to the host, which outlives the kit's server: the plugin is stopped first.
  std::shared_ptr<kit::KitPort> port = std::make_shared<KitWindowPort>(host);
  kitPlugin.Setup(port, std::string(app.context().config->identity.version));
  host.Run();

  app.SetEventSink(nullptr);
  app.SetHostWindows(nullptr);
  app.OnExit();
  kitPlugin.OnExit();
  kitPlugin.Stop();
  return 0;
}

}  // namespace quillfen::host
