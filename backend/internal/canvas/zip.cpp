// Export and import of canvas folders as zip archives (libzip).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "canvas/store.h"
#include "zipfile/zipfile.h"

namespace loomhall::canvas {
namespace {

// libzip keeps entry times as time_t and cannot write the all-zero DOS stamp, so every entry
// gets the fixed earliest DOS date (1980-01-01 00:00) instead of its file's time.
constexpr zip_uint16_t kDOSEpochDate = (0 << 9) | (1 << 5) | 1;

using ZipPtr = zipfile::ArchivePtr;
using zipfile::ErrorText;

// A regular file of the folder, by its path relative to the folder with "/" separators.
struct WalkEntry {
  std::string rel;
  fs::path abs;
};

// Lexical walk without recursion: each folder's entries sorted by name byte for byte, a
// subfolder's files at its place. Links and other non-regular files are passed over, so an
// export never reaches outside the folder.
Result<std::vector<WalkEntry>> walkFolder(const fs::path& dir) {
  struct Frame {
    std::string rel;  // "" or "sub/dir/"
    std::vector<std::string> names;
    size_t next = 0;
  };
  auto list = [](const fs::path& d, const std::string& rel) -> Result<Frame> {
    std::error_code ec;
    Frame f{rel, {}, 0};
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
      f.names.push_back(it->path().filename().string());
    }
    if (ec) {
      return Fail(ec == std::errc::no_such_file_or_directory ? Code::NotExist : Code::Internal,
                  "open " + d.string() + ": " + ec.message());
    }
    std::sort(f.names.begin(), f.names.end());
    return f;
  };

  std::vector<WalkEntry> out;
  std::vector<Frame> stack;
  auto top = list(dir, "");
  if (!top) return std::unexpected(top.error());
  stack.push_back(std::move(*top));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string rel = f.rel + f.names[f.next++];
    fs::path abs = dir / rel;
    std::error_code ec;
    auto st = fs::symlink_status(abs, ec);
    if (ec) return Fail("lstat " + abs.string() + ": " + ec.message());
    if (fs::is_directory(st)) {
      auto sub = list(abs, rel + "/");
      if (!sub) return std::unexpected(sub.error());
      stack.push_back(std::move(*sub));  // invalidates f; not used below
    } else if (fs::is_regular_file(st)) {
      out.push_back({std::move(rel), std::move(abs)});
    }
  }
  return out;
}

bool isDirEntry(zip_t* za, zip_uint64_t i, std::string_view name) {
  if (name.ends_with('/')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX) return S_ISDIR(attr >> 16);
  if (opsys == ZIP_OPSYS_DOS) return (attr & 0x10) != 0;
  return false;
}

// A Unix symbolic link: its bytes are the link's target, never content to write as a file.
bool isSymlinkEntry(zip_t* za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attr >> 16);
}

// The folder joined with an entry name and cleaned, as long as it stays strictly inside.
std::optional<fs::path> joinEntry(const fs::path& dir, const std::string& name) {
  std::string_view rel = name;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  fs::path joined = (dir / fs::path(std::string(rel))).lexically_normal();
  if (joined == dir || !IsWithin(dir, joined)) return std::nullopt;
  return joined;
}

// Copies one entry into target, refusing more than the entry cap or the archive budget.
Result<void> extractOne(zip_t* za, zip_uint64_t i, const std::string& name, const fs::path& target,
                        int64_t entryCap, int64_t& budget) {
  if (auto m = storage::MakeDirs(target.parent_path(), 0755); !m) return m;
  zipfile::EntryPtr zf(zip_fopen_index(za, i, 0));
  if (!zf) return Fail(zip_strerror(za));
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Fail("open " + target.string() + ": " + ErrnoText(errno));
  std::vector<char> buf(storage::kCopyBuffer);
  int64_t total = 0;
  Result<void> res;
  while (res) {
    // The declared size is not trusted: read in bounded steps and count.
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) {
      res = Fail(zip_file_strerror(zf.get()));
      break;
    }
    if (n == 0) break;
    total += n;
    if (total > entryCap) {
      res = Fail(Code::TooLarge, "zip 条目过大: " + Quote(name));
    } else if (total > budget) {
      res = Fail(Code::TooLarge, "zip 解压内容过大");
    } else {
      const char* p = buf.data();
      size_t left = static_cast<size_t>(n);
      while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          res = Fail("write " + target.string() + ": " + ErrnoText(errno));
          break;
        }
        p += w;
        left -= static_cast<size_t>(w);
      }
    }
  }
  if (::close(fd) != 0 && res) res = Fail("close " + target.string() + ": " + ErrnoText(errno));
  if (res) budget -= total;
  return res;
}

}  // namespace

Result<std::unique_ptr<storage::File>> Store::ExportZip(std::string_view id) const {
  auto dir = Dir(id);
  if (!dir) return std::unexpected(dir.error());
  auto entries = walkFolder(*dir);
  if (!entries) return std::unexpected(entries.error());

  std::error_code ec;
  fs::path tmpDir = fs::temp_directory_path(ec);
  if (ec) return Fail("temp folder: " + ec.message());
  fs::path out = tmpDir / ("canvas-export-" + RandomHex(12) + ".zip");

  int zerr = 0;
  ZipPtr za(zip_open(out.c_str(), ZIP_CREATE | ZIP_EXCL, &zerr));
  if (!za) return Fail("zip " + out.string() + ": " + ErrorText(zerr));
  for (const auto& e : *entries) {
    zip_source_t* src = zip_source_file(za.get(), e.abs.c_str(), 0, -1);
    if (!src) return Fail("open " + e.abs.string() + ": " + zip_strerror(za.get()));
    zip_int64_t idx = zip_file_add(za.get(), e.rel.c_str(), src, 0);
    if (idx < 0) {
      zip_source_free(src);
      return Fail("zip " + e.rel + ": " + zip_strerror(za.get()));
    }
    auto ui = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za.get(), ui, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(za.get(), ui, 0, kDOSEpochDate, 0) != 0) {
      return Fail("zip " + e.rel + ": " + zip_strerror(za.get()));
    }
  }
  // The files are read here; a failure leaves no archive behind.
  if (zip_close(za.get()) != 0) {
    std::string why = zip_strerror(za.get());
    ::unlink(out.c_str());
    return Fail("zip " + dir->string() + ": " + why);
  }
  (void)za.release();
  if (entries->empty()) {
    // libzip writes nothing for an archive without entries; an empty zip is its end record alone.
    static constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};
    if (auto w = WriteFileAtomic(out, std::string_view(kEmptyZip, sizeof kEmptyZip), 0600); !w) {
      return std::unexpected(w.error());
    }
  }
  auto f = storage::File::Open(out);
  if (!f) {
    ::unlink(out.c_str());
    return std::unexpected(f.error());
  }
  (*f)->removeOnClose();
  return f;
}

Result<void> Store::ImportZip(std::string_view id, const fs::path& archive) const {
  auto dirRes = Dir(id);
  if (!dirRes) return std::unexpected(dirRes.error());
  fs::path dir = dirRes->lexically_normal();

  int zerr = 0;
  ZipPtr za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!za) return Fail(Code::Invalid, ErrorText(zerr));
  if (auto m = storage::MakeDirs(dir, 0755); !m) return m;

  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count > limits_.importEntries) return Fail(Code::TooLarge, "zip 条目过多");
  int64_t budget = limits_.importBytes;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto ui = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za.get(), ui, ZIP_FL_ENC_RAW);
    if (!raw) return Fail(zip_strerror(za.get()));
    std::string name = raw;
    if (isDirEntry(za.get(), ui, name)) continue;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Checked before the filter, so even a skipped entry with such a name stops the import.
    auto target = joinEntry(dir, name);
    if (!target) return Fail(Code::Invalid, "zip 条目越界: " + Quote(name));
    if (name != "canvas.json" && !name.starts_with("assets/")) continue;
    if (!storage::ResolvesInside(dir, *target))
      return Fail(Code::Invalid, "zip 条目越界: " + Quote(name));
    if (isSymlinkEntry(za.get(), ui))
      return Fail(Code::Invalid, "zip 条目是符号链接: " + Quote(name));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), ui, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      if (st.size > static_cast<zip_uint64_t>(limits_.importEntryBytes)) {
        return Fail(Code::TooLarge, "zip 条目过大: " + Quote(name));
      }
      if (st.size > static_cast<zip_uint64_t>(budget))
        return Fail(Code::TooLarge, "zip 解压内容过大");
    }
    if (auto x = extractOne(za.get(), ui, name, *target, limits_.importEntryBytes, budget); !x)
      return x;
  }
  if (!Exists(id)) return Fail(Code::Invalid, std::string(kMsgImportNoDoc));
  return {};
}

}  // namespace loomhall::canvas
