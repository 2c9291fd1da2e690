/*
 * Process checks and private file replacement on POSIX systems. A replacement is written in full
 * to a temporary in the target's own folder and then renamed over the target, so a reader sees the
 * old file or the new one, not a part.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen::kit::platform {

namespace {

std::string ErrorText(int err) {
  return std::strerror(err);
}

}  // namespace

long ProcessId() {
  return static_cast<long>(::getpid());
}

bool ProcessRuns(long pid) {
  // kill treats zero and negative ids as process groups, so they must not reach it.
  if (pid <= 0) return false;
  // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::expected<void, std::string> RestrictFolder(const std::filesystem::path& folder) {
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(ErrorText(errno));
  return {};
}

std::expected<void, std::string> ReplaceFilePrivately(const std::filesystem::path& folder,
                                                      const std::string& tempName,
                                                      const std::string& name,
                                                      std::string_view bytes) {
  std::filesystem::path temp = folder / tempName;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(ErrorText(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(ErrorText(err));
  };
  // A temporary left by an earlier run may carry wider rights than asked for here.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the write before any byte went out, so the same range is tried again.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  // Cleared even when close failed, so that fail doesn't close the descriptor twice.
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), (folder / name).c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace quillfen::kit::platform
