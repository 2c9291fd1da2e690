#include "api/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "api/connections.h"
#include "base/strings.h"

namespace loomhall::api {
namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// A connection after its reply: how long a worker waits for the next request before the
// connection is parked, and how long parked it may stay idle.
constexpr auto kLinger = std::chrono::milliseconds(5);
constexpr auto kIdleTimeout = std::chrono::seconds(300);
// A connection closed with its request's body unread: what is still read away so the reply is
// not lost to a reset.
constexpr auto kCloseLinger = std::chrono::seconds(2);
constexpr size_t kCloseLingerBytes = 64u << 20;

// The request running on this thread's connection.
thread_local Conn* tCurrent = nullptr;

bool waitFor(int fd, short events, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::string ipText(const sockaddr_storage& a, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

// The transport's view of a connection: bytes read ahead first, then the socket.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(Conn& c, std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout)
      : c_(c), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  bool is_readable() const override {
    return c_.off < c_.buf.size() || waitFor(c_.fd, POLLIN, readTimeout_);
  }
  bool is_writable() const override { return waitFor(c_.fd, POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.off < c_.buf.size()) {
      size_t n = std::min(size, c_.buf.size() - c_.off);
      std::memcpy(ptr, c_.buf.data() + c_.off, n);
      c_.off += n;
      return static_cast<ssize_t>(n);
    }
    if (!waitFor(c_.fd, POLLIN, readTimeout_)) return -1;
    while (true) {
      ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    while (true) {
      ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = ipText(a, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip = ipText(a, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  Conn& c_;
  std::chrono::milliseconds readTimeout_, writeTimeout_;
};

// The reply goes out with "Connection: close" and the connection ends after it.
void closeAfterReply(const httplib::Request& req) {
  auto& headers = const_cast<httplib::Request&>(req).headers;
  headers.erase("Connection");
  headers.emplace("Connection", "close");
  if (tCurrent) tCurrent->closeAfterReply = true;
}

// Half-closes, then reads away what the client still sends for a while, so the reply reaches it
// before the close resets the connection.
void lingeringClose(Conn& c) {
  ::shutdown(c.fd, SHUT_WR);
  auto end = Clock::now() + kCloseLinger;
  size_t seen = 0;
  char buf[16384];
  while (seen < kCloseLingerBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || !waitFor(c.fd, POLLIN, left)) return;
    ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    if (n > 0) seen += static_cast<size_t>(n);
  }
}

// Hands the pool the library made to the one the server owns, which outlives it.
class PoolHandle : public httplib::TaskQueue {
 public:
  explicit PoolHandle(GrowingPool& p) : pool_(p) {}
  void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
  void shutdown() override { pool_.shutdown(); }

 private:
  GrowingPool& pool_;
};

}  // namespace

// The library parses and answers requests; connections are ours (see connections.h).
class HttpServer::Transport : public httplib::Server {
 public:
  explicit Transport(ServerOptions opts)
      : opts_(opts),
        pool_(opts.maxThreads),
        parker_(opts.headerTimeout,
                [this](std::shared_ptr<Conn> c) { pool_.enqueue([this, c] { serve(c); }); }) {
    new_task_queue = [this] { return new PoolHandle(pool_); };
  }

  void startParking() { parker_.start(); }
  void stopParking() {
    stopping_ = true;
    parker_.stop();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    auto c = std::make_shared<Conn>(sock);
    c->inHead = true;
    c->deadline = Clock::now() + opts_.headerTimeout;
    serve(std::move(c));
    return true;
  }

  // Reads what comes within the linger; false when the connection ended.
  bool awaitHead(Conn& c) {
    auto until = Clock::now() + (pool_.exhausted() ? Clock::duration::zero() : kLinger);
    while (true) {
      if (!c.readAvailable()) return false;
      if (!c.inHead && c.off < c.buf.size()) {
        c.inHead = true;
        c.deadline = Clock::now() + opts_.headerTimeout;
      }
      if (c.headReady()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return true;
      if (!waitFor(c.fd, POLLIN, left)) return true;
    }
  }

  void serve(std::shared_ptr<Conn> c) {
    auto readTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(opts_.headerTimeout);
    while (!stopping_) {
      if (!c->headReady()) {
        if (!awaitHead(*c)) return;
        if (!c->headReady()) {
          if (Clock::now() >= c->deadline) return;
          parker_.park(std::move(c));
          return;
        }
      }
      ConnStream strm(*c, readTimeout, std::chrono::hours(24));
      bool closed = false;
      tCurrent = c.get();
      bool ok = process_request(strm, false, closed, nullptr);
      tCurrent = nullptr;
      if (c->closeAfterReply) {
        lingeringClose(*c);
        return;
      }
      if (!ok || closed) return;
      bool more = c->off < c->buf.size();
      c->inHead = more;
      c->deadline =
          Clock::now() + (more ? std::chrono::duration_cast<Clock::duration>(opts_.headerTimeout)
                               : std::chrono::duration_cast<Clock::duration>(kIdleTimeout));
    }
  }

  ServerOptions opts_;
  GrowingPool pool_;
  Parker parker_;
  std::atomic<bool> stopping_{false};
};

struct HttpServer::Impl {
  Mux& mux;
  ServerOptions opts;
  Transport svr;
  std::string host;
  int listenFd = -1;  // the socket being bound
  std::atomic<int> active{0};
  std::mutex mu;
  std::condition_variable idle;
  explicit Impl(Mux& m, ServerOptions o) : mux(m), opts(o), svr(o) {}

  struct ActiveGuard {
    Impl& s;
    explicit ActiveGuard(Impl& i) : s(i) { s.active++; }
    ~ActiveGuard() {
      if (--s.active == 0) {
        std::lock_guard lock(s.mu);
        s.idle.notify_all();
      }
    }
  };
};

HttpServer::HttpServer(Mux& mux, ServerOptions opts) : impl_(std::make_unique<Impl>(mux, opts)) {
  auto& svr = impl_->svr;
  svr.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second service share our port.
  Impl* self = impl_.get();
  svr.set_socket_options([self](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    self->listenFd = sock;
  });
  svr.set_keep_alive_max_count(1u << 30);
  svr.set_keep_alive_timeout(kIdleTimeout.count());
  svr.set_read_timeout(opts.headerTimeout);
  svr.set_write_timeout(std::chrono::hours(24));
  svr.set_payload_max_length(std::numeric_limits<size_t>::max());
  Impl* impl = impl_.get();
  // Requests without a body are routed here, before httplib looks at its own tables.
  svr.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    const auto& m = req.method;
    if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE")
      return httplib::Server::HandlerResponse::Unhandled;
    Impl::ActiveGuard g(*impl);
    // Ranges are answered by our handlers, never by the transport.
    const_cast<httplib::Request&>(req).ranges.clear();
    impl->mux.serve(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto withBody = [impl](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    Impl::ActiveGuard g(*impl);
    const_cast<httplib::Request&>(req).ranges.clear();
    if (!impl->mux.serve(req, res, &reader)) closeAfterReply(req);
  };
  // The transport routes by regular expression; one catch-all per body method, on paths the
  // URI length limit keeps short.
  svr.Post(".*", withBody);
  svr.Put(".*", withBody);
  svr.Patch(".*", withBody);
  svr.Delete(".*", withBody);
}

HttpServer::~HttpServer() {
  impl_->svr.stopParking();
  if (impl_->svr.is_running()) impl_->svr.stop();
}

Result<std::pair<std::string, int>> SplitHostPort(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos)
    return Fail(Code::Invalid, "address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (port.empty()) port = "0";
  int p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return Fail(Code::Invalid, "address " + addr + ": invalid port");
    p = p * 10 + (c - '0');
    if (p > 65535) return Fail(Code::Invalid, "address " + addr + ": invalid port");
  }
  return std::make_pair(host, p);
}

Result<std::string> HttpServer::listen(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return Fail(Code::Invalid, "listen tcp: " + hp.error().message);
  auto [host, port] = *hp;
  std::string bindHost = host.empty() ? "0.0.0.0" : host;
  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = impl_->svr.bind_to_any_port(bindHost);
  } else if (impl_->svr.bind_to_port(bindHost, port)) {
    bound = port;
  }
  if (bound < 0) {
    int e = errno;
    std::string why = e ? lowerFirst(std::strerror(e)) : "cannot bind";
    return Fail("listen tcp " + addr + ": bind: " + why);
  }
  // The library listens with a queue of 5, so a burst of connections waits out SYN retries of
  // a second or more; listening again only lengthens the queue.
  if (impl_->listenFd >= 0) ::listen(impl_->listenFd, SOMAXCONN);
  std::string shown = bindHost.find(':') != std::string::npos ? "[" + bindHost + "]" : bindHost;
  impl_->host = shown;
  return shown + ":" + std::to_string(bound);
}

Result<void> HttpServer::serve() {
  impl_->svr.startParking();
  if (!impl_->svr.listen_after_bind()) {
    if (!impl_->svr.is_running()) return {};  // stopped on purpose
    return Fail("http: serving failed");
  }
  return {};
}

bool HttpServer::shutdown(std::chrono::milliseconds grace) {
  impl_->svr.stopParking();
  impl_->svr.stop();
  std::unique_lock lock(impl_->mu);
  return impl_->idle.wait_for(lock, grace, [&] { return impl_->active.load() == 0; });
}

}  // namespace loomhall::api
