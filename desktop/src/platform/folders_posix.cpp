/*
 * Looks up the program's own folder, the home folder, the data folder and the process id on Linux,
 * from /proc, the environment and the password database. Failures come back as text, and
 * UserDataDir leans on HomeDir when the environment names no data folder.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/folders.h"

namespace quillfen::platform {

std::expected<std::string, std::string> ExecutableDir() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so one byte of buf is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return std::unexpected("读取 /proc/self/exe 失败: " + std::system_category().message(errno));
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

std::expected<std::string, std::string> HomeDir() {
  // An unset, empty or relative HOME falls through to the password entry of the real user id.
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return std::string(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return std::string(pw->pw_dir);
  }
  return std::unexpected(std::string("找不到用户主目录"));
}

std::expected<std::string, std::string> UserDataDir() {
  // A relative XDG value is invalid by the base-directory rules and is ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return std::string(x);
  auto home = HomeDir();
  // HomeDir has the same result type, so its error is passed up unchanged.
  if (!home) return home;
  return (std::filesystem::path(*home) / ".local" / "share").string();
}

long ProcessId() {
  return static_cast<long>(::getpid());
}

}  // namespace quillfen::platform
