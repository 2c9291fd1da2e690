#include "api/connections.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_map>

namespace loomhall::api {
namespace {

// The request line and each header line (with their line ends), as the request parser allows
// them, and the whole head.
constexpr size_t kRequestLineLimit = CPPHTTPLIB_REQUEST_URI_MAX_LENGTH;
constexpr size_t kHeaderLineLimit = CPPHTTPLIB_HEADER_MAX_LENGTH;
constexpr size_t kHeadLimit = 64 << 10;
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

}  // namespace

Conn::~Conn() {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

namespace {

bool isTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// Method, one blank, a target of visible characters, one blank, a version spoken here, CRLF.
// Whatever reads a line otherwise would take the rest of the head for a request of its own.
bool validRequestLine(std::string_view line) {
  if (!line.ends_with("\r\n")) return false;
  line.remove_suffix(2);
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || !isToken(line.substr(0, sp1))) return false;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  for (unsigned char c : line.substr(sp1 + 1, sp2 - sp1 - 1)) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  auto version = line.substr(sp2 + 1);
  return version == "HTTP/1.1" || version == "HTTP/1.0";
}

// A name of token characters right before its colon (so no folded line and no blank before the
// colon), a value without CR or NUL, and CRLF at the end: the transport skips or misreads any
// other line, and a length it did not see would leave a body to be read as a request.
bool validHeaderLine(std::string_view line) {
  if (!line.ends_with("\r\n")) return false;
  line.remove_suffix(2);
  auto colon = line.find(':');
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return false;
  return line.find_first_of(std::string_view("\r\0", 2), colon) == std::string_view::npos;
}

}  // namespace

bool Conn::headReady() {
  // A blank line or two before a request line is no request (RFC 9112 section 2.2).
  while (buf.size() - off >= 2 && buf[off] == '\r' && buf[off + 1] == '\n') off += 2;
  std::string_view unread(buf.data() + off, buf.size() - off);
  return unread.find("\r\n\r\n") != std::string_view::npos || headRefusal() != 0;
}

int Conn::headRefusal() const {
  std::string_view unread(buf.data() + off, buf.size() - off);
  auto end = unread.find("\r\n\r\n");
  std::string_view head = end == std::string_view::npos ? unread : unread.substr(0, end + 2);
  if (head.size() > kHeadLimit + 2) head = head.substr(0, kHeadLimit + 2);
  for (bool first = true; !head.empty(); first = false) {
    auto nl = head.find('\n');
    size_t line = nl == std::string_view::npos ? head.size() : nl + 1;
    if (first && line > kRequestLineLimit) return 414;
    if (!first && line > kHeaderLineLimit) return 431;
    if (nl == std::string_view::npos) break;
    std::string_view text = head.substr(0, line);
    if (first ? !validRequestLine(text) : !validHeaderLine(text)) return 400;
    head.remove_prefix(line);
  }
  size_t size = end == std::string_view::npos ? unread.size() : end + 4;
  return size > kHeadLimit ? 431 : 0;
}

bool Conn::readAvailable() {
  if (off == buf.size()) {
    buf.clear();
    off = 0;
  } else if (off > 0 && off >= buf.size() / 2) {
    buf.erase(0, off);
    off = 0;
  }
  char tmp[16384];
  while (buf.size() - off <= kHeadLimit) {
    ssize_t n = ::recv(fd, tmp, sizeof tmp, MSG_DONTWAIT);
    if (n > 0) {
      buf.append(tmp, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof tmp) return true;  // nothing more waiting
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

void GrowingPool::enqueue(std::function<void()> fn) {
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

bool GrowingPool::exhausted() {
  std::lock_guard lock(mu_);
  return threads_.size() >= max_ && idle_ <= jobs_.size();
}

void GrowingPool::shutdown() {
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

void GrowingPool::work() {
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
    fn = nullptr;  // what the job holds (a connection) goes before the next wait
    lock.lock();
  }
}

Parker::Parker(std::chrono::milliseconds headerTimeout,
               std::function<void(std::shared_ptr<Conn>)> ready)
    : headerTimeout_(headerTimeout), ready_(std::move(ready)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
}

Parker::~Parker() {
  stop();
  ::close(wake_);
  ::close(epoll_);
}

void Parker::start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { loop(); });
}

void Parker::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    incoming_.clear();
  }
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Parker::park(std::shared_ptr<Conn> c) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;  // the connection closes as the last holder lets go
    incoming_.push_back(std::move(c));
  }
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void Parker::loop() {
  std::unordered_map<int, std::shared_ptr<Conn>> conns;
  auto drop = [&](int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    conns.erase(fd);
  };
  auto nextSweep = Clock::now() + kSweepEvery;
  epoll_event events[256];
  while (true) {
    int n = ::epoll_wait(epoll_, events, 256, static_cast<int>(kSweepEvery.count()));
    std::vector<std::shared_ptr<Conn>> arrived;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      arrived.swap(incoming_);
    }
    for (auto& c : arrived) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = c->fd;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev) == 0) conns[c->fd] = std::move(c);
    }
    auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_) {
        uint64_t v;
        (void)!::read(wake_, &v, sizeof v);
        continue;
      }
      auto it = conns.find(fd);
      if (it == conns.end()) continue;
      auto c = it->second;
      if (!c->readAvailable()) {
        drop(fd);
        continue;
      }
      if (!c->inHead && c->off < c->buf.size()) {
        // The next request began: from here its head has the head limit.
        c->inHead = true;
        c->deadline = now + headerTimeout_;
      }
      if (c->headReady()) {
        drop(fd);
        ready_(std::move(c));
      }
    }
    if (now >= nextSweep) {
      std::vector<int> expired;
      for (const auto& [fd, c] : conns) {
        if (c->deadline <= now) expired.push_back(fd);
      }
      for (int fd : expired) drop(fd);
      nextSweep = now + kSweepEvery;
    }
  }
  for (const auto& [fd, c] : conns) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace loomhall::api
