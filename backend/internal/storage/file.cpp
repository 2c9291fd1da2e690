/*
 * Reads regular files and writes new ones through a temporary sibling renamed into place, with
 * helpers for making folders, testing containment and clearing leftovers. A write runs from Create
 * through write or writeFrom to commit; until the rename the target keeps its old content, and
 * destruction without a commit drops the temporary. Create's naming pattern is the one
 * IsPendingName accepts, which is how SweepTemporaries finds files that a crash left.
 */
#include "storage/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"

namespace loomhall::storage {
namespace {

// Takes err as an argument because a close or unlink in between may overwrite errno. ENOENT gets
// its own code so callers can tell a missing path from other failures.
Error sysError(const char* op, const fs::path& p, int err) {
  return Error(err == ENOENT ? Code::NotExist : Code::Internal,
               std::string(op) + " " + p.string() + ": " + ErrnoText(err));
}

// write may accept only part: if 4 of 10 bytes go out, the next round sends the other 6. An
// interrupted call is repeated.
Result<void> writeAll(int fd, std::string_view bytes, const fs::path& p) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError("write", p, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

constexpr size_t kHeadLen = 512;
constexpr std::string_view kPendingPrefix = ".upload-";
constexpr size_t kPendingRandomBytes = 8;

}  // namespace

// Each random byte is two hex digits, so exactly 16 must follow the prefix; a file named
// ".upload-notes" does not match and is never swept.
bool IsPendingName(std::string_view name) {
  if (!name.starts_with(kPendingPrefix)) return false;
  std::string_view rest = name.substr(kPendingPrefix.size());
  return rest.size() == 2 * kPendingRandomBytes &&
         rest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Paths are gathered first and removed after the walk, so the iterator never stands on a deleted
// entry. Must not run beside active writes, whose temporaries have the same names. Removal
// failures are ignored.
void SweepTemporaries(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> found;
  std::vector<fs::path> copies;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // is_directory follows links, so the link test keeps a matching link and the tree behind it
    // out of the removal.
    if (IsMoveTemporary(name) && it->is_directory(ec) && !it->is_symlink(ec)) {
      copies.push_back(it->path());
      it.disable_recursion_pending();
      continue;
    }
    if (!IsPendingName(name) && !IsWriteTemporary(name)) continue;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) found.push_back(it->path());
  }
  for (const auto& p : found) ::unlink(p.c_str());
  for (const auto& p : copies) fs::remove_all(p, ec);
}

// With only a existing, a/b/c collects c then b, and creates them in reverse.
Result<void> MakeDirs(const fs::path& dir, mode_t mode) {
  // Walk up to the first folder that exists, then create the rest top-down.
  std::vector<fs::path> missing;
  for (fs::path d = dir; !d.empty(); d = d.parent_path()) {
    struct stat st {};
    if (::stat(d.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail("mkdir " + d.string() + ": " + ErrnoText(ENOTDIR));
      break;
    }
    missing.push_back(d);
    if (d == d.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another caller may have made the folder since the stat.
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(sysError("mkdir", *it, errno));
    }
  }
  return {};
}

// Links are resolved in the part that exists, so p may be a file not yet made, while a link or
// ".." leading out is refused. The root itself does not count as inside, and a failure to resolve
// gives false.
bool ResolvesInside(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path q = fs::weakly_canonical(p, ec);
  if (ec) return false;
  return q != r && IsWithin(r, q);
}

// Holds a view, so the bytes must outlive the reader. Five bytes read with n = 4 come as 4, 1,
// then 0, the end mark writeFrom waits for.
Reader ReaderOf(std::string_view bytes) {
  return [bytes, at = size_t(0)](char* buf, size_t n) mutable -> Result<size_t> {
    size_t k = std::min(n, bytes.size() - at);
    std::memcpy(buf, bytes.data() + at, k);
    at += k;
    return k;
  };
}

Result<std::unique_ptr<File>> File::Open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(sysError("stat", path, e));
  }
  // Opening a folder read-only succeeds, so the type has to be tested separately.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("open " + path.string() + ": not a regular file");
  }
  auto mod = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::unique_ptr<File>(new File(fd, path, st.st_size, mod));
}

File::~File() {
  ::close(fd_);
  if (removeOnClose_) ::unlink(path_.c_str());
}

// pread leaves the descriptor's offset alone, so reads at an offset do not disturb pos_. It may
// return fewer than n bytes, and 0 at the end.
Result<size_t> File::readAt(int64_t offset, char* buf, size_t n) const {
  while (true) {
    ssize_t k = ::pread(fd_, buf, n, offset);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) return std::unexpected(sysError("read", path_, errno));
  }
}

Result<size_t> File::read(char* buf, size_t n) {
  auto k = readAt(pos_, buf, n);
  if (k) pos_ += static_cast<int64_t>(*k);
  return k;
}

// Captures this, so the File must outlive the reader, and both advance the same pos_.
Reader File::reader() {
  return [this](char* buf, size_t n) { return read(buf, n); };
}

Result<std::unique_ptr<PendingFile>> PendingFile::Create(const fs::path& target,
                                                         PendingOptions opts) {
  fs::path dir = target.parent_path();
  for (int attempt = 0;; ++attempt) {
    // Same folder as the target, so the final rename stays on one file system.
    fs::path tmp = dir / (std::string(kPendingPrefix) + RandomHex(kPendingRandomBytes));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      return std::unique_ptr<PendingFile>(new PendingFile(fd, tmp, target, std::move(opts)));
    // Only a name collision is retried, up to nine tries in total; other errors return at once.
    if (errno != EEXIST || attempt >= 8) return std::unexpected(sysError("open", tmp, errno));
  }
}

PendingFile::PendingFile(int fd, fs::path tmp, fs::path target, PendingOptions opts)
    : fd_(fd), tmp_(std::move(tmp)), target_(std::move(target)), opts_(std::move(opts)) {
  if (opts_.hash) hash_ = std::make_unique<Sha256>();
}

PendingFile::~PendingFile() {
  discard();
}

Result<void> PendingFile::write(std::string_view bytes) {
  if (fd_ < 0 || sealed_) return Fail("write " + target_.string() + ": file already finished");
  // Checked before anything changes, so a refused piece leaves size and hash as they were. With a
  // limit of 10 and 8 written, 2 more bytes pass and 3 do not; 0 means no limit.
  if (opts_.maxBytes > 0 && size_ + static_cast<int64_t>(bytes.size()) > opts_.maxBytes) {
    return Fail(Code::TooLarge,
                opts_.tooLargeMessage.empty() ? "file too large" : opts_.tooLargeMessage);
  }
  if (head_.size() < kHeadLen) head_.append(bytes.substr(0, kHeadLen - head_.size()));
  if (hash_) hash_->update(bytes);
  if (auto w = writeAll(fd_, bytes, target_); !w) return w;
  size_ += static_cast<int64_t>(bytes.size());
  return {};
}

Result<void> PendingFile::writeFrom(const Reader& r) {
  std::vector<char> buf(kCopyBuffer);
  while (true) {
    auto n = r(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto w = write(std::string_view(buf.data(), *n)); !w) return w;
  }
}

// The first call finishes the hash and closes the file to further writes; later calls return the
// same digest.
const std::string& PendingFile::sha256Hex() {
  if (!sealed_) {
    sealed_ = true;
    if (hash_) digest_ = hash_->finalHex();
  }
  return digest_;
}

Result<void> PendingFile::commit() {
  if (fd_ < 0) return Fail("commit " + target_.string() + ": file already finished");
  sha256Hex();
  // Flushed before the rename, so a crash cannot leave the target name on content that never
  // reached the disk.
  if (::fsync(fd_) != 0) {
    Error e = sysError("fsync", target_, errno);
    discard();
    return std::unexpected(e);
  }
  int fd = fd_;
  // Cleared before close, so discard cannot close the number again after another thread has been
  // given it.
  fd_ = -1;
  if (::close(fd) != 0) {
    Error e = sysError("close", target_, errno);
    discard();
    return std::unexpected(e);
  }
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    Error e = sysError("rename", target_, errno);
    discard();
    return std::unexpected(e);
  }
  // The temporary name is gone now; clearing it makes the destructor's discard do nothing.
  tmp_.clear();
  return {};
}

// Resets what it releases, so it can run again from the destructor after a failed commit.
void PendingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tmp_.empty()) {
    ::unlink(tmp_.c_str());
    tmp_.clear();
    // Goes only when empty; the outcome does not matter.
    if (!ownFolder_.empty()) ::rmdir(ownFolder_.c_str());
  }
}

}  // namespace loomhall::storage
