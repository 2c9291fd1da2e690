// A loopback httplib server run inside a test, for the outbound client's tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace loomhall::net::testing {

class LocalServer {
 public:
  explicit LocalServer(const std::string& host = "127.0.0.1") : host_(host) {
    srv.set_tcp_nodelay(true);
    srv.new_task_queue = [] { return new httplib::ThreadPool(16); };
  }
  ~LocalServer() { stop(); }

  // Binds a free port and serves in the background; routes must be registered before.
  void start() {
    port_ = srv.bind_to_any_port(host_);
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void stop() {
    if (thread_.joinable()) {
      srv.stop();
      thread_.join();
    }
  }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  int port() const { return port_; }

  httplib::Server srv;

 private:
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace loomhall::net::testing
