/*
 * Restarts the program in place with execve and starts other programs with posix_spawn.
 * RememberProgram has to run before RestartProgram, which otherwise finds no path and returns an
 * error text. The path and arguments they share are guarded by mu.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/self.h"

extern char** environ;

namespace quillfen::platform {

namespace {

std::mutex mu;
std::string programPath;
std::vector<std::string> programArgs;

}  // namespace

void RememberProgram(int argc, char** argv) {
  std::lock_guard lock(mu);
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Resolved at start because Linux adds " (deleted)" to this link's text once the running file
  // has been unlinked.
  if (n > 0) programPath.assign(buf, static_cast<size_t>(n));
  programArgs.assign(argv, argv + argc);
}

std::string RestartProgram() {
  std::string path;
  std::vector<std::string> args;
  {
    std::lock_guard lock(mu);
    path = programPath;
    args = programArgs;
  }
  if (path.empty()) return "程序路径未知";
  if (args.empty()) args.push_back(path);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change between here and execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Nothing of this run (sockets, pipes, files) reaches the new one but the standard streams.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // Used when close_range fails, as on a kernel without it. Numbers that are not open make
    // F_GETFD fail and are skipped. Descriptors are marked rather than closed, so they stay usable
    // here if execve fails.
    for (int fd = 3; fd < 65536; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  ::execve(path.c_str(), argv.data(), environ);
  // Reached only when execve failed, since on success it does not return.
  return "重新启动 " + path + " 失败: " + std::system_category().message(errno);
}

std::expected<void, std::string> StartDetached(const std::string& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  int err = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) return std::unexpected(std::system_category().message(err));
  // The handle is let go at once; a waiting thread only reaps the program when it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace quillfen::platform
