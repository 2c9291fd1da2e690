// The program's skeleton: shared state, the setup step, command dispatch, events and exit.
// The host (the window and web view of one platform) drives it.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "dock/dock.h"
#include "lib/access_control.h"
#include "lib/commands.h"
#include "lib/runtime.h"
#include "lib/sidecar.h"

namespace quillfen::shell {

// The configuration with its permissions resolved for this user and machine.
struct AppContext {
  const AppConfig* config;
  AccessControl acl;
  std::string frontendDir;  // where the front-end files are read from
};

// The access rules of the configuration with the scope variables (HOME, DATA, DOWNLOAD,
// DESKTOP, DOCUMENT, PICTURE) set to this user's folders.
AccessRules BuildAccessRules(const std::map<std::string, std::string>& folders);

// folders holds the scope variables (HOME, DATA, DOWNLOAD, DESKTOP, DOCUMENT, PICTURE).
std::expected<AppContext, std::string> BuildAppContext(
    const std::map<std::string, std::string>& folders, std::string frontendDir);

// Delivers events to the web view with a label; the host implements it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when the event cannot reach the view: no view with the label, or its page is not
  // the program's own.
  virtual bool EmitTo(std::string_view label, std::string_view event,
                      const nlohmann::json& payload) = 0;
  virtual void EmitToAll(std::string_view event, const nlohmann::json& payload) = 0;
};

// The host's windows as the dock commands need them; asked on the main thread.
class HostWindows {
 public:
  virtual ~HostWindows() = default;
  // The window's scale factor, client and outer corners and native handle; the error is the
  // host's window error.
  virtual std::expected<dock::WindowGeometry, std::string> Geometry(std::string_view label) = 0;
  // Whether the window is in full screen; the error is the host's window error.
  virtual std::expected<bool, std::string> IsFullscreen(std::string_view label) = 0;
};

class App {
 public:
  // Creates the backend-ready channel and the Sidecar state and registers the commands.
  App(SidecarSystem system, ShellTimeouts timeouts = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Takes the built context; commands are refused until then.
  void Build(AppContext context);
  // The setup step, once, on the host's main thread.
  void Setup();
  // A call from a page; reply is called once, maybe later and from another thread.
  void Invoke(std::string_view command, const nlohmann::json& args, const CallOrigin& origin,
              Reply reply, Body body = nullptr);
  void SetHostWindows(HostWindows* windows) { windows_ = windows; }  // main thread
  void SetEventSink(EventSink* sink) { sink_ = sink; }  // before Setup, and cleared at exit
  bool EmitTo(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // To every window of the program.
  void EmitToAll(std::string_view event, const nlohmann::json& payload);
  // The exit event: kills the loomhall child, then stops the running tasks.
  void OnExit();

  Sidecar& sidecar() { return sidecar_; }
  const AppContext& context() const { return *context_; }
  // Units with commands of their own add them here before the page loads.
  CommandRegistry& commands() { return commands_; }
  // Where those commands run their work off the host's main thread.
  Runtime& runtime() { return runtime_; }
  const ShellTimeouts& timeouts() const { return timeouts_; }

 private:
  void RegisterAppCommands();

  SidecarSystem system_;
  ShellTimeouts timeouts_;
  BackendReadySender sender_;
  Sidecar sidecar_;
  Runtime runtime_;
  CommandRegistry commands_;
  std::optional<AppContext> context_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::atomic<EventSink*> sink_{nullptr};
  HostWindows* windows_ = nullptr;  // read by tasks of the runtime
};

}  // namespace quillfen::shell
