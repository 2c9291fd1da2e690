/*
 * Shows the program's page in a WebKitGTK view and carries the traffic between the two. Files
 * requested under the app scheme are served from the frontend folder. Commands arrive either as
 * script messages with a reply or as POST requests on that scheme; both go through app_.Invoke,
 * and their answers are handed back to the main context. Events travel the other way as scripts
 * evaluated in the view, after the page's address is checked. CreateMainWindow sets up the scheme,
 * scripts and window and has to come before Run, which lasts until the window is destroyed.
 */
#include "host/gtk_host.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "lib/bridge_script.h"
#include "lib/frontend_files.h"
#include "platform/folders.h"
#include "platform/gpu.h"

namespace quillfen::host {

namespace {

// The configured local origin has to use this scheme, as only requests under it reach ServeApp.
constexpr const char* kScheme = "app";

// g_bytes_new copies the text, so the caller's string may go away while WebKit is still reading.
// The response and stream hold their own references, which is why the local ones can be dropped
// right after finishing the request.
void FinishWithStatus(WebKitURISchemeRequest* request, int status, const char* reason,
                      const std::string& text, const char* type = "text/plain; charset=utf-8") {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One pending answer to a page's call. WebKit objects are touched only on the main thread.
struct PendingReply {
  // Both pointers are references taken in OnCall and released in DeliverReply.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Set by the first answer; later ones are dropped, since the reply can be used just once.
  std::atomic<bool> answered{false};
};

struct ReplyDelivery {
  std::shared_ptr<PendingReply> pending;
  shell::Answer answer;
};

// A successful answer goes to the page as JSON text inside a JavaScript string, a failed one as an
// error message. Both references are released here, so this must run once per call; the answered
// flag ensures that.
gboolean DeliverReply(gpointer data) {
  auto* d = static_cast<ReplyDelivery*>(data);
  PendingReply& p = *d->pending;
  if (d->answer) {
    std::string json = shell::DumpForPage(*d->answer);
    JSCValue* value = jsc_value_new_string(p.context, json.c_str());
    webkit_script_message_reply_return_value(p.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p.reply, d->answer.error().c_str());
  }
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
  // Makes the source run once; GLib then calls FreeDelivery on the data.
  return G_SOURCE_REMOVE;
}

void FreeDelivery(gpointer data) {
  delete static_cast<ReplyDelivery*>(data);
}

// The answer to a call that came as a POST, delivered on the main thread.
struct BodyReplyDelivery {
  WebKitURISchemeRequest* request;  // owned
  shell::Answer answer;
};

// A failed command becomes status 400 with its error as plain text, so the page can tell it from a
// JSON result by the status.
gboolean DeliverBodyReply(gpointer data) {
  auto* d = static_cast<BodyReplyDelivery*>(data);
  if (d->answer) {
    FinishWithStatus(d->request, 200, "OK", shell::DumpForPage(*d->answer),
                     "application/json; charset=utf-8");
  } else {
    FinishWithStatus(d->request, 400, "Bad Request", d->answer.error());
  }
  return G_SOURCE_REMOVE;
}

// Drops the request reference taken in ServeBodyCall. It runs as the source's destroy notify,
// after the response has been sent.
void FreeBodyReply(gpointer data) {
  auto* d = static_cast<BodyReplyDelivery*>(data);
  g_object_unref(d->request);
  delete d;
}

// The whole body of a request; WebKit hands it over as a stream of what the page sent.
std::expected<std::string, std::string> ReadBody(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body stream is not an error; it yields an empty string.
  if (!in) return out;
  char buf[256 << 10];
  GError* error = nullptr;
  for (;;) {
    // Zero marks the end of the stream and a negative count a failure. Both leave the loop, and
    // error tells them apart below.
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(in);
  if (error) {
    std::string why = error->message;
    g_error_free(error);
    return std::unexpected("读取请求内容失败: " + why);
  }
  return out;
}

// The web view's own menu offers page actions (back, reload, open the picture in a window) that
// break the program's page and speak English: outside a text field there is none, inside one only
// the editing actions, under the program's own words.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                       gpointer) {
  // Returning TRUE tells WebKit that the event is handled, which suppresses its menu.
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  struct Kept {
    WebKitContextMenuAction action;
    const char* label;
  };
  static constexpr Kept kKept[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴"},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选"},
  };
  std::vector<WebKitContextMenuItem*> keep;
  // The outer loop runs over the program's own list, so the menu has the same order whatever
  // WebKit proposed. An action WebKit did not offer finds no match and is left out.
  for (const Kept& k : kKept) {
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      if (webkit_context_menu_item_get_stock_action(item) == k.action) {
        keep.push_back(
            webkit_context_menu_item_new_from_stock_action_with_label(k.action, k.label));
        break;
      }
    }
  }
  // The old items are removed only after the search, which walks that same list.
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* item : keep) webkit_context_menu_append(menu, item);
  // If none of the editing actions was offered, the menu is suppressed rather than shown empty.
  return keep.empty() ? TRUE : FALSE;
}

// An event on its way to the main thread. EmitToAll leaves view null and goes through the views on
// delivery instead.
struct EventDelivery {
  GtkHost* host;
  WebKitWebView* view;
  std::string script;
};

}  // namespace

// Destroying the window emits "destroy", so OnWindowDestroyed clears the maps and window_ while
// the host still exists. After the user has closed the window, window_ is already null and nothing
// is left to do.
GtkHost::~GtkHost() {
  if (window_) gtk_widget_destroy(window_);
}

void GtkHost::OnWindowDestroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  {
    std::lock_guard lock(self->viewsMu_);
    self->views_.clear();
    self->pages_.clear();
  }
  // Cleared so the destructor does not destroy the window a second time. The loop level is checked
  // next because gtk_main_quit needs a running loop, and there is none when the destructor gets
  // here after Run has returned.
  self->window_ = nullptr;
  // The last window closed ends the program.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// The order of the steps matters: the scheme, the scripts and the message handler are in place
// before the first load, and the view is in views_ before its signals can fire. Loading is merely
// started here; the main loop carries it on.
void GtkHost::CreateMainWindow() {
  const shell::AppConfig& config = *app_.context().config;
  const shell::WindowConfig& w = config.window;

  webContext_ = webkit_web_context_get_default();
  // The host itself is passed as the callback data with no destroy notify, so it must outlive any
  // request under this scheme.
  webkit_web_context_register_uri_scheme(webContext_, kScheme, &GtkHost::ServeApp, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext_);
  // Secure and CORS-enabled: crypto.subtle, localStorage, module imports and fetch to the
  // loopback service all need a secure origin that may send and receive CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string ownPages = std::string(config.localOrigin) + "/*";
  // A null-terminated list of address patterns that limits both injected scripts to pages of the
  // program's own origin.
  const char* allow[] = {ownPages.c_str(), nullptr};
  // Without a graphics processor, OpenGL compositing is drawn by the CPU on every frame the
  // page changes (a spinner keeps it busy for a whole generation); drawing without it costs a
  // fraction of that.
  const bool composited = platform::HasGpuRenderNode();
  std::string pageScript(shell::BridgePageScript()), relayScript(shell::BridgeRelayScript());
  pageScript += "\n";
  pageScript += shell::ExternalLinkScript();
  // A view transition needs compositing: drawn without it, the window stays blank once one
  // starts. Pages then take the path for web views without them.
  if (!composited) pageScript += "\ndelete Document.prototype.startViewTransition;\n";
  std::string world(shell::kBridgeWorld), handler(shell::kBridgeHandler);
  // The page script runs among the page's own scripts, while the relay runs in a separate named
  // script world. Both are injected at document start, before the page's code, and in the top
  // frame alone, so embedded frames get no bridge.
  WebKitUserScript* page =
      webkit_user_script_new(pageScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relayScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(page);
  webkit_user_script_unref(relay);
  // Registered in the relay's world only: scripts in the page's own world do not see this handler
  // and have to go through the relay.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         world.c_str());
  // The part after "::" is the signal detail, so OnCall runs for this handler's messages and no
  // others.
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkHost::OnCall), this);

  // The context and the content manager can be given to a web view only while it is being
  // constructed, hence g_object_new with properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!composited)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

  std::string title(w.title);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  // GTK takes just the fields named by the flags, so the zeros left in the other limits have no
  // effect.
  GdkGeometry limits{};
  limits.min_width = w.minWidth;
  limits.min_height = w.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(window), w.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), w.focus);
  gtk_window_set_keep_above(GTK_WINDOW(window), w.alwaysOnTop);
  gtk_window_set_keep_below(GTK_WINDOW(window), w.alwaysOnBottom);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), w.skipTaskbar);
  if (w.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  window_ = window;
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkHost::OnWindowDestroyed), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  {
    // Must come before the load starts: OnLoadChanged and OnUriChanged look the view up here, and
    // an unknown view would give the hook an empty label and leave pages_ without an entry.
    std::lock_guard lock(viewsMu_);
    views_[std::string(w.label)] = view;
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkHost::OnLoadChanged), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(&GtkHost::OnUriChanged), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  std::string url = std::string(config.localOrigin) + "/" + std::string(w.url);
  webkit_web_view_load_uri(view, url.c_str());
  if (w.visible) gtk_widget_show_all(window);
}

// Blocks until OnWindowDestroyed quits the loop.
void GtkHost::Run() {
  gtk_main();
}

bool GtkHost::HasView(std::string_view label) const {
  std::lock_guard lock(viewsMu_);
  return views_.find(label) != views_.end();
}

// The lock covers just the map lookup; the widget calls after it belong on the main thread.
// gtk_widget_get_toplevel returns the topmost widget even when that is no window, so the type is
// checked before the cast.
GtkWindow* GtkHost::WindowOf(std::string_view label) const {
  WebKitWebView* view = nullptr;
  {
    std::lock_guard lock(viewsMu_);
    auto it = views_.find(label);
    if (it != views_.end()) view = it->second;
  }
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Restores a minimised window, shows a hidden one and then raises it. An unknown label is ignored,
// whereas the two functions below report it.
void GtkHost::FocusView(std::string_view label) {
  GtkWindow* top = WindowOf(label);
  if (!top) return;
  gtk_window_deiconify(top);
  gtk_widget_show(GTK_WIDGET(top));
  gtk_window_present(top);
}

// Restores the window without asking for it to be raised; false means the label has no window.
bool GtkHost::UnminimizeView(std::string_view label) {
  GtkWindow* top = WindowOf(label);
  if (!top) return false;
  gtk_window_deiconify(top);
  return true;
}

bool GtkHost::PresentView(std::string_view label) {
  GtkWindow* top = WindowOf(label);
  if (!top) return false;
  gtk_window_present(top);
  return true;
}

// Of WebKit's load events only the start and the finish are passed on. The hook's second argument
// is true for the start.
void GtkHost::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  if (!self->pageLoadHook_) return;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  self->pageLoadHook_(self->LabelOf(view), event == WEBKIT_LOAD_STARTED);
}

// Keeps a copy of each view's address under the lock, so EmitTo can check the page without calling
// WebKit from another thread. A null address is stored as an empty string.
void GtkHost::OnUriChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::lock_guard lock(self->viewsMu_);
  for (const auto& [label, v] : self->views_) {
    if (v == view) self->pages_[label] = uri ? uri : "";
  }
}

// Gives an empty string for a view that is not registered. It takes viewsMu_ itself, so OnCall
// calls it after its own locked block has ended.
std::string GtkHost::LabelOf(WebKitWebView* view) const {
  std::lock_guard lock(viewsMu_);
  for (const auto& [label, v] : views_) {
    if (v == view) return label;
  }
  return "";
}

// Answers each request under the app scheme: first the origin check, then the command path, then
// the file lookup, and last the headers that depend on path and type. Failures before the file is
// read end as plain text with status 404.
void GtkHost::ServeApp(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  const shell::AppContext& ctx = self->app_.context();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (shell::OriginOf(uri ? uri : "") != ctx.config->localOrigin) {
    return FinishWithStatus(request, 404, "Not Found", "未找到");
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Tested before the file lookup, so a frontend file with this path would not be served.
  if (path && std::string_view(path) == shell::kBodyCallPath) return self->ServeBodyCall(request);
  // The lookup gets its file test and its log output as callbacks; here the test accepts regular
  // files only and log lines go to stderr.
  auto file = shell::FindFrontendFile(
      ctx.frontendDir, path ? path : "",
      [](const std::string& f) { return g_file_test(f.c_str(), G_FILE_TEST_IS_REGULAR); },
      [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      });
  if (!file) return FinishWithStatus(request, 404, "Not Found", file.error());
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
    return FinishWithStatus(request, 404, "Not Found", "未找到: " + std::string(path ? path : ""));
  }
  // The bytes take over contents, so no g_free follows; the buffer is freed when the last
  // reference to the bytes is dropped.
  GBytes* bytes = g_bytes_new_take(contents, length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  std::string type(shell::ContentTypeFor(*file));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  std::string csp(shell::PolicyFor(path ? path : "", type,
                                   {.page = ctx.config->contentSecurityPolicy,
                                    .sandbox = ctx.config->sandboxSecurityPolicy,
                                    .pluginFrame = ctx.config->pluginFrameSecurityPolicy}));
  const bool anyOrigin = shell::OpenToAnyOrigin(path ? path : "");
  // A header set is attached only when there is something to send; otherwise the response keeps
  // just its content type.
  if (!csp.empty() || anyOrigin) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    if (anyOrigin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Handles a command sent as a POST, with the command and arguments in the address and the data in
// the body. The checks run from method to sender to address, and the body is read only after they
// pass. Each refusal has its own status: 405, 403 or 400.
void GtkHost::ServeBodyCall(WebKitURISchemeRequest* request) {
  const shell::AppContext& ctx = app_.context();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST")
    return FinishWithStatus(request, 405, "Method Not Allowed", "命令请求只接受 POST");
  // The sender is the frame that made the request: only the program's own page may call. A
  // frame of another origin inside it (a plugin's sandboxed frame: "null") names its origin;
  // WebKit sends none from the page's own origin. The call header cannot be sent across
  // origins without a preflight, which this path never allows, nor by a form.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* sender = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* marked =
      headers ? soup_message_headers_get_one(headers, shell::kBodyCallHeader.data()) : nullptr;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if ((sender && shell::OriginOf(sender) != ctx.config->localOrigin) || !marked || !view)
    return FinishWithStatus(request, 403, "Forbidden", "命令只接受本程序页面的调用");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto call = shell::ParseBodyCallUri(uri ? uri : "");
  if (!call) return FinishWithStatus(request, 400, "Bad Request", call.error());
  auto body = ReadBody(request);
  if (!body) return FinishWithStatus(request, 400, "Bad Request", body.error());

  const char* page = webkit_web_view_get_uri(view);
  // The caller's identity comes from the view and the page it shows, not from anything the request
  // says about itself.
  shell::CallOrigin origin{LabelOf(view), page ? page : ""};
  // Shared because the callback may be copied; all copies have to see the same flag.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The command may answer after this handler has returned, so an extra reference keeps the
  // request alive until FreeBodyReply.
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  app_.Invoke(
      call->command, call->args, origin,
      [answered, held](shell::Answer answer) {
        // The exchange lets one answer through even if two threads answer together. A second
        // delivery would finish the request twice and drop a reference it does not own.
        if (answered->exchange(true)) return;
        // From another thread this queues the delivery for the main loop. On the thread that owns
        // the main context GLib calls the function directly, so the answer may be sent before
        // Invoke returns.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, DeliverBodyReply,
                                   new BodyReplyDelivery{held, std::move(answer)}, FreeBodyReply);
      },
      std::make_shared<const std::string>(std::move(*body)));
}

// Finds the view the message came from, parses the call and passes it to the application. TRUE is
// returned on each path because the reply is always handled here, either at once with an error or
// later through DeliverReply.
gboolean GtkHost::OnCall(WebKitUserContentManager* manager, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkHost*>(data);
  WebKitWebView* view = nullptr;
  {
    std::lock_guard lock(self->viewsMu_);
    for (const auto& [label, v] : self->views_) {
      // The signal names only the content manager, so the view is found by comparing managers.
      if (webkit_web_view_get_user_content_manager(v) == manager) view = v;
    }
  }
  if (!view || !jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "命令消息无效");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  auto call = shell::ParseCallMessage(text ? text : "");
  g_free(text);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }
  // The caller is who the host sees: the view's label and the page it shows right now.
  const char* uri = webkit_web_view_get_uri(view);
  shell::CallOrigin origin{self->LabelOf(view), uri ? uri : ""};

  auto pending = std::make_shared<PendingReply>();
  // The reply and the JavaScript context are needed after this handler returns, so both get a
  // reference that DeliverReply releases.
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  self->app_.Invoke(call->first, call->second, origin, [pending](shell::Answer answer) {
    if (pending->answered.exchange(true)) return;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, DeliverReply,
                               new ReplyDelivery{pending, std::move(answer)}, FreeDelivery);
  });
  return TRUE;
}

// Returns false when the label is unknown or its last recorded page is not local, which includes a
// view with no recorded address yet. True means the event was handed on, not that the page
// received it: the address is checked again on delivery.
bool GtkHost::EmitTo(std::string_view label, std::string_view event,
                     const nlohmann::json& payload) {
  WebKitWebView* view = nullptr;
  {
    std::lock_guard lock(viewsMu_);
    auto it = views_.find(label);
    if (it == views_.end()) return false;
    auto page = pages_.find(label);
    if (page == pages_.end() || !app_.context().acl.IsLocal(page->second)) return false;
    view = it->second;
  }
  // The script text is built on the calling thread, so the payload need not outlive this call.
  auto* d = new EventDelivery{this, view, shell::EventScript(event, payload)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<EventDelivery*>(data);
        const char* uri = webkit_web_view_get_uri(d->view);
        // Events carry the program's own traffic; a page from elsewhere gets none, also when
        // it came in after the check above.
        if (d->host->app_.context().acl.IsLocal(uri ? uri : "")) {
          // -1 marks the script as null-terminated, and the null world name selects the page's own
          // script world. With no callback given, the script's result and errors are ignored.
          webkit_web_view_evaluate_javascript(d->view, d->script.c_str(), -1, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      d, [](gpointer data) { delete static_cast<EventDelivery*>(data); });
  return true;
}

// Checks each view on its own at delivery, so a view showing a foreign page is skipped while the
// others still get the event. Unlike EmitTo, the caller learns nothing about who was reached.
void GtkHost::EmitToAll(std::string_view event, const nlohmann::json& payload) {
  auto* d = new EventDelivery{this, nullptr, shell::EventScript(event, payload)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<EventDelivery*>(data);
        for (const auto& [label, view] : d->host->views_) {
          const char* uri = webkit_web_view_get_uri(view);
          if (d->host->app_.context().acl.IsLocal(uri ? uri : "")) {
            webkit_web_view_evaluate_javascript(view, d->script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
          }
        }
        return G_SOURCE_REMOVE;
      },
      d, [](gpointer data) { delete static_cast<EventDelivery*>(data); });
}

// Tells two failures apart: no window for the label, and a window that has no GdkWindow yet
// because GTK creates one only when the widget is realised.
std::expected<GdkWindow*, std::string> GtkHost::ShownWindow(std::string_view label) const {
  GtkWindow* top = WindowOf(label);
  if (!top) return std::unexpected(std::string(kNoWindowText) + std::string(label));
  GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(top));
  if (!win) return std::unexpected("窗口 " + std::string(label) + " 尚未显示");
  return win;
}

// Reads the state GDK currently holds for the window, which follows the window manager and may
// differ from what was last requested.
std::expected<bool, std::string> GtkHost::IsFullscreen(std::string_view label) {
  auto win = ShownWindow(label);
  if (!win) return std::unexpected(win.error());
  return (gdk_window_get_state(*win) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<dock::WindowGeometry, std::string> GtkHost::Geometry(std::string_view label) {
  auto shown = ShownWindow(label);
  if (!shown) return std::unexpected(shown.error());
  GdkWindow* win = *shown;
#ifdef GDK_WINDOWING_X11
  // A build with X11 support can still run on another display such as Wayland, so the window's
  // type is checked at run time as well.
  if (GDK_IS_X11_WINDOW(win)) {
    // GDK reports logical pixels; the dock file wants physical ones.
    int scale = gdk_window_get_scale_factor(win);
    int innerX = 0, innerY = 0;
    // The origin is the corner of the client area, while the frame extents include the window
    // manager's decorations. With scale 2, an origin x of 56 and a frame x of 50 become 112 and
    // 100, and ConvertSlot turns the difference back into 6 logical pixels.
    gdk_window_get_origin(win, &innerX, &innerY);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(win, &frame);
    dock::WindowGeometry g;
    g.scale = scale;
    g.innerX = innerX * scale;
    g.innerY = innerY * scale;
    g.outerX = frame.x * scale;
    g.outerY = frame.y * scale;
    g.handle = static_cast<int64_t>(gdk_x11_window_get_xid(win));
    return g;
  }
#endif
  return std::unexpected(std::string("窗口句柄只在 X11 显示上可用"));
}

// Maps variable names to folders on this machine. A folder that cannot be determined has no entry,
// so callers must expect missing keys.
std::map<std::string, std::string> ScopeFolders() {
  std::map<std::string, std::string> folders;
  auto home = platform::HomeDir();
  if (home) folders["HOME"] = *home;
  if (auto data = platform::UserDataDir()) folders["DATA"] = *data;
  struct Special {
    const char* var;
    GUserDirectory dir;
    const char* fallback;
  };
  const Special specials[] = {
      {"DOWNLOAD", G_USER_DIRECTORY_DOWNLOAD, "Downloads"},
      {"DESKTOP", G_USER_DIRECTORY_DESKTOP, "Desktop"},
      {"DOCUMENT", G_USER_DIRECTORY_DOCUMENTS, "Documents"},
      {"PICTURE", G_USER_DIRECTORY_PICTURES, "Pictures"},
  };
  for (const auto& s : specials) {
    const char* dir = g_get_user_special_dir(s.dir);
    // The configured folder wins. Without one, a home of /home/u gives /home/u/Downloads for
    // DOWNLOAD; with no home either, the path stays empty and is skipped below.
    std::string path = dir ? dir : (home ? *home + "/" + s.fallback : "");
    // xdg-user-dirs points a folder the user turned off at the home folder itself; such a
    // folder would widen the scope to the whole home, so it is left out.
    if (path.empty() || path == "/" || (home && path == *home)) continue;
    folders[s.var] = path;
  }
  return folders;
}

}  // namespace quillfen::host
