// Files that the shell writes where other programs look: exchange files and downloads. Links
// are never followed at the final path component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillfen::platform {

// A new folder only this user can enter (0700), under the system's temporary folder.
std::expected<std::string, std::string> MakePrivateTempDir(std::string_view prefix);

// A file created afresh (never an existing one) with mode 0600, written piece by piece.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  NewFile(NewFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~NewFile();
  static std::expected<NewFile, std::string> Create(const std::string& path);
  std::expected<void, std::string> Write(std::string_view bytes);
  // Flushes to disk and closes.
  std::expected<void, std::string> Finish();

 private:
  int fd_ = -1;
};

// Writes bytes whole into dir/tempName (created, or emptied if it is there), flushes it and
// renames it over dir/finalName; on any failure the temporary file is removed.
std::expected<void, std::string> ReplaceFile(const std::string& dir, const std::string& tempName,
                                             const std::string& finalName, std::string_view bytes);

// A file written piece by piece into a new temporary file beside its path (a name no one else
// holds) and renamed over the path only by Commit, so a reader sees the old file or the whole
// new one; dropped without a commit, the temporary file is removed and the path left as it was.
class FileBeside {
 public:
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;
  FileBeside(FileBeside&& other) noexcept;
  ~FileBeside();
  static std::expected<FileBeside, std::string> Open(const std::string& path);
  std::expected<void, std::string> Write(std::string_view bytes);
  // Flushes, closes and renames over the path; on failure the temporary file is removed.
  std::expected<void, std::string> Commit();
  uint64_t written() const { return written_; }

 private:
  FileBeside() = default;
  void discard();
  int fd_ = -1;
  std::string path_, dir_, temp_;
  uint64_t written_ = 0;
};

// Writes bytes whole into a new temporary file beside path (a name no one else holds), flushes
// it and renames it over path, so a reader sees the old file or the new one, never part of it;
// on any failure the temporary file is removed and path is left as it was. A new file gets the
// usual mode for this user's files (0666 less the umask).
std::expected<void, std::string> WriteFileBeside(const std::string& path, std::string_view bytes);

// The whole file, when it is a regular file (not a link) of at most maxBytes.
std::expected<std::string, std::string> ReadSmallFile(const std::string& path, size_t maxBytes);

// Lets only this user run the file (0700).
std::expected<void, std::string> MakeExecutable(const std::string& path);

}  // namespace quillfen::platform
