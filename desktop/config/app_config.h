// The application's configuration: fixed when the program is built, read once at start-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillfen::shell {

struct Identity {
  std::string_view productName;
  std::string_view version;
  std::string_view identifier;
  std::string_view packageId;
  std::string_view authors;
  std::string_view description;
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // inside the embedded front end
  std::string_view title;
  int width, height;
  int minWidth, minHeight;
  bool center;
  bool resizable, maximizable, minimizable, closable;
  bool decorations;
  bool visible, focus, focusable;
  bool fullscreen, maximized, transparent;
  bool alwaysOnTop, alwaysOnBottom, visibleOnAllWorkspaces, contentProtected, skipTaskbar;
  bool shadow;
  bool dragDropEnabled;
  bool backgroundThrottling;
  bool zoomHotkeysEnabled;
  bool allowLinkPreview;
  bool generalAutofillEnabled;
};

struct BundleConfig {
  std::string_view devUrl;
  std::string_view frontendDist;
  std::vector<std::string_view> icons;
  std::vector<std::string_view> externalBin;
};

// The manifest's path on the update server.
inline constexpr std::string_view kUpdatePath = "/api/v1/update/canvas/pro-client/latest.json";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string_view installMode;
};

struct AppConfig {
  Identity identity;
  WindowConfig window;
  std::string_view contentSecurityPolicy;
  // The policy of the front end's sandbox/ folder, where user scripts run in workers: code
  // built from text may run there, nothing may connect.
  std::string_view sandboxSecurityPolicy;
  // The policy of the plugin frame's page: plugin code runs there from text, connects nowhere.
  std::string_view pluginFrameSecurityPolicy;
  BundleConfig bundle;
  UpdaterSettings updater;
  // The page origin the host serves the front end under.
  std::string_view localOrigin;
  // The loomhall executable's file name beside the program.
  std::string_view backendExecutable;
};

const AppConfig& Config();

// The granted commands of the main window, by full name.
const std::vector<std::string_view>& GrantedCommands();
// Allow lists of the fs and opener scopes, before the folder variables are resolved.
const std::vector<std::string>& FsScopeAllow();
const std::vector<std::string>& OpenerScopeAllow();

}  // namespace quillfen::shell
