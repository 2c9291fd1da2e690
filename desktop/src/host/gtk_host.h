// The Linux host: the main window with its WebKitGTK web view, the app:// scheme that serves
// the front end, and the bridge between the page and the shell core.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "lib/app.h"

namespace quillfen::host {

class GtkHost final : public shell::EventSink {
 public:
  explicit GtkHost(shell::App& app) : app_(app) {}
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;
  ~GtkHost() override;

  // Creates the window of the configuration and starts loading its page.
  void CreateMainWindow();
  // Runs the event loop until the last window is closed.
  void Run();

  void EmitTo(std::string_view label, std::string_view event,
              const nlohmann::json& payload) override;
  // The main window, parent of the program's own dialogs; null before it exists or once closed.
  GtkWindow* MainWindow() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  static void OnWindowDestroyed(GtkWidget* window, gpointer self);
  static void ServeApp(WebKitURISchemeRequest* request, gpointer self);
  static gboolean OnCall(WebKitUserContentManager* manager, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer self);
  std::string LabelOf(WebKitWebView* view) const;

  shell::App& app_;
  WebKitWebContext* webContext_ = nullptr;
  std::map<std::string, WebKitWebView*, std::less<>> views_;  // by label
  GtkWidget* window_ = nullptr;
};

// The user's folders that the file scope names, as this system reports them.
std::map<std::string, std::string> ScopeFolders();

}  // namespace quillfen::host
