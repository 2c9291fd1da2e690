// A loopback httplib server run inside a test, for the outbound client's tests.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A bare HTTP/1.1 peer that answers the first request of each connection with 200 "ok" and
// keeps the connection open, then reads the next request on it and closes without a word, as a
// server that dies while a reused connection carries a request. It notes every request it read.
class HangUpPeer {
 public:
  HangUpPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~HangUpPeer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : conns_) t.join();
    ::close(listen_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // "METHOD path" of each request read, in order.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Waits until the socket can be read or the peer is stopping.
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }
  void acceptLoop() {
    while (readable(listen_)) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // One whole request from the connection (fixed length or chunked), or "" when it closed.
  std::string readRequest(int fd, std::string& buf) {
    auto complete = [&]() -> size_t {
      auto end = buf.find("\r\n\r\n");
      if (end == std::string::npos) return 0;
      std::string head = buf.substr(0, end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t body = end + 4;
      if (head.find("transfer-encoding: chunked") != std::string::npos) {
        auto last = buf.find("0\r\n\r\n", body);
        return last == std::string::npos ? 0 : last + 5;
      }
      size_t len = 0;
      if (auto at = head.find("content-length:"); at != std::string::npos)
        len = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      return buf.size() >= body + len ? body + len : 0;
    };
    char chunk[65536];
    while (complete() == 0) {
      if (!readable(fd)) return "";
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buf.append(chunk, static_cast<size_t>(n));
    }
    size_t n = complete();
    std::string req = buf.substr(0, n);
    buf.erase(0, n);
    return req;
  }
  void note(const std::string& req) {
    auto line = req.substr(0, req.find("\r\n"));
    std::lock_guard lock(mu_);
    seen_.push_back(line.substr(0, line.rfind(' ')));
  }
  void serve(int fd) {
    std::string buf;
    std::string first = readRequest(fd, buf);
    if (!first.empty()) {
      note(first);
      static constexpr std::string_view kOK =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
      (void)!::send(fd, kOK.data(), kOK.size(), MSG_NOSIGNAL);
      std::string next = readRequest(fd, buf);
      if (!next.empty()) note(next);
    }
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> conns_;  // touched by the acceptor only, joined after it
  std::mutex mu_;
  std::vector<std::string> seen_;
};

}  // namespace loomhall::net::testing
