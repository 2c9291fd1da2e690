/*
 * Creates, replaces and reads files through POSIX calls and returns failures as text. Replacement
 * writes a temporary file in the target's folder, flushes it, closes it and renames it over the
 * target, in that order, so the new name never appears before its contents are flushed.
 * ReplaceFile does this in one call under the caller's temporary name. FileBeside spreads it over
 * Open, Write and Commit under a random name, and its destructor removes whatever was not
 * committed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "platform/files.h"

namespace quillfen::platform {

namespace {

std::string SystemText(std::string_view what, int err) {
  return std::string(what) + ": " + std::system_category().message(err);
}

// One write may take fewer bytes than offered, so the view shrinks until nothing is left: if 4 of
// 10 bytes are taken, the next call offers the other 6. Empty input succeeds without a write. The
// path serves only the error text.
std::expected<void, std::string> WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemText("写入 " + path + " 失败", errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> MakePrivateTempDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp, so the returned path is absolute.
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  // mkdtemp replaces the six X characters in place, so this same string becomes the result.
  std::string pattern = base + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (!::mkdtemp(pattern.data())) return std::unexpected(SystemText("创建临时目录失败", errno));
  return pattern;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<NewFile, std::string> NewFile::Create(const std::string& path) {
  NewFile f;
  // With O_EXCL an existing name makes the open fail, even if it is a dangling link.
  f.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f.fd_ < 0) return std::unexpected(SystemText("创建 " + path + " 失败", errno));
  return f;
}

std::expected<void, std::string> NewFile::Write(std::string_view bytes) {
  return WriteAll(fd_, bytes, "临时文件");
}

std::expected<void, std::string> NewFile::Finish() {
  int fd = fd_;
  // Given up before the close, so the destructor cannot close the same number again after it has
  // been reused.
  fd_ = -1;
  bool synced = ::fsync(fd) == 0;
  // Kept now because close may overwrite errno; a failed flush is reported ahead of a failed
  // close.
  int err = errno;
  if (::close(fd) != 0 && synced) return std::unexpected(SystemText("关闭文件失败", errno));
  if (!synced) return std::unexpected(SystemText("写入磁盘失败", err));
  return {};
}

std::expected<void, std::string> ReplaceFile(const std::string& dir, const std::string& tempName,
                                             const std::string& finalName, std::string_view bytes) {
  std::string temp = dir + "/" + tempName;
  std::string target = dir + "/" + finalName;
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  // A link planted at the temporary name is not followed (and not replaced).
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    // Returns without the unlink in fail, which would remove the link itself.
    if (err == ELOOP) return std::unexpected(SystemText("创建 " + temp + " 失败", err));
    return fail(SystemText("创建 " + temp + " 失败", err));
  }
  auto written = WriteAll(fd, bytes, temp);
  bool synced = written && ::fsync(fd) == 0;
  // The flush error is saved before close, which runs even after a failed write so that the
  // descriptor is not leaked.
  int err = errno;
  bool closed = ::close(fd) == 0;
  if (!written) return fail(written.error());
  if (!synced) return fail(SystemText("写入 " + temp + " 失败", err));
  if (!closed) return fail(SystemText("关闭 " + temp + " 失败", errno));
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail(SystemText("重命名为 " + target + " 失败", errno));
  return {};
}

FileBeside::FileBeside(FileBeside&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      dir_(std::move(other.dir_)),
      temp_(std::move(other.temp_)),
      written_(other.written_) {
  // The source must hold neither descriptor nor temporary name, or its destructor would close and
  // unlink what now belongs to this object. A moved-from string need not be empty, hence the
  // explicit clear.
  other.fd_ = -1;
  other.temp_.clear();
}

FileBeside::~FileBeside() {
  discard();
}

// Each part is reset once released, so repeated calls do nothing, and a file already closed but
// not renamed is still unlinked.
void FileBeside::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::expected<FileBeside, std::string> FileBeside::Open(const std::string& path) {
  size_t slash = path.rfind('/');
  // Both "name" (no slash) and "/a/" (nothing after the slash) are refused. For "/x" the folder
  // part is empty, which still gives a temporary path in the root.
  if (slash == std::string::npos || slash + 1 == path.size())
    return std::unexpected(path + " 不是文件路径");
  FileBeside f;
  f.path_ = path;
  f.dir_ = path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  for (int attempt = 0; attempt < 16 && f.fd_ < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device{}()));
    // For "/a/b.txt" and suffix 0000002a this gives "/a/.b.txt.0000002a.part". Being in the same
    // folder keeps the later rename within one directory.
    std::string temp = f.dir_ + "/." + name + "." + suffix + ".part";
    f.fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Recorded only after the file was created here, so discard never unlinks another holder's
    // file.
    if (f.fd_ >= 0) f.temp_ = temp;
    // A taken name leads to another random suffix, up to 16 tries in all; other errors end the
    // search at once.
    if (f.fd_ < 0 && errno != EEXIST)
      return std::unexpected(SystemText("创建 " + temp + " 失败", errno));
  }
  if (f.fd_ < 0) return std::unexpected(SystemText("创建 " + path + " 的临时文件失败", EEXIST));
  return f;
}

std::expected<void, std::string> FileBeside::Write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(path_ + " 已关闭");
  auto written = WriteAll(fd_, bytes, temp_);
  if (!written) {
    // After a failed write the file is gone, and later Write or Commit calls report it as closed.
    discard();
    return written;
  }
  written_ += bytes.size();
  return {};
}

std::expected<void, std::string> FileBeside::Commit() {
  if (fd_ < 0) return std::unexpected(path_ + " 已关闭");
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    discard();
    return std::unexpected(std::move(text));
  };
  if (::fsync(fd_) != 0) return fail(SystemText("写入 " + temp_ + " 失败", errno));
  int fd = fd_;
  // Cleared before close so discard does not close it twice; temp_ stays set so a failure from
  // here on still unlinks the file.
  fd_ = -1;
  if (::close(fd) != 0) return fail(SystemText("关闭 " + temp_ + " 失败", errno));
  if (::rename(temp_.c_str(), path_.c_str()) != 0)
    return fail(SystemText("重命名为 " + path_ + " 失败", errno));
  // The temporary name no longer exists after the rename, so the destructor must not unlink it.
  temp_.clear();
  // The rename itself lasts once the folder is flushed.
  if (int dfd = ::open(dir_.empty() ? "/" : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, std::string> WriteFileBeside(const std::string& path, std::string_view bytes) {
  auto file = FileBeside::Open(path);
  if (!file) return std::unexpected(file.error());
  auto written = file->Write(bytes);
  if (!written) return written;
  return file->Commit();
}

std::expected<std::string, std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, which the file type check
  // then rejects.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(SystemText("打开 " + path + " 失败", errno));
  struct stat st {};
  std::string out;
  std::string error;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + " 不是普通文件";
  } else {
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = SystemText("读取 " + path + " 失败", errno);
        break;
      }
      if (n == 0) break;
      // Checked before appending, so out never exceeds maxBytes: with a limit of 10, a 10-byte
      // file is returned and an 11-byte one is an error.
      if (out.size() + static_cast<size_t>(n) > maxBytes) {
        error = path + " 过大";
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!error.empty()) return std::unexpected(error);
  return out;
}

std::expected<void, std::string> MakeExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0)
    return std::unexpected(SystemText("设置 " + path + " 可执行失败", errno));
  return {};
}

}  // namespace quillfen::platform
