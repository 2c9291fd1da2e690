#include "platform/hangup.h"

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

namespace loomhall::platform {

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

int FindSocket(const std::string& localHost, int localPort, const std::string& peerHost,
               int peerPort) {
  if (localPort <= 0 || peerPort <= 0) return -1;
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
    if (sameEndpoint(static_cast<int>(fd), false, localHost, localPort) &&
        sameEndpoint(static_cast<int>(fd), true, peerHost, peerPort)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

HangupWatch::HangupWatch(int sock, std::stop_source cancel) {
  if (sock < 0 || !cancel.stop_possible()) return;
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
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
int FindSocket(const std::string&, int, const std::string&, int) {
  return -1;
}

HangupWatch::HangupWatch(int, std::stop_source) {}

void HangupWatch::stop() noexcept {}
#endif

HangupWatch::~HangupWatch() {
  stop();
}

}  // namespace loomhall::platform
