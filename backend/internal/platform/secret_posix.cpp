// The key lives in a 0600 file in the user's configuration folder.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/fs.h"
#include "platform/folders.h"
#include "platform/secret.h"
#include "platform/secret_key.h"

namespace loomhall::platform::detail {
namespace {

constexpr size_t kKeySize = 32;

// Keeps a missing file apart from other failures, because NotFound is the one error that lets
// UserKey make a new key. O_NOFOLLOW refuses a symbolic link in place of the file.
Result<std::string> readKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return Fail(errno == ENOENT ? Code::NotFound : Code::Internal,
                "open " + path + ": " + ErrnoText(errno));
  // One byte more than a key, so a file that is too long reads as 33 and is refused like a short
  // one.
  std::string key(kKeySize + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  // Reported, not replaced: a new key would leave the values sealed so far unopenable.
  if (n != static_cast<ssize_t>(kKeySize)) return Fail("secret key file " + path + " is damaged");
  key.resize(kKeySize);
  return key;
}

// Writes the whole key to a temporary file first and links it into place, so another process
// either finds no file or a complete one, and the first link wins.
Result<std::string> createKey(const std::string& dir, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail("create " + dir + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);
  auto key = RandomBytes(kKeySize);
  if (!key) return Fail(key.error());
  // In the same folder as the key, since a hard link cannot cross file systems.
  std::string tmp = dir + "/.secret.key-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail("create " + tmp + ": " + ErrnoText(errno));
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return Fail("write " + tmp + ": " + ErrnoText(errno));
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  // Kept before unlink can change it.
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) return Fail("create " + path + ": " + ErrnoText(err));
  // Read back even after a successful link. When EEXIST shows that another process was first, this
  // returns that process's key instead of the unused one made here.
  return readKey(path);
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1) {
    return Fail("random source failed");
  }
  return b;
}

Result<std::string> UserKey() {
  std::string dir = platform::SecretFolder();
  if (dir.empty())
    return Fail(Code::Unavailable, "no user configuration folder for the secret key");
  std::string path = dir + "/secret.key";

  static std::mutex mu;
  static std::map<std::string, std::string> cache;  // by path, since tests move HOME
  // Held through reading and creating, so threads of this process do not race; other processes are
  // handled by the link in createKey.
  std::lock_guard lk(mu);
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  auto key = readKey(path);
  if (!key && key.error().is(Code::NotFound)) key = createKey(dir, path);
  if (!key) return Fail(key.error());
  // Only successes are cached, so a failed attempt is tried again on the next call.
  cache.emplace(path, *key);
  return key;
}

}  // namespace loomhall::platform::detail

namespace loomhall::platform {

std::string SecretFolder() {
  std::string base = UserConfigDir();
  // An empty base stays empty; otherwise the folder would land in the root of the file system.
  return base.empty() ? std::string() : base + "/QuillfenCanvas";
}

}  // namespace loomhall::platform
