// Byte streams of the file storage: an open stored file with positioned reads, a pending file
// that becomes visible only when committed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/digest.h"
#include "base/error.h"

namespace loomhall::storage {

namespace fs = std::filesystem;

// Pulls up to n bytes into buf and returns how many; 0 means the end of the input.
using Reader = std::function<Result<size_t>(char* buf, size_t n)>;

// A reader over bytes the caller keeps alive while it is used.
Reader ReaderOf(std::string_view bytes);

// A stored file opened for reading. Closed on destruction.
class File {
 public:
  // Opens a regular file; a missing one gives Code::NotExist.
  static Result<std::unique_ptr<File>> Open(const fs::path& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const fs::path& path() const { return path_; }
  // Size and modification time as they were when the file was opened.
  int64_t size() const { return size_; }
  std::chrono::system_clock::time_point modTime() const { return modTime_; }

  // Up to n bytes from offset; 0 only at the end. Does not move the read position, so ranges
  // of one open file can be served at once.
  Result<size_t> readAt(int64_t offset, char* buf, size_t n) const;
  // Up to n bytes from the read position, which moves on.
  Result<size_t> read(char* buf, size_t n);
  // A reader from the read position to the end; the file must outlive it.
  Reader reader();

  // Removes the file from disk when it is closed (for temporary archives handed to a caller).
  void removeOnClose() { removeOnClose_ = true; }

 private:
  File(int fd, fs::path path, int64_t size, std::chrono::system_clock::time_point mod)
      : fd_(fd), path_(std::move(path)), size_(size), modTime_(mod) {}
  int fd_;
  fs::path path_;
  int64_t size_;
  std::chrono::system_clock::time_point modTime_;
  int64_t pos_ = 0;
  bool removeOnClose_ = false;
};

struct PendingOptions {
  bool hash = false;            // compute the SHA-256 of what is written
  int64_t maxBytes = 0;         // 0: no limit; beyond it write() fails with Code::TooLarge
  std::string tooLargeMessage;  // the text of that failure
};

// A new file written beside its target under a unique ".upload-" name; nothing shows at the
// target until commit() renames it there, and an uncommitted file is removed on destruction.
class PendingFile {
 public:
  // Creates the temporary file (exclusively, mode 0600) in the target's folder, which must exist.
  static Result<std::unique_ptr<PendingFile>> Create(const fs::path& target,
                                                     PendingOptions opts = {});
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  Result<void> write(std::string_view bytes);
  // Copies the reader to its end.
  Result<void> writeFrom(const Reader& r);

  const fs::path& target() const { return target_; }
  int64_t size() const { return size_; }
  // The first bytes written (up to 512), for sniffing the content type.
  const std::string& head() const { return head_; }
  // The digest of everything written ("" without hashing). Ends writing.
  const std::string& sha256Hex();

  // fsync, close and rename over the target in one step.
  Result<void> commit();
  // Closes and removes the temporary file, and the folder made for it when that is empty.
  void discard();
  // The folder that was made to hold this file alone; it goes again when the file is discarded.
  void ownFolder(fs::path dir) { ownFolder_ = std::move(dir); }

 private:
  PendingFile(int fd, fs::path tmp, fs::path target, PendingOptions opts);
  int fd_;
  fs::path tmp_, target_;
  PendingOptions opts_;
  int64_t size_ = 0;
  std::string head_;
  std::unique_ptr<Sha256> hash_;
  std::string digest_;
  bool sealed_ = false;
  fs::path ownFolder_;
};

// True for the temporary names PendingFile makes (".upload-" and 16 hex digits).
bool IsPendingName(std::string_view name);

// Removes the temporaries that writes cut short by a crash left anywhere below `root`: pending
// files, those of atomic replacements and the half copies of folder moves. Links are not followed.
// Only for start-up, before anything writes there.
void SweepTemporaries(const fs::path& root);

// Creates a folder and its missing parents with the given mode (before the process's umask).
Result<void> MakeDirs(const fs::path& dir, mode_t mode = 0755);

// True when `p`, with every symbolic link of its existing part followed, still lies strictly
// inside `root` (also resolved). Lexical checks alone let a link inside the root point out.
bool ResolvesInside(const fs::path& root, const fs::path& p);

// Bytes copied per read while streaming.
inline constexpr size_t kCopyBuffer = 256 * 1024;

}  // namespace loomhall::storage
