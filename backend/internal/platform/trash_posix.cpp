// The freedesktop.org trash: the item goes to "<trash>/files/<name>" by one rename, after
// "<trash>/info/<name>.trashinfo" has claimed the name and recorded where it came from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/folders.h"
#include "platform/trash.h"

namespace loomhall::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNames = 10000;

std::string errnoText(int e) {
  return std::strerror(e);
}

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash; "" without either.
fs::path homeTrash() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return fs::path(x) / "Trash";
  std::string home = HomeDir();
  if (home.empty()) return {};
  return fs::path(home) / ".local" / "share" / "Trash";
}

// Makes the folder and its missing parents, private to the user.
bool makePrivateDirs(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (dir.has_parent_path() && dir.parent_path() != dir && !makePrivateDirs(dir.parent_path()))
    return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The path as a URL path: unreserved characters and "/" stay, every other byte is %XX.
std::string percentEncoded(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

bool writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Result<fs::path> MoveToTrash(const fs::path& item) {
  fs::path abs = fs::absolute(item).lexically_normal();
  if (!abs.has_filename()) abs = abs.parent_path();
  std::string name = abs.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return Fail(Code::Invalid, "不能移到废纸篓: " + abs.string());
  }
  fs::path trash = homeTrash();
  if (trash.empty() || !makePrivateDirs(trash / "files") || !makePrivateDirs(trash / "info")) {
    return Fail(Code::Unavailable, std::string(kMsgNoTrash));
  }
  // A rename cannot cross file systems, and a copy would not be the user's folder any more.
  struct stat from {
  }, to{};
  if (::lstat(abs.c_str(), &from) != 0) {
    return Fail("stat " + abs.string() + ": " + errnoText(errno));
  }
  if (::stat((trash / "files").c_str(), &to) != 0) {
    return Fail(Code::Unavailable, std::string(kMsgNoTrash));
  }
  if (from.st_dev != to.st_dev) return Fail(Code::Unavailable, std::string(kMsgTrashOtherDisk));

  const std::string info =
      "[Trash Info]\nPath=" + percentEncoded(abs.string()) + "\nDeletionDate=" + localNow() + "\n";
  for (int n = 1; n <= kMaxNames; ++n) {
    std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
    fs::path infoPath = trash / "info" / (candidate + ".trashinfo");
    fs::path target = trash / "files" / candidate;
    // The info file is the claim on the name: made exclusively, before anything moves.
    int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(Code::Unavailable, std::string(kMsgNoTrash) + ": " + errnoText(errno));
    }
    struct stat taken {};
    bool vacant = ::lstat(target.c_str(), &taken) != 0 && errno == ENOENT;
    bool written = vacant && writeAll(fd, info) && ::fsync(fd) == 0;
    ::close(fd);
    if (!vacant || !written) {
      ::unlink(infoPath.c_str());
      if (!vacant) continue;
      return Fail("write " + infoPath.string() + ": " + errnoText(errno));
    }
    if (::rename(abs.c_str(), target.c_str()) != 0) {
      int e = errno;
      ::unlink(infoPath.c_str());
      if (e == EXDEV) return Fail(Code::Unavailable, std::string(kMsgTrashOtherDisk));
      return Fail("rename " + abs.string() + ": " + errnoText(e));
    }
    return target;
  }
  return Fail(Code::Conflict, "废纸篓里没有空闲的名字: " + name);
}

}  // namespace loomhall::platform
