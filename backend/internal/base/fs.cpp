/*
 * Replaces and reads whole files, names temporaries and recognises them later, and keeps relative
 * paths under a root. Writers build a temporary beside the target, so the closing rename stays
 * within one folder. Path checks work on the text of the path alone and never touch the disk.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace loomhall {

namespace {

// The makers and the recognisers share these marks; after a change, leftovers with the old mark
// are no longer recognised.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::string_view kMoveMark = ".moving-";
constexpr std::string_view kTempPattern = "XXXXXX";  // mkstemp and mkdtemp fill it with [A-Za-z0-9]

// "<something><mark>XXXXXX" as the C library fills the pattern in.
bool endsWithFilledMark(std::string_view name, std::string_view mark) {
  size_t tail = mark.size() + kTempPattern.size();
  // Something must stand before the mark. For "a.png.tmp-Ab12Cd" the tail is 5 + 6 = 11 of 16
  // characters, leaving "a.png".
  if (name.size() <= tail) return false;
  std::string_view end = name.substr(name.size() - tail);
  if (!end.starts_with(mark)) return false;
  for (char c : end.substr(mark.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string ErrnoText(int err) {
  return std::strerror(err);
}

bool IsWriteTemporary(std::string_view name) {
  return endsWithFilledMark(name, kTempMark);
}

bool IsMoveTemporary(std::string_view name) {
  return name.starts_with(".") && endsWithFilledMark(name, kMoveMark);
}

Result<fs::path> MakeMoveTemporary(const fs::path& target) {
  std::string tmpl = (target.parent_path() / ("." + target.filename().string())).string() +
                     std::string(kMoveMark) + std::string(kTempPattern);
  // mkdtemp fills in the pattern in place, so tmpl holds the real name afterwards.
  if (!::mkdtemp(tmpl.data())) return Fail("mkdir " + tmpl + ": " + ErrnoText(errno));
  ::chmod(tmpl.c_str(), 0755);  // mkdtemp's 0700 would outlive the rename
  return fs::path(tmpl);
}

Result<void> WriteFileAtomic(const fs::path& target, std::string_view data, mode_t mode) {
  std::string tmpl = target.string() + std::string(kTempMark) + std::string(kTempPattern);
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Fail("open " + tmpl + ": " + ErrnoText(errno));
  auto fail = [&](const char* what) {
    // Saved first, because close and unlink may overwrite errno.
    int e = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Fail(std::string(what) + " " + target.string() + ": " + ErrnoText(e));
  };
  // mkstemp creates the file as 0600; setting the mode before the rename means the target never
  // appears with the wrong one.
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop carries on from where it stopped.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd) != 0) return fail("fsync");
  // The fail helper is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return Fail("close " + target.string() + ": " + ErrnoText(e));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return Fail("rename " + target.string() + ": " + ErrnoText(e));
  }
  return {};
}

Result<std::string> ReadWholeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // Only a missing file gets NotExist; other failures, such as denied permission, stay Internal.
    return Fail(e == ENOENT ? Code::NotExist : Code::Internal,
                "open " + path.string() + ": " + ErrnoText(e));
  }
  std::string out;
  struct stat st {};
  // The size is just a hint for reserving memory; reading goes on to end of file, even if the file
  // grew or reports size 0.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail("read " + path.string() + ": " + ErrnoText(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool IsWithin(const fs::path& root, const fs::path& p) {
  auto stripSlash = [](fs::path x) {
    x = x.lexically_normal();
    // A trailing slash leaves an empty last component that would never match, so "/root/data/"
    // becomes "/root/data"; a bare "/" is kept.
    if (!x.has_filename() && x.has_relative_path()) x = x.parent_path();
    return x;
  };
  auto r = stripSlash(root), q = stripSlash(p);
  auto qi = q.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++qi) {
    // Running out of components in q means that p lies above root, not inside it.
    if (qi == q.end() || *ri != *qi) return false;
  }
  return true;
}

Result<fs::path> JoinInside(const fs::path& root, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return Fail(Code::Invalid, "path holds a NUL byte");
  std::string cleaned(rel);
  for (auto& c : cleaned) {
    // Done before normalising, so that "a\..\..\x" is seen as "../x" and refused.
    if (c == '\\') c = '/';
  }
  fs::path r(cleaned);
  if (r.is_absolute() || r.has_root_name()) return Fail(Code::Invalid, "path must be relative");
  // In a relative path, normalising leaves ".." only where it climbs above the start, so any that
  // remains is an escape.
  fs::path norm = r.lexically_normal();
  for (const auto& part : norm) {
    if (part == "..") return Fail(Code::Invalid, "path leaves its folder");
  }
  fs::path out = root / norm;
  if (!IsWithin(root, out)) return Fail(Code::Invalid, "path leaves its folder");
  return out;
}

}  // namespace loomhall
