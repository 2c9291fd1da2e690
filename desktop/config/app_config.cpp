/*
 * Supplies the program's fixed settings through four accessors. Each keeps one function-local
 * static, built on its first call, and returns the same object by const reference from then on, so
 * callers share it and cannot change it. The updater settings are the one part assembled in code:
 * MakeUpdater fills them from two build macros while Config builds its object. The other values
 * are literals written here.
 */
#include "config/app_config.h"

#ifndef QF_UPDATE_ORIGIN
// The guard lets the build define the macro first; without it, this line would redefine the
// build's value. A build that sets it must pass a quoted string literal, since the value
// initialises a std::string.
#define QF_UPDATE_ORIGIN ""
#endif
#ifndef QF_UPDATE_PUBKEY
// Guarded like the origin and set independently of it: a build can define either macro without the
// other.
#define QF_UPDATE_PUBKEY ""
#endif

namespace quillfen::shell {

namespace {

// A helper function, because the endpoint list depends on a condition, which the designated
// initialiser in Config cannot state in place. It runs once, during the first call of Config.
UpdaterSettings MakeUpdater() {
  UpdaterSettings u;
  // The update server and its key are build settings; a build without them has no endpoint.
  std::string origin = QF_UPDATE_ORIGIN;
  // The two parts are joined with no separator. kUpdatePath begins with a slash, so the origin
  // must be scheme and host without a trailing one; otherwise the address would hold "//api". The
  // view is turned into a std::string first because a string and a string_view have no common
  // operator+ before C++26.
  if (!origin.empty()) u.endpoints.push_back(origin + std::string(kUpdatePath));
  // Copied whether or not an endpoint was added, so code that asks if there is a server to contact
  // has to look at endpoints, not at the key.
  u.pubkey = QF_UPDATE_PUBKEY;
  // This field is a view, unlike the endpoints and the key, which own their text. It must be given
  // a literal or other text that lives as long as the program, not a local string.
  u.installMode = "passive";
  return u;
}

}  // namespace

// The initialisers must keep the order in which app_config.h declares the fields, or the code does
// not compile. A field left out compiles without an error and becomes false, 0 or empty, so a new
// field in the header needs its value added here too.
const AppConfig& Config() {
  // Some values must change together. localOrigin is spelled out again in
  // pluginFrameSecurityPolicy, which a test compares, and backendExecutable is the last part of
  // the externalBin entry. In the policies, adjacent literals are joined as they stand, so each
  // piece but the last must end in a space. A directive that is not listed falls back to
  // default-src: scripts of the main page are limited to 'self', and the sandbox and plugin frame
  // policies, having no connect-src, refuse connections through 'none'.
  static const AppConfig config{
      .identity =
          {
              .productName = "QuillfenCanvas",
              .version = "0.2.21",
              .identifier = "com.quillfen.canvas",
              .packageId = "quillfen-canvas",
              .authors = "Quillfen",
              .description = "QuillfenCanvas — 无限画布独立桌面客户端",
          },
      .window =
          {
              .label = "main",
              .url = "index.html",
              .title = "QuillfenCanvas",
              .width = 1440,
              .height = 900,
              .minWidth = 1100,
              .minHeight = 720,
              .center = false,
              .resizable = true,
              .maximizable = true,
              .minimizable = true,
              .closable = true,
              .decorations = true,
              .visible = true,
              .focus = true,
              .focusable = true,
              .fullscreen = false,
              .maximized = false,
              .transparent = false,
              .alwaysOnTop = false,
              .alwaysOnBottom = false,
              .visibleOnAllWorkspaces = false,
              .contentProtected = false,
              .skipTaskbar = false,
              .shadow = true,
              .dragDropEnabled = true,
              .backgroundThrottling = false,
              .zoomHotkeysEnabled = false,
              .allowLinkPreview = true,
              .generalAutofillEnabled = true,
          },
      .contentSecurityPolicy =
          "default-src 'self'; img-src 'self' data: blob: https: http:; "
          "media-src 'self' data: blob: https: http:; style-src 'self' 'unsafe-inline'; "
          "frame-src 'self' http: https:; connect-src 'self' ipc: http://ipc.localhost "
          "http://localhost:* http://127.0.0.1:* ws://localhost:* http: https: ws: wss: blob: "
          "data:",
      .sandboxSecurityPolicy = "default-src 'none'; script-src 'self' 'unsafe-eval'",
      // The plugin frame is sandboxed: its origin is opaque, and WebKit matches 'self' against
      // that origin, so the frame's own files are named by the program's origin.
      .pluginFrameSecurityPolicy =
          "default-src 'none'; script-src app://localhost blob:; "
          "style-src app://localhost 'unsafe-inline' blob:; "
          "img-src data: blob: http://127.0.0.1:*; media-src data: blob: http://127.0.0.1:*",
      .bundle =
          {
              .devUrl = "http://localhost:1420/",
              .frontendDist = "../dist",
              .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico"},
              .externalBin = {"binaries/loomhall"},
          },
      .updater = MakeUpdater(),
      .localOrigin = "app://localhost",
      .backendExecutable = "loomhall",
  };
  return config;
}

// Names without a prefix are the program's own commands; the others have the form "plugin:", the
// plugin, a bar and the command. The list is grouped by subject and not sorted:
// "plugin:window|set_focus" comes after "plugin:window|unminimize". A binary search over it would
// therefore miss entries.
const std::vector<std::string_view>& GrantedCommands() {
  static const std::vector<std::string_view> commands = {
      // the program's own
      "check_update",
      "coding_dock_clear",
      "coding_dock_publish",
      "coding_dock_state",
      "install_update",
      "open_coding_chat",
      "server_base",
      // the page's secrets at rest, kept out of the web view's clear storage
      "secret_delete",
      "secret_get",
      "secret_set",
      // kit
      "plugin:quillfen-kit|register",
      "plugin:quillfen-kit|reply",
      "plugin:quillfen-kit|set_account",
      // clipboard, dialogs, files, opener
      "plugin:clipboard-manager|read_image",
      "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_image",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:fs|open",
      "plugin:fs|read_file",
      "plugin:fs|stat",
      "plugin:fs|write",
      "plugin:fs|write_file",
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      // events
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      // window queries
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|theme",
      "plugin:window|title",
      // window actions
      "plugin:window|internal_toggle_maximize",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
      "plugin:window|unminimize",
      "plugin:window|set_focus",
      // webview
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      // app
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      "plugin:app|framework_version",
      // path
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      // image
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      // resources
      "plugin:resources|close",
      // menu
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      // tray
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
  };
  return commands;
}

const std::vector<std::string>& FsScopeAllow() {
  // No "$HOME/**": the whole home folder would open ~/.ssh and the shell's own key files to
  // the page. The inbox and the user's standard folders cover what the page reads and writes.
  static const std::vector<std::string> allow = {
      "$HOME/.quillfen/inbox/**",
      "$DATA/Quillfen/inbox/**",
      "$DOWNLOAD/**",
      "$DESKTOP/**",
      "$DOCUMENT/**",
      "$PICTURE/**",
  };
  return allow;
}

const std::vector<std::string>& OpenerScopeAllow() {
  static const std::vector<std::string> allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return allow;
}

}  // namespace quillfen::shell
