#include "parent_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace loomhall::cmd {
namespace {

// A process refusing the probe (EPERM) still exists.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

void watchParent(std::stop_token until, int64_t pid64, const std::function<void()>& stop,
                 int64_t startParent, int stepMillis) {
  if (pid64 <= 0) return;
  // No process can have an id beyond pid_t.
  if (pid64 > INT32_MAX) {
    stop();
    return;
  }
  auto pid = static_cast<pid_t>(pid64);
  // Our parent at start that is not our parent now has ended, before it could be watched; the
  // id may even belong to another process by now, so being reparented is the test.
  if (pid64 == startParent && ::getppid() != pid) {
    stop();
    return;
  }
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    while (!until.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, stepMillis);
      if (n == 0 || (n < 0 && errno == EINTR)) continue;
      // Readable: the process ended. An error of the wait itself ends the service too.
      stop();
      break;
    }
    ::close(fd);
    return;
  }
  if (errno == ESRCH) {
    stop();
    return;
  }
#endif
  // Without pidfd: probe the id in the same steps.
  if (!alive(pid)) {
    stop();
    return;
  }
  while (!until.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMillis));
    if (until.stop_requested()) return;
    if (!alive(pid)) {
      stop();
      return;
    }
  }
}

}  // namespace loomhall::cmd
