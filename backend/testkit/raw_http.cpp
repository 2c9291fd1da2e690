/*
 * Speaks HTTP/1.1 over bare loopback sockets, so tests can see exact framing and hold connections
 * in states a normal client would not. ReadReply takes one reply off a connection and leaves later
 * bytes alone, while ReadToEnd drains it until the peer closes. Both turn their limit into one
 * deadline shared by all their reads. HeldLoad opens groups of idle, slow, half-sent and silent
 * connections, keeps them until it is destroyed, and feeds the slow ones from its own thread.
 */
#include "testkit/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace testkit {
namespace {

// With no Connection header, HTTP/1.1 keeps the connection open after the reply, as the idle group
// needs.
const std::string kHealth = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

}  // namespace

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Caps how long a blocking send or recv on this socket may take, in whole seconds.
  timeval tv{
      static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(Patience()).count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // The kernel may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return; otherwise SIGPIPE would end the test program.
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Waits for input within what is left of `end`; false on timeout.
static bool readable(int fd, std::chrono::steady_clock::time_point end) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // Must return here: poll takes a negative timeout as "wait forever". Less than a millisecond
  // left also counts as timed out.
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  // Also true when the peer has closed or reset, so the recv that follows is what reports it.
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

// One line ending in CRLF, byte by byte; nullopt on timeout or close.
static std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point end) {
  std::string line;
  char c;
  while (!line.ends_with("\r\n")) {
    if (!readable(fd, end) || ::recv(fd, &c, 1, 0) != 1) return std::nullopt;
    line += c;
  }
  line.resize(line.size() - 2);
  return line;
}

static bool readExactly(int fd, size_t len, std::string& out,
                        std::chrono::steady_clock::time_point end) {
  // The target counts what out already holds, so chunks pile up in one body: with 5 bytes there
  // and len 10, it reads until 15. Each recv is capped at what is missing, leaving the next bytes
  // in the socket.
  size_t want = out.size() + len;
  while (out.size() < want) {
    char buf[4096];
    if (!readable(fd, end)) return false;
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

std::optional<RawReply> ReadReply(int fd, std::chrono::milliseconds limit, bool headOnly) {
  auto end = std::chrono::steady_clock::now() + limit;
  RawReply r;
  // Byte by byte, so nothing after this reply is taken from the socket.
  while (true) {
    auto line = readLine(fd, end);
    if (!line) return std::nullopt;
    if (line->empty()) break;
    // Lines are joined by CRLF with none at the end. Every header thus has a CRLF before it, and
    // the searches below use that to match names only at the start of a line.
    if (!r.head.empty()) r.head += "\r\n";
    r.head += *line;
  }
  // "HTTP/1.1 " is 9 characters and the status code 3 more, so 12 is the least that substr(9, 3)
  // needs.
  if (!r.head.starts_with("HTTP/1.1 ") || r.head.size() < 12) return std::nullopt;
  r.status = std::stoi(r.head.substr(9, 3));
  // These replies have no body even if a Content-Length is given, as for HEAD; waiting for one
  // would run into the limit.
  if (headOnly || r.status < 200 || r.status == 204 || r.status == 304) {
    r.framed = true;
    return r;
  }
  if (r.head.find("\r\nTransfer-Encoding: chunked") != std::string::npos) {
    while (true) {
      auto size = readLine(fd, end);
      if (!size) return std::nullopt;
      // Chunk sizes are hexadecimal, so "1a" is 26. Parsing stops at the first other character,
      // which skips a chunk extension.
      size_t n = std::stoul(*size, nullptr, 16);
      if (n == 0) break;
      // The CRLF closing a chunk must read as an empty line; a timeout there gives nullopt, which
      // differs from "" as well.
      if (!readExactly(fd, n, r.body, end) || readLine(fd, end) != "") return std::nullopt;
    }
    while (true) {  // trailers
      auto line = readLine(fd, end);
      if (!line) return std::nullopt;
      if (line->empty()) break;
    }
    r.framed = true;
    return r;
  }
  auto cl = r.head.find("\r\nContent-Length: ");
  // With neither chunks nor a length, only the close marks the end of the body. The reply goes
  // back with its body unread, and ReadToEnd can fetch it.
  if (cl == std::string::npos) return r;
  r.framed = true;
  // 18 is the length of the searched text, CRLF included; the number parse stops at the next CR.
  if (!readExactly(fd, std::stoul(r.head.substr(cl + 18)), r.body, end)) return std::nullopt;
  return r;
}

std::optional<std::string> ReadToEnd(int fd, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  std::string got;
  char buf[4096];
  while (true) {
    if (!readable(fd, end)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset counts as an end like a normal close, and what arrived before it is returned. A
    // timeout gives nullopt instead and drops the partial text.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return got;
    if (n < 0) return std::nullopt;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Opens the groups one after another. A connection that fails is skipped without an error, so
// fewer may be held than counts asks for.
std::unique_ptr<HeldLoad> HeldLoad::Start(int port, const HeldLoadCounts& counts) {
  auto load = std::unique_ptr<HeldLoad>(new HeldLoad());
  auto open = [&]() {
    int fd = ConnectLoopback(port);
    // Recorded as soon as it opens, so the destructor closes it even if the request sent on it
    // fails.
    if (fd >= 0) load->fds_.push_back(fd);
    return fd;
  };
  for (int i = 0; i < counts.idle; ++i) {
    int fd = open();
    if (fd < 0 || !SendAll(fd, kHealth)) continue;
    // Only a 200 within the limit is counted; the connection stays open either way.
    if (auto r = ReadReply(fd, Patience()); r && r->status == 200) ++load->answered_;
  }
  for (int i = 0; i < counts.trickle; ++i) {
    int fd = open();
    // The header line is left unfinished, so the request head stays incomplete while the thread
    // below adds to its value.
    if (fd >= 0 && SendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "))
      load->trickling_.push_back(fd);
  }
  // Each promises 1000 body bytes and sends just the first few.
  for (int i = 0; i < counts.halfBody; ++i) {
    int fd = open();
    if (fd >= 0)
      (void)SendAll(
          fd,
          "POST /api/auth/login/password HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"phone\":\"1380");
  }
  for (int i = 0; i < counts.silent; ++i) open();
  auto every = counts.trickleEvery;
  // The object stays where it is when the unique_ptr is returned, so this pointer holds until the
  // destructor joins the thread. The thread starts after the last change to trickling_, which it
  // reads without a lock.
  HeldLoad* self = load.get();
  load->trickler_ = std::thread([self, every] {
    while (!self->stop_) {
      // MSG_DONTWAIT keeps one full send buffer from delaying the other connections; failed sends
      // are ignored.
      for (int fd : self->trickling_) (void)::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      // Sleeping in 20 ms slices lets the destructor's join return soon after stop_ is set. An
      // interval of 50 ms takes three slices, about 60 ms.
      for (auto waited = std::chrono::milliseconds(0); waited < every && !self->stop_;
           waited += std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  });
  return load;
}

HeldLoad::~HeldLoad() {
  // Stop and join come before the closes; otherwise the thread could write to a descriptor number
  // already reused elsewhere.
  stop_ = true;
  if (trickler_.joinable()) trickler_.join();
  for (int fd : fds_) ::close(fd);
}

bool RaiseOpenFileLimit(long n) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < static_cast<rlim_t>(n)) {
    // Raises the soft limit only, and no further than the hard one. With n 4096 and a hard limit
    // of 1024 it becomes 1024 and the function returns false. A limit already high enough is left
    // alone.
    lim.rlim_cur =
        lim.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(n) : std::min<rlim_t>(lim.rlim_max, n);
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  }
  return lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= static_cast<rlim_t>(n);
}

// Returns 0 for any failure: no connection, an unsent request, or no complete reply in time. The
// limit starts once the request is sent.
int TimedGet(int port, const char* path, std::chrono::milliseconds limit) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return 0;
  std::string req =
      std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::optional<RawReply> r;
  if (SendAll(fd, req)) r = ReadReply(fd, limit);
  ::close(fd);
  return r ? r->status : 0;
}

}  // namespace testkit
