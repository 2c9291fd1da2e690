/*
 * Serves HTTP on a loopback port with one detached thread per connection. Running binds the port
 * and runs the accept loop; Transport hands each accepted socket to ConnectionThreads and feeds
 * its requests through SocketStream; Handler checks each request in a fixed order before Body
 * reads anything. A body left unread ends its connection, signalled from Handler to Transport
 * through a thread-local flag that works because both run on the connection's thread. Stopping
 * shuts the sockets down first, since the accept loop ends only after the connection threads have
 * finished.
 */
#include "server/local_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "rpc/rpc.h"

namespace quillfen::kit {

namespace {

using Clock = std::chrono::steady_clock;

// A connection closed with its request's body unread: how long, and how much, is still read
// away so the reply reaches the client before the close resets the connection.
constexpr auto kCloseLinger = std::chrono::seconds(1);
// 4u << 20 is 4194304 bytes, or 4 MiB.
constexpr std::size_t kCloseLingerBytes = 4u << 20;

// Set by the handler when its reply must end the connection (a body left unread).
thread_local bool tCloseAfterReply = false;

// The deadline is fixed once, so a wait restarted after a signal doesn't get its full time again.
// The remainder is clamped at 0 because poll takes a negative timeout as no limit. A hang-up or
// socket error also counts as ready; the read or write that follows then reports it.
bool WaitFor(int fd, short events, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// One accepted socket; every read and write waits at most `limit`. Reads go through a buffer:
// the library reads a request's head a byte at a time.
class SocketStream : public httplib::Stream {
 public:
  SocketStream(int fd, std::chrono::milliseconds limit) : fd_(fd), limit_(limit) {}

  // Buffered bytes must count as readable: poll knows only about what is still in the kernel, and
  // would wait in vain for bytes already taken from it.
  bool is_readable() const override { return off_ < len_ || WaitFor(fd_, POLLIN, limit_); }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, limit_); }
  // Refills only when the buffer is used up, then hands out at most what it holds, so a caller may
  // get fewer bytes than asked for. Returns 0 when the peer has closed and -1 on a timeout or
  // error. A 300-byte head read one byte at a time costs one recv if it arrived together.
  ssize_t read(char* ptr, size_t size) override {
    if (off_ == len_) {
      if (!WaitFor(fd_, POLLIN, limit_)) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      off_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - off_);
    std::memcpy(ptr, buf_ + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }
  // Whether bytes of a next request were read ahead.
  bool Buffered() const { return off_ < len_; }
  // May send only part of the data, leaving the rest to the caller. Without MSG_NOSIGNAL, writing
  // to a connection the peer has closed would raise SIGPIPE, which ends the process by default.
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    while (true) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  // Only loopback peers can reach the socket; the addresses are not used.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  std::chrono::milliseconds limit_;
  char buf_[4096];
  size_t off_ = 0, len_ = 0;
};

// A thread per connection, at most `max` at once: enqueue waits for a free place, so the
// accept loop stops taking connections until one ends.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  // max must be at least 1; with 0, enqueue would wait for ever.
  explicit ConnectionThreads(std::size_t max) : max_(max) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return active_ < max_; });
      // The place is taken here, before the thread exists, so the next enqueue already counts this
      // connection even if its thread hasn't run yet.
      ++active_;
    }
    try {
      std::thread([this, fn = std::move(fn)] {
        fn();
        // Notifying under the lock matters because the thread is detached: shutdown can't see
        // active_ reach 0, and the queue can't be destroyed, until notify_all has returned.
        std::lock_guard lock(mu_);
        --active_;
        cv_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the connection is closed unanswered.
      {
        std::lock_guard lock(mu_);
        --active_;
      }
      abandon_ = true;
      fn();
      abandon_ = false;
    }
  }
  // Only waits; it ends no connection itself. Whoever stops the server must shut the sockets down
  // first, or this lasts until the clients leave or fall idle.
  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return active_ == 0; });
  }
  static thread_local bool abandon_;

 private:
  std::size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t active_ = 0;
};
thread_local bool ConnectionThreads::abandon_ = false;

// Sends the end of the stream to the client but keeps receiving, until the client closes, the time
// is up or the byte limit is reached. Closing with unread data would make the kernel send a reset,
// which can wipe out a reply the client hasn't read yet. The caller still has to close fd.
void LingeringClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto end = Clock::now() + kCloseLinger;
  std::size_t seen = 0;
  char buf[16384];
  while (seen < kCloseLingerBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || !WaitFor(fd, POLLIN, left)) return;
    // MSG_DONTWAIT keeps a false readiness report from blocking past the deadline.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    if (n > 0) seen += static_cast<std::size_t>(n);
  }
}

// Host names this server answers to: a page elsewhere that resolves its own name to 127.0.0.1
// (DNS rebinding) sends its name here.
bool LoopbackHost(std::string_view host) {
  std::string_view name = host, port;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

// The size test comes first because sodium_memcmp reads want.size() bytes from both sides. The
// comparison takes the same time wherever the first difference lies.
bool SameSecret(std::string_view given, std::string_view want) {
  return given.size() == want.size() && sodium_memcmp(given.data(), want.data(), want.size()) == 0;
}

// The request's body as it arrives on the wire, read only on demand and never past the cap.
class Body {
 public:
  enum class Status { Ok, TooLong, Failed };

  // Keeps references to the request and reader, so a Body must not outlive the handler call. The
  // reader is null for methods routed without a body, even if their headers announce one.
  Body(const httplib::Request& req, const httplib::ContentReader* reader, std::size_t cap)
      : req_(req), reader_(reader), cap_(cap) {
    // The same rule as the transport's: only a first Transfer-Encoding of "chunked" counts.
    chunked_ = strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
    hasLength_ = req.has_header("Content-Length");
    onWire_ = chunked_ || (hasLength_ && req.get_header_value("Content-Length") != "0");
  }
  // Whether the request's bytes are still on the connection.
  bool Unread() const { return onWire_ && !consumed_; }

  // A declared length over the cap is refused before a byte is read; a chunked body is refused
  // once it passes the cap. A body of exactly cap bytes is accepted. On failure, out may hold part
  // of the body.
  Status Read(std::string& out) {
    if (!onWire_) return Status::Ok;
    if (!reader_) return Status::Failed;
    if (!chunked_) {
      const std::string length = req_.get_header_value("Content-Length");
      // At most 19 digits keeps the number below 10^19, which fits in 64 unsigned bits, so stoull
      // can't overflow.
      if (length.empty() || length.size() > 19 ||
          length.find_first_not_of("0123456789") != std::string::npos)
        return Status::Failed;
      if (std::stoull(length) > cap_) return Status::TooLong;
    }
    bool tooLong = false;
    bool ok = (*reader_)([&](const char* data, size_t n) {
      if (out.size() + n > cap_) {
        tooLong = true;
        return false;
      }
      out.append(data, n);
      return true;
    });
    // Tested before ok, because stopping the reader from the callback also makes it report
    // failure.
    if (tooLong) return Status::TooLong;
    if (!ok) return Status::Failed;
    consumed_ = true;
    return Status::Ok;
  }

 private:
  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  std::size_t cap_;
  bool chunked_ = false;
  bool hasLength_ = false;
  bool onWire_ = false;
  bool consumed_ = false;
};

class Handler {
 public:
  // Stores the whole expected header value, so the scheme's case and its single space must match
  // as exactly as the secret.
  Handler(std::shared_ptr<KitHost> host, std::string secret, std::size_t maxBody)
      : host_(std::move(host)), authorization_("Bearer " + secret), maxBody_(maxBody) {}

  void Serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* reader) const {
    Body body(req, reader, maxBody_);
    res.status = Answer(req, res, body);
    // The library looks at the request's own headers when it writes the reply, so changing them
    // here, after the answer is chosen, steers compression and keep-alive.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    // Answers go out as plain JSON text, never compressed.
    headers.erase("Accept-Encoding");
    if (body.Unread()) {
      // Headers are a multimap and lookups return the first match, so a client's "keep-alive" has
      // to go before "close" is added.
      headers.erase("Connection");
      headers.emplace("Connection", "close");
      tCloseAfterReply = true;
    }
  }

 private:
  // The order decides which status wins: host, origin, secret, sign-in, account, method, then
  // target. Sign-in sits before the account check because it must work while nobody is signed in.
  // Targets are compared raw, so "/mcp?x=1" and "/%6dcp" are 404.
  int Answer(const httplib::Request& req, httplib::Response& res, Body& body) const {
    if (!LoopbackHost(req.get_header_value("Host"))) return 403;
    if (req.has_header("Origin")) return 403;
    if (!req.has_header("Authorization") ||
        !SameSecret(req.get_header_value("Authorization"), authorization_))
      return 401;

    if (req.target == "/sign-in" && req.method == "POST") return SignIn(body, res);

    std::string account = host_->Account();
    // Must come before the header comparison, or an empty header would match the empty account.
    if (account.empty()) return 403;
    if (!req.has_header("X-Quillfen-Account") ||
        req.get_header_value("X-Quillfen-Account") != account)
      return 403;
    if (req.method != "POST") return 405;
    if (req.target == "/mcp") return Mcp(body, res);
    if (req.target == "/focus") {
      // Read only to clear the connection for its next request; focus happens even if that fails,
      // and Serve then closes the connection.
      std::string ignored;
      (void)body.Read(ignored);
      host_->Focus();
      return 204;
    }
    return 404;
  }

  int SignIn(Body& body, httplib::Response& res) const {
    std::string text;
    // Unlike Mcp, an oversized body is a plain 400 here.
    if (body.Read(text) != Body::Status::Ok) return 400;
    auto value = ParseUntrustedJson(text);
    if (!value || !value->is_object()) return 400;
    auto token = value->find("token");
    auto account = value->find("account");
    if (token == value->end() || !token->is_string() ||
        token->get_ref<const std::string&>().empty())
      return 400;
    if (account == value->end() || !account->is_string() ||
        account->get_ref<const std::string&>().empty())
      return 400;
    auto answer = host_->SignIn(token->get<std::string>(), account->get<std::string>());
    if (!answer) return answer.error().timedOut ? 504 : 503;
    res.set_content(CompactJson(*answer), "application/json");
    return 200;
  }

  int Mcp(Body& body, httplib::Response& res) const {
    std::string text;
    switch (body.Read(text)) {
      case Body::Status::TooLong:
        return 413;
      case Body::Status::Failed:
        return 400;
      case Body::Status::Ok:
        break;
    }
    auto message = ParseUntrustedJson(text);
    if (!message) return 400;
    auto answer = HandleRpc(*host_, *message);
    // A notification has no answer, so it is acknowledged with an empty 202.
    if (!answer) return 202;
    res.set_content(CompactJson(*answer), "application/json");
    return 200;
  }

  std::shared_ptr<KitHost> host_;
  std::string authorization_;
  std::size_t maxBody_;
};

// The library parses and answers requests; the connections and their threads are ours.
class Transport : public httplib::Server {
 public:
  explicit Transport(ServerLimits limits) : limits_(limits) {
    // The library owns and deletes the queue it gets from here.
    new_task_queue = [max = limits.maxConnections] { return new ConnectionThreads(max); };
  }

  // Ends every connection; later ones are closed as they come.
  void CloseConnections() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Shuts down but doesn't close: each descriptor belongs to its connection thread, which wakes
    // from its wait and closes it.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    {
      // Testing stopping_ and inserting under one lock leaves no gap: a socket is either in fds_
      // when CloseConnections walks it, or finds stopping_ already set.
      std::lock_guard lock(mu_);
      if (stopping_ || ConnectionThreads::abandon_) {
        ::close(sock);
        return false;
      }
      fds_.insert(sock);
    }
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SocketStream stream(sock, limits_.idle);
    // The next request may already sit in the stream's buffer, where poll can't see it.
    while (stream.Buffered() || WaitFor(sock, POLLIN, limits_.idle)) {
      bool closed = false;
      // Reset for each request, as the flag would otherwise keep its value from an earlier request
      // on this thread.
      tCloseAfterReply = false;
      bool ok = process_request(stream, false, closed, nullptr);
      if (tCloseAfterReply) {
        LingeringClose(sock);
        break;
      }
      if (!ok || closed) break;
    }
    {
      std::lock_guard lock(mu_);
      // Erased before the close; the system may reuse the number at once, and CloseConnections
      // would then shut down someone else's socket.
      fds_.erase(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  ServerLimits limits_;
  std::mutex mu_;
  std::set<int> fds_;      // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
};

class Running final : public LocalServer {
 public:
  Running(std::shared_ptr<KitHost> host, std::string secret, ServerLimits limits)
      : transport_(limits), handler_(std::move(host), std::move(secret), limits.maxBody) {
    transport_.set_tcp_nodelay(true);
    // The library's own socket options would add SO_REUSEPORT, letting another process share
    // the port.
    transport_.set_socket_options([](socket_t) {});
    // The library takes whole seconds: 5000 ms gives 5, and 200 ms would give 0 and is raised to
    // 1. The wait between requests is Transport's own and uses the exact value.
    auto idleSeconds = std::max<long>(1, static_cast<long>(limits.idle.count() / 1000));
    transport_.set_keep_alive_timeout(idleSeconds);
    transport_.set_keep_alive_max_count(1u << 30);
    // Bodies are read through Body's cap, after the checks that come before them.
    transport_.set_payload_max_length(std::numeric_limits<size_t>::max());
    // Methods outside these four are answered here with no reader. The four go on to the catch-all
    // routes below, where the library supplies a reader and leaves the body on the connection.
    transport_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const auto& m = req.method;
      if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE")
        return httplib::Server::HandlerResponse::Unhandled;
      handler_.Serve(req, res, nullptr);
      return httplib::Server::HandlerResponse::Handled;
    });
    auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
      handler_.Serve(req, res, &reader);
    };
    transport_.Post(".*", withBody);
    transport_.Put(".*", withBody);
    transport_.Patch(".*", withBody);
    transport_.Delete(".*", withBody);
  }
  // Stopping must happen before members are destroyed: the threads use handler_ and transport_,
  // and destroying a joinable std::thread terminates the process.
  ~Running() override { Stop(); }

  std::expected<void, std::string> Bind() {
    // Cleared so that an older errno can't be reported as the reason for a failed bind.
    errno = 0;
    int port = transport_.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      int err = errno;
      return std::unexpected(std::string("bind 127.0.0.1:0: ") +
                             (err ? std::strerror(err) : "cannot bind"));
    }
    port_ = static_cast<std::uint16_t>(port);
    accept_ = std::thread([this] {
      transport_.listen_after_bind();
      listenEnded_ = true;
    });
    return {};
  }

  std::uint16_t port() const override { return port_; }

  void Stop() override {
    // Makes a second call do nothing, as when the destructor follows an explicit Stop, and covers
    // a server whose bind failed.
    if (!accept_.joinable()) return;
    // Comes first because the accept loop may be held in enqueue waiting for a place; ending the
    // connections frees one, and a socket that gets its thread afterwards is closed at once.
    transport_.CloseConnections();
    // stop() only reaches a loop that has started.
    while (!transport_.is_running() && !listenEnded_) std::this_thread::yield();
    transport_.stop();
    accept_.join();
  }

 private:
  Transport transport_;
  Handler handler_;
  std::uint16_t port_ = 0;
  std::thread accept_;
  std::atomic<bool> listenEnded_{false};
};

}  // namespace

std::expected<std::unique_ptr<LocalServer>, std::string> StartLocalServer(
    std::shared_ptr<KitHost> host, std::string secret, ServerLimits limits) {
  auto server = std::make_unique<Running>(std::move(host), std::move(secret), limits);
  // On failure the accept thread was never started, so destroying the server returns without
  // waiting.
  if (auto bound = server->Bind(); !bound) return std::unexpected(bound.error());
  return server;
}

}  // namespace quillfen::kit
