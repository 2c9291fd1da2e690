#include "api/hangup.h"

#include "base/log.h"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#endif

namespace loomhall::api {

#if defined(__linux__)
namespace {

// The numeric host and port of a socket address, written as httplib writes the request's.
bool endpoint(const sockaddr_storage& a, socklen_t len, std::string& host, int& port) {
  char h[NI_MAXHOST], s[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, h, sizeof h, s, sizeof s,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  host = h;
  port = std::atoi(s);
  return true;
}

bool sameEndpoint(int fd, bool peer, const std::string& host, int port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (rc != 0) return false;
  std::string h;
  int p = -1;
  return endpoint(a, len, h, p) && p == port && h == host;
}

}  // namespace

int RequestSocket(const httplib::Request& raw) {
  if (raw.local_port <= 0 || raw.remote_port <= 0) return -1;
  // A TCP connection is the one socket with this pair of addresses; the connection's own thread
  // is the caller, so the descriptor cannot be closed and reused while it is watched.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (sameEndpoint(static_cast<int>(fd), false, raw.local_addr, raw.local_port) &&
        sameEndpoint(static_cast<int>(fd), true, raw.remote_addr, raw.remote_port)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

HangupWatch::HangupWatch(Request& r) {
  int sock = RequestSocket(r.raw());
  if (sock < 0 || !r.stop.stop_possible()) {
    log::Warn("无法监视请求连接", {{"path", r.path()}});
    return;
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
  std::stop_source cancel = r.stop;
  int wake = wake_[0];
  thread_ = std::thread([sock, wake, cancel]() mutable {
    // Only a closed or reset connection counts: bytes the client sends meanwhile (a pipelined
    // request) are left for the transport.
    pollfd fds[2] = {{sock, POLLRDHUP, 0}, {wake, POLLIN, 0}};
    while (true) {
      int n = poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
        cancel.request_stop();
        return;
      }
    }
  });
}

void HangupWatch::stop() noexcept {
  if (thread_.joinable()) {
    char b = 1;
    while (write(wake_[1], &b, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

#else
// Other systems have neither /proc/self/fd nor POLLRDHUP; there the handler runs to its end.
int RequestSocket(const httplib::Request&) {
  return -1;
}

HangupWatch::HangupWatch(Request& r) {
  log::Warn("无法监视请求连接", {{"path", r.path()}});
}

void HangupWatch::stop() noexcept {}
#endif

HangupWatch::~HangupWatch() {
  stop();
}

}  // namespace loomhall::api
