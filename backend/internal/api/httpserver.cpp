#include "api/httpserver.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/strings.h"

namespace loomhall::api {
namespace {

// Keeps idle workers around and starts a new one whenever no worker is free.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t maxThreads) : max_(maxThreads) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(fn));
    if (idle_ > 0 && idle_ >= jobs_.size()) {
      cv_.notify_one();
      return;
    }
    if (threads_.size() < max_) {
      threads_.emplace_back([this] { work(); });
    } else {
      cv_.notify_one();
    }
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

struct HttpServer::Impl {
  Mux& mux;
  ServerOptions opts;
  httplib::Server svr;
  std::string host;
  std::atomic<int> active{0};
  std::mutex mu;
  std::condition_variable idle;
  explicit Impl(Mux& m, ServerOptions o) : mux(m), opts(o) {}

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
  size_t maxThreads = opts.maxThreads;
  svr.new_task_queue = [maxThreads] { return new GrowingPool(maxThreads); };
  svr.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second service share our port.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_keep_alive_max_count(1u << 30);
  svr.set_keep_alive_timeout(300);
  svr.set_read_timeout(opts.headerTimeout);
  svr.set_write_timeout(std::chrono::hours(24));
  svr.set_payload_max_length(std::numeric_limits<size_t>::max());
  Impl* impl = impl_.get();
  // Requests without a body are routed here, before httplib looks at its own tables.
  svr.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    const auto& m = req.method;
    if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE") return httplib::Server::HandlerResponse::Unhandled;
    Impl::ActiveGuard g(*impl);
    // Ranges are answered by our handlers, never by the transport.
    const_cast<httplib::Request&>(req).ranges.clear();
    impl->mux.serve(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto withBody = [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    Impl::ActiveGuard g(*impl);
    const_cast<httplib::Request&>(req).ranges.clear();
    impl->mux.serve(req, res, &reader);
  };
  // The transport routes by regular expression; one catch-all per body method, on paths the
  // URI length limit keeps short.
  svr.Post(".*", withBody);
  svr.Put(".*", withBody);
  svr.Patch(".*", withBody);
  svr.Delete(".*", withBody);
}

HttpServer::~HttpServer() {
  if (impl_->svr.is_running()) impl_->svr.stop();
}

Result<std::pair<std::string, int>> SplitHostPort(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Fail(Code::Invalid, "address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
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
  std::string shown = bindHost.find(':') != std::string::npos ? "[" + bindHost + "]" : bindHost;
  impl_->host = shown;
  return shown + ":" + std::to_string(bound);
}

Result<void> HttpServer::serve() {
  if (!impl_->svr.listen_after_bind()) {
    if (!impl_->svr.is_running()) return {};  // stopped on purpose
    return Fail("http: serving failed");
  }
  return {};
}

bool HttpServer::shutdown(std::chrono::milliseconds grace) {
  impl_->svr.stop();
  std::unique_lock lock(impl_->mu);
  return impl_->idle.wait_for(lock, grace, [&] { return impl_->active.load() == 0; });
}

}  // namespace loomhall::api
