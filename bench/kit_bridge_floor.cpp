// The floor of a tool call through the kit: a bare cpp-httplib server (configured as the kit's)
// that, per POST, makes one round trip into a bare web-view page (runs a script there; the
// page posts a message back) and answers a fixed body. With --bare it answers at once: the
// loopback HTTP round trip of the same bytes. Prints "FLOOR_READY <url>".
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex mu;
std::condition_variable cv;
std::map<int, bool> done;  // guarded by mu
WebKitWebView* view = nullptr;

struct Trip {
  int id;
};

void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  int id = jsc_value_to_int32(value);
  {
    std::lock_guard lock(mu);
    done[id] = true;
  }
  cv.notify_all();
}

gboolean RunTrip(gpointer data) {
  auto* trip = static_cast<Trip*>(data);
  std::string script = "back(" + std::to_string(trip->id) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  delete trip;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  bool bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
  std::string body = argc > 2 ? argv[2] : "{}";
  httplib::Server svr;
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1u << 30);
  svr.set_keep_alive_timeout(5);
  svr.new_task_queue = [] { return new httplib::ThreadPool(8); };
  int next = 0;
  if (bare) {
    svr.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    int port = svr.bind_to_any_port("127.0.0.1");
    std::printf("FLOOR_READY http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    svr.listen_after_bind();
    return 0;
  }

  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(OnMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view,
                            "<!doctype html><script>window.back = (id) => "
                            "window.webkit.messageHandlers.floor.postMessage(id);</script>",
                            "http://localhost/");

  svr.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    int id;
    {
      std::lock_guard lock(mu);
      id = ++next;
    }
    g_main_context_invoke(nullptr, RunTrip, new Trip{id});
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done.count(id) > 0; });
    done.erase(id);
    lock.unlock();
    res.set_content(body, "application/json");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { svr.listen_after_bind(); });
  // Ready once the page can answer: one trip before the line.
  g_timeout_add(
      200,
      [](gpointer p) -> gboolean {
        std::printf("FLOOR_READY http://127.0.0.1:%d\n", *static_cast<int*>(p));
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      &port);
  gtk_main();
  svr.stop();
  serve.join();
}
