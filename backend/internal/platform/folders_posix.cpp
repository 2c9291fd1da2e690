/*
 * Looks up each folder from the environment, the password database or /proc and returns it as a
 * plain string, without creating it or checking that it exists.
 */
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/folders.h"

namespace loomhall::platform {

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string UserConfigDir() {
  // A relative value falls through to ~/.config.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') return x;
  auto home = HomeDir();
  if (home.empty()) return "";
  return (std::filesystem::path(home) / ".config").string();
}

std::string DocumentsDir() {
  auto home = HomeDir();
  if (home.empty()) return "";
  return (std::filesystem::path(home) / "Documents").string();
}

}  // namespace loomhall::platform
