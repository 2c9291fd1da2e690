// The Linux host: the main window with its WebKitGTK web view, the app:// scheme that serves
// the front end, and the bridge between the page and the shell core.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "lib/app.h"

namespace quillfen::host {

// Followed by the label.
inline constexpr std::string_view kNoWindowText = "找不到窗口 ";

class GtkHost final : public shell::EventSink, public shell::HostWindows {
 public:
  explicit GtkHost(shell::App& app) : app_(app) {}
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;
  ~GtkHost() override;

  // Creates the window of the configuration and starts loading its page.
  void CreateMainWindow();
  // Runs the event loop until the last window is closed.
  void Run();

  // Any thread. False at once when the view's page is not the program's own, so a caller that
  // waits for the page's answer does not wait for nothing.
  bool EmitTo(std::string_view label, std::string_view event,
              const nlohmann::json& payload) override;
  void EmitToAll(std::string_view event, const nlohmann::json& payload) override;
  std::expected<dock::WindowGeometry, std::string> Geometry(std::string_view label) override;
  std::expected<bool, std::string> IsFullscreen(std::string_view label) override;

  // Any thread: whether a web view with this label exists.
  bool HasView(std::string_view label) const;
  // Main thread: un-minimises, shows and focuses the window of the labelled view.
  void FocusView(std::string_view label);
  // Main thread: the window of the labelled view leaves the minimised state; false when there
  // is no such view.
  bool UnminimizeView(std::string_view label);
  // Main thread: shows that window and gives it the input focus; false when there is none.
  bool PresentView(std::string_view label);
  // Called on the main thread when a view starts (started) or finishes loading a page. Set
  // before CreateMainWindow.
  using PageLoadHook = std::function<void(std::string_view label, bool started)>;
  void SetPageLoadHook(PageLoadHook hook) { pageLoadHook_ = std::move(hook); }
  // The main window, parent of the program's own dialogs; null before it exists or once closed.
  GtkWindow* MainWindow() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnUriChanged(WebKitWebView* view, GParamSpec*, gpointer self);
  static void OnWindowDestroyed(GtkWidget* window, gpointer self);
  static void ServeApp(WebKitURISchemeRequest* request, gpointer self);
  // A command call carrying bytes, POSTed by the program's own page.
  void ServeBodyCall(WebKitURISchemeRequest* request);
  static gboolean OnCall(WebKitUserContentManager* manager, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer self);
  std::string LabelOf(WebKitWebView* view) const;
  // Main thread: the shown top-level window of the labelled view, or the window error.
  std::expected<GdkWindow*, std::string> ShownWindow(std::string_view label) const;
  // The top-level window of the labelled view; null when there is none.
  GtkWindow* WindowOf(std::string_view label) const;

  shell::App& app_;
  WebKitWebContext* webContext_ = nullptr;
  // Views by label; changed on the main thread only, under viewsMu_ so other threads may look.
  mutable std::mutex viewsMu_;
  std::map<std::string, WebKitWebView*, std::less<>> views_;
  // The page each view shows, by label, kept for the threads that may not ask WebKit.
  std::map<std::string, std::string, std::less<>> pages_;
  GtkWidget* window_ = nullptr;
  PageLoadHook pageLoadHook_;
};

// The user's folders that the file scope names, as this system reports them.
std::map<std::string, std::string> ScopeFolders();

}  // namespace quillfen::host
