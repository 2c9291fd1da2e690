// The GTK host inside the test process: events reach the labelled view, the page's window
// actions reach its window, and a page from another origin in the same view gets no bridge and
// no events at all.
#include "host/gtk_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test framework: Xlib's macros (None, Bool) would break its headers.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>

#include "host/kit_bridge.h"
#include "host/window_commands.h"
#include "testkit/page_server.h"
#include "testkit/testkit.h"

namespace quillfen::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace kit = shell::testing;

// Also tries the program's road for calls with bytes, with and without its header.
constexpr const char* kRemotePage = R"(<!doctype html><html><body><script>
const call = (headers) => fetch('app://localhost/__quillfen__/call?cmd=test_bytes&args=%7B%7D',
    {method: 'POST', body: 'x', headers}).then((r) => r.status, () => 'refused');
Promise.all([call({'Quillfen-Call': '1'}), call({})]).then(([marked, bare]) =>
  fetch('/report', {method: 'POST', body: JSON.stringify({
    bridge: typeof window.__QUILLFEN__, webkit: typeof window.webkit, marked, bare})}));
</script></body></html>)";

TEST(GtkHost, EventsReachTheLabelledViewAndOtherOriginsGetNoBridge) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  kit::TempDir tmp;
  kit::PageServer server(kRemotePage);
  fs::copy(HOST_TESTDATA "/events", tmp.path() / "page");
  kit::WriteFile(tmp.path() / "page" / "config.js",
                 "window.TEST_REPORT = '" + server.url() + "';\n");
  setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);

  shell::App app(shell::SidecarSystem::Real());
  auto context = shell::BuildAppContext({}, (tmp.path() / "page").string());
  ASSERT_TRUE(context);
  context->acl = shell::AccessControl([] {
    auto rules = shell::BuildAccessRules({});
    rules.granted.insert("test_emit");
    rules.granted.insert("test_bytes");
    return rules;
  }());
  app.Build(std::move(*context));
  int bytesCalls = 0;
  app.commands().Add(
      "test_bytes", {},
      [&](shell::CommandCall call) {
        ++bytesCalls;
        call.reply(nlohmann::json());
      },
      /*takesBody=*/true);
  std::vector<bool> sent;
  app.commands().Add(
      "test_emit", {{"text", shell::ArgType::Text, true}}, [&](shell::CommandCall call) {
        nlohmann::json payload = {
            {"text", call.args["text"]},
            {"nested", nlohmann::json::parse(R"({"__proto__":{"polluted":true}})")}};
        sent.push_back(app.EmitTo("main", "test://ping", payload));
        sent.push_back(app.EmitTo("main", "test://stopped", payload));  // its listener was removed
        sent.push_back(app.EmitTo("other", "test://ping", payload));    // no such view
        // From another thread too, as the runtime's tasks do.
        std::thread([&app, &sent, payload] {
          sent.push_back(app.EmitTo("main", "test://ping", payload));
        }).join();
        call.reply(nlohmann::json("emitted"));
      });
  GtkHost host(app);
  app.SetEventSink(&host);
  RegisterWindowCommands(app.commands(), [&host] { return &host; });
  host.CreateMainWindow();

  auto pump = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  };
  auto events = server.Report(60s, pump);
  ASSERT_TRUE(events) << "the events page did not report";
  nlohmann::json want = {{"event", "test://ping"},
                         {"payload",
                          {{"text", "你好 </script> \"引号\" \u2028"},
                           {"nested", {{"__proto__", {{"polluted", true}}}}}}}};
  EXPECT_EQ((*events)["answer"], "emitted");
  EXPECT_EQ((*events)["got"], nlohmann::json::array({want, want})) << events->dump();
  EXPECT_EQ((*events)["own"], nlohmann::json::array({true, true}));
  EXPECT_EQ(sent, (std::vector<bool>{true, true, false, true}));

  // The input focus elsewhere; set_focus brings it back to the window (no window manager
  // here: the window itself takes it).
  Display* x = gdk_x11_get_default_xdisplay();
  Window mine = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(host.MainWindow())));
  XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(x, False);
  auto focused = [&] {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(x, &w, &revert);
    return w;
  };
  EXPECT_NE(focused(), mine);
  server.Release("focus");
  auto windows = server.Report(60s, pump);
  ASSERT_TRUE(windows) << "the page did not report the window actions";
  SCOPED_TRACE(windows->dump());
  const auto& w = (*windows)["windows"];
  EXPECT_EQ(w["unminimize"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(w["focus"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(w["named"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(w["other"], nlohmann::json({{"error", "找不到窗口 other"}}));
  EXPECT_EQ(w["badLabel"]["error"], "命令 plugin:window|unminimize 的参数 label 无效: 应为文本");
  for (auto end = std::chrono::steady_clock::now() + 30s;
       focused() != mine && std::chrono::steady_clock::now() < end;) {
    pump();
  }
  EXPECT_EQ(focused(), mine);

  auto remote = server.Report(60s, pump);
  ASSERT_TRUE(remote) << "the remote page did not report";
  EXPECT_EQ((*remote)["bridge"], "undefined");
  EXPECT_EQ((*remote)["webkit"], "undefined");
  EXPECT_EQ((*remote)["marked"], "refused");
  EXPECT_EQ((*remote)["bare"], "refused");
  EXPECT_EQ(bytesCalls, 0) << "a page from elsewhere reached a command with bytes";
  // The page's report may overtake the news of its load: wait until the host has it too.
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host.MainWindow())));
  auto shown = [&] {
    const char* uri = webkit_web_view_get_uri(view);
    return std::string(uri ? uri : "").starts_with(server.url() + "/");
  };
  for (auto end = std::chrono::steady_clock::now() + 60s;
       !shown() && std::chrono::steady_clock::now() < end;) {
    pump();
  }
  ASSERT_TRUE(shown()) << "the host never saw the remote page";
  // Events to that page fail at once, so an agent's tool call is not left to time out.
  EXPECT_FALSE(app.EmitTo("main", "test://ping", {{"text", "x"}}));
  quillfen::kit::KitState state;
  KitWindowPort port(host);
  auto answer = quillfen::kit::AskFrontEnd(state, port, quillfen::kit::kCallEvent, {{"name", "x"}},
                                           quillfen::kit::KitTimeouts{}.call);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().timedOut);
  app.SetEventSink(nullptr);
}

// The page's policy refuses code built from text; a worker loaded from sandbox/ runs under
// the sandbox's policy, which allows it and refuses every connection (a report from the
// worker would arrive before the page's).
TEST(GtkHost, SandboxWorkersBuildCodeFromTextButCannotConnect) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  kit::TempDir tmp;
  kit::PageServer server;
  fs::copy(HOST_TESTDATA "/sandbox", tmp.path() / "page", fs::copy_options::recursive);
  kit::WriteFile(tmp.path() / "page" / "config.js",
                 "window.TEST_REPORT = '" + server.url() + "';\n");
  setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);

  shell::App app(shell::SidecarSystem::Real());
  auto context = shell::BuildAppContext({}, (tmp.path() / "page").string());
  ASSERT_TRUE(context);
  app.Build(std::move(*context));
  GtkHost host(app);
  host.CreateMainWindow();

  auto report = server.Report(60s, [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(report) << "the sandbox page did not report";
  EXPECT_FALSE(report->contains("fromWorker")) << "the worker reached the network";
  EXPECT_EQ((*report)["pageFunction"], "EvalError") << report->dump();
  EXPECT_EQ((*report)["worker"]["fromText"], 42) << report->dump();
  EXPECT_TRUE((*report)["worker"]["fetch"].get<std::string>().starts_with("refused"))
      << report->dump();
}

// The labels of the popup menus now shown by this process, one list per menu.
std::vector<std::vector<std::string>> ShownMenus() {
  std::vector<std::vector<std::string>> menus;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    auto* win = GTK_WINDOW(t->data);
    if (gtk_window_get_window_type(win) != GTK_WINDOW_POPUP ||
        !gtk_widget_get_mapped(GTK_WIDGET(win)))
      continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(win));
    if (!child || !GTK_IS_MENU(child)) continue;
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      if (!GTK_IS_MENU_ITEM(i->data) || GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      labels.emplace_back(label ? label : "");
    }
    g_list_free(items);
    menus.push_back(std::move(labels));
  }
  g_list_free(tops);
  return menus;
}

// A right click on the page, a picture and a text field, as the X server delivers it: only the
// text field gets a menu, and that one holds only the editing actions, in Chinese.
TEST(GtkHost, NoBrowserMenuOutsideTextFieldsAndOnlyEditingInThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  kit::TempDir tmp;
  kit::PageServer server;
  fs::copy(HOST_TESTDATA "/context_menu", tmp.path() / "page");
  kit::WriteFile(tmp.path() / "page" / "config.js",
                 "window.TEST_REPORT = '" + server.url() + "';\n");
  setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);

  shell::App app(shell::SidecarSystem::Real());
  auto context = shell::BuildAppContext({}, (tmp.path() / "page").string());
  ASSERT_TRUE(context);
  app.Build(std::move(*context));
  GtkHost host(app);
  host.CreateMainWindow();
  auto pump = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  };
  auto places = server.Report(60s, pump);
  ASSERT_TRUE(places) << "the menu page did not report";

  Display* x = gdk_x11_get_default_xdisplay();
  GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(host.MainWindow()));
  int originX = 0, originY = 0;
  gdk_window_get_origin(win, &originX, &originY);
  auto rightClick = [&](const nlohmann::json& at) {
    XTestFakeMotionEvent(x, -1, originX + at["x"].get<int>(), originY + at["y"].get<int>(),
                         CurrentTime);
    XTestFakeButtonEvent(x, 3, True, CurrentTime);
    XTestFakeButtonEvent(x, 3, False, CurrentTime);
    XFlush(x);
  };
  // The page and the picture first: a menu of theirs would show before the field's.
  for (const char* what : {"text", "picture"}) {
    rightClick((*places)[what]);
    for (int i = 0; i < 20; ++i) pump();
    EXPECT_EQ(ShownMenus(), std::vector<std::vector<std::string>>{}) << what;
  }
  rightClick((*places)["field"]);
  auto clicked = server.Report(60s, pump);
  ASSERT_TRUE(clicked) << "the page did not see the right clicks";
  EXPECT_EQ((*clicked)["clicked"], nlohmann::json::array({"text", "picture", "field"}));
  std::vector<std::vector<std::string>> menus;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       menus.empty() && std::chrono::steady_clock::now() < end;) {
    pump();
    menus = ShownMenus();
  }
  ASSERT_EQ(menus.size(), 1u) << "the text field's menu";
  for (const auto& label : menus[0]) {
    EXPECT_TRUE(label == "剪切" || label == "复制" || label == "粘贴" || label == "全选") << label;
  }
  EXPECT_NE(std::find(menus[0].begin(), menus[0].end(), "粘贴"), menus[0].end());
  EXPECT_NE(std::find(menus[0].begin(), menus[0].end(), "全选"), menus[0].end());
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), False, CurrentTime);
  XFlush(x);
  for (int i = 0; i < 20; ++i) pump();
}

}  // namespace
}  // namespace quillfen::host
