#include "api/httpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <utility>

#include "api/connections.h"
#include "base/json.h"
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
// Reads smaller than this (the request parser's byte at a time, the body reader's 4 KiB) are
// served from one read of this size.
constexpr size_t kReadAhead = 64u << 10;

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
    if (c_.off == c_.buf.size() && size < kReadAhead) {
      c_.buf.resize(kReadAhead);
      ssize_t n = receive(c_.buf.data(), kReadAhead);
      c_.buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
      c_.off = 0;
      if (n <= 0) return n;
    }
    if (c_.off < c_.buf.size()) {
      size_t n = std::min(size, c_.buf.size() - c_.off);
      std::memcpy(ptr, c_.buf.data() + c_.off, n);
      c_.off += n;
      return static_cast<ssize_t>(n);
    }
    return receive(ptr, size);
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
  // What has arrived, waiting for it only when nothing has.
  ssize_t receive(char* ptr, size_t size) {
    while (true) {
      ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return n;
      if (!waitFor(c_.fd, POLLIN, readTimeout_)) return -1;
    }
  }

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

// The reply to a request the transport cannot take.
std::string refusalBody(int status) {
  Json body = Json::object();
  body["error"] = status == 414 ? "请求行过长" : status == 431 ? "请求头过大" : kMsgBadRequest;
  return DumpJSON(body) + "\n";
}

// Refuses a head over its limits or one that cannot be read with the service's JSON error and
// ends the connection, without reading the rest of a line that may go on for megabytes or of
// a head whose requests are not to be told apart.
void refuseHead(Conn& c, int status) {
  std::string text = refusalBody(status);
  std::string reply = "HTTP/1.1 " + std::to_string(status) +
                      (status == 414   ? " URI Too Long"
                       : status == 431 ? " Request Header Fields Too Large"
                                       : " Bad Request") +
                      "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  std::string_view left = reply;
  while (!left.empty() && waitFor(c.fd, POLLOUT, kCloseLinger)) {
    ssize_t n = ::send(c.fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      left.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return;
    }
  }
  lingeringClose(c);
}

// A request that carries a body although its method has none (GET, HEAD, DELETE, OPTIONS...).
bool carriesBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

}  // namespace

// The library parses and answers requests; connections and the accept loop are ours.
class HttpServer::Transport : public httplib::Server {
 public:
  explicit Transport(ServerOptions opts)
      : opts_(opts),
        pool_(opts.maxThreads),
        parker_(opts.headerTimeout,
                [this](std::shared_ptr<Conn> c) { pool_.enqueue([this, c] { serve(c); }); }) {}

  // The socket the library bound; the accept loop is ours, the library only reads it: while it
  // is set, streamed replies go on.
  int listener() const { return svr_sock_; }
  // Streamed replies end at their next piece, as when the library stops.
  void endStreams() { svr_sock_ = INVALID_SOCKET; }
  // A connection from the accept loop.
  void accepted(int fd) {
    auto c = std::make_shared<Conn>(fd);
    c->inHead = true;
    c->deadline = Clock::now() + opts_.headerTimeout;
    pool_.enqueue([this, c] { serve(c); });
  }
  // Waits for the requests still queued or running, as the library does when it stops.
  void finish() { pool_.shutdown(); }
  // Waits up to `limit` until no request is in progress; true when none is.
  bool waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [&] { return active_ == 0; });
  }

  void startParking() { parker_.start(); }
  void stopParking() {
    stopping_ = true;
    parker_.stop();
  }

 private:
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
      if (int status = c->headRefusal()) {
        refuseHead(*c, status);
        return;
      }
      ConnStream strm(*c, readTimeout, std::chrono::hours(24));
      bool closed = false;
      tCurrent = c.get();
      c->bodyMethod.clear();
      c->routed = false;
      {
        std::lock_guard lock(mu_);
        ++active_;
      }
      // In progress until its reply is written, so a shutdown's wait covers the reply too.
      bool ok = process_request(strm, false, closed, nullptr);
      {
        std::lock_guard lock(mu_);
        if (--active_ == 0) idle_.notify_all();
      }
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
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;  // requests in progress; guarded by mu_
  GrowingPool pool_;
  Parker parker_;
  std::atomic<bool> stopping_{false};
};

struct HttpServer::Impl {
  Mux& mux;
  ServerOptions opts;
  std::string host;
  int listenFd = -1;
  std::atomic<bool> stopping{false};
  // Stopped by shutdown: the stop of every request in flight.
  std::stop_source shutdown;
  // Last, so its workers are joined before what they use goes.
  Transport svr;
  explicit Impl(Mux& m, ServerOptions o) : mux(m), opts(o), svr(o) {}
  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
  }

  void stopAccepting() {
    stopping = true;
    svr.endStreams();
    // Wakes the accept loop; the socket is closed once nothing waits on it.
    if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
  }
};

HttpServer::HttpServer(Mux& mux, ServerOptions opts) : impl_(std::make_unique<Impl>(mux, opts)) {
  auto& svr = impl_->svr;
  svr.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second service share our port.
  // Close-on-exec: children such as ffmpeg must not keep the port.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  svr.set_keep_alive_max_count(1u << 30);
  svr.set_keep_alive_timeout(kIdleTimeout.count());
  svr.set_read_timeout(opts.headerTimeout);
  svr.set_write_timeout(std::chrono::hours(24));
  svr.set_payload_max_length(std::numeric_limits<size_t>::max());
  Impl* impl = impl_.get();
  // What the transport answers by itself (a request it cannot parse, a range it cannot read)
  // gets the service's JSON error, and the connection ends: whatever followed on it may be the
  // rest of that request, and never runs as one of its own.
  svr.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!tCurrent || tCurrent->routed) return httplib::Server::HandlerResponse::Unhandled;
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content(refusalBody(res.status), "application/json; charset=utf-8");
        closeAfterReply(req);
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Requests without a body are routed here, before httplib looks at its own tables.
  svr.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    const auto& m = req.method;
    if (tCurrent) tCurrent->routed = true;
    if (m == "POST" || m == "PUT" || m == "PATCH")
      return httplib::Server::HandlerResponse::Unhandled;
    if (carriesBody(req) && tCurrent) {
      // The library reads a body only for POST and the like (and for DELETE only with a
      // length), so another method's body would stay on the connection as the next request.
      // It passes the reader as a POST and is routed under its own method.
      tCurrent->bodyMethod = m;
      const_cast<httplib::Request&>(req).method = "POST";
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // Ranges are answered by our handlers, never by the transport.
    const_cast<httplib::Request&>(req).ranges.clear();
    impl->mux.serve(req, res, {.shutdown = impl->shutdown.get_token()});
    return httplib::Server::HandlerResponse::Handled;
  });
  auto withBody = [impl](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    auto& raw = const_cast<httplib::Request&>(req);
    raw.ranges.clear();
    std::string method;
    if (tCurrent) method = std::exchange(tCurrent->bodyMethod, std::string());
    bool inStep = impl->mux.serve(
        req, res, {.reader = &reader, .method = method, .shutdown = impl->shutdown.get_token()});
    // The reply is written for the method sent (HEAD has no body).
    if (!method.empty()) raw.method = std::move(method);
    if (!inStep) closeAfterReply(req);
  };
  // The transport routes by regular expression; one catch-all per body method, on paths the
  // URI length limit keeps short. "." would not match a line end decoded from the path.
  svr.Post("[\\s\\S]*", withBody);
  svr.Put("[\\s\\S]*", withBody);
  svr.Patch("[\\s\\S]*", withBody);
}

HttpServer::~HttpServer() {
  impl_->svr.stopParking();
  impl_->stopAccepting();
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
  impl_->listenFd = impl_->svr.listener();
  // The library listens with a queue of 5, so a burst of connections waits out SYN retries of
  // a second or more; listening again only lengthens the queue.
  ::listen(impl_->listenFd, SOMAXCONN);
  std::string shown = bindHost.find(':') != std::string::npos ? "[" + bindHost + "]" : bindHost;
  impl_->host = shown;
  return shown + ":" + std::to_string(bound);
}

// The library's own loop accepts without close-on-exec, so every child started meanwhile (ffmpeg)
// would hold a client's connection open.
Result<void> HttpServer::serve() {
  Impl& s = *impl_;
  if (s.listenFd < 0) return Fail("http: serving failed: not listening");
  s.svr.startParking();
  Result<void> result;
  while (!s.stopping) {
    int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      s.svr.accepted(fd);
      continue;
    }
    int e = errno;
    if (s.stopping) break;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // Out of descriptors or memory: the queue waits until some are freed.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // A connection that failed before it was taken, or a signal.
    if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM || e == ENETDOWN ||
        e == ENOPROTOOPT || e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == EOPNOTSUPP ||
        e == ENETUNREACH || e == ETIMEDOUT || e == EAGAIN)
      continue;
    result = Fail("http: accept: " + lowerFirst(std::strerror(e)));
    break;
  }
  s.svr.finish();
  return result;
}

bool HttpServer::shutdown(std::chrono::milliseconds grace) {
  impl_->stopAccepting();
  impl_->svr.stopParking();
  impl_->shutdown.request_stop();
  return impl_->svr.waitIdle(grace);
}

}  // namespace loomhall::api
