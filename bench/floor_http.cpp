// The transport's floor: a bare cpp-httplib server answering one fixed JSON body on every GET,
// configured like the service (no-delay, long keep-alive), printing its base URL.
#include <httplib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string body = argc > 1 ? argv[1] : "{\"ok\":true}\n";
  httplib::Server svr;
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1u << 30);
  svr.set_keep_alive_timeout(300);
  svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
  svr.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json; charset=utf-8");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::printf("FLOOR_READY http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  svr.listen_after_bind();
}
