/*
 * Maps canvas ids, asset names and version numbers to paths, then reads, writes or removes what
 * lies there. Ids pass CleanCanvasID before a path is built, mostly by way of Dir; asset names
 * also go through assetPath. Documents and snapshots are written whole, while assets stream into a
 * pending file that takes effect on commit. No lock is taken here, and failures come back as
 * Result values.
 */
#include "canvas/store.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/strings.h"

namespace loomhall::canvas {
namespace {

// The name must stay a single path component. Trimming comes first, so " .. " is refused like
// "..", while " a.png " becomes "a.png".
Result<std::string> safeAssetName(std::string_view raw) {
  std::string_view name = TrimSpace(raw);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos || !IsNameText(name)) {
    return Fail(Code::Invalid, "非法素材名: " + Quote(name));
  }
  return std::string(name);
}

// The reported size is only a first guess for the buffer; the end is where a read returns 0, so a
// file whose size changes meanwhile is still read to its end.
Result<std::string> readAll(const fs::path& p) {
  auto f = storage::File::Open(p);
  if (!f) return std::unexpected(f.error());
  std::string out;
  out.resize(static_cast<size_t>((*f)->size()));
  size_t have = 0;
  while (true) {
    // A full buffer must grow before the next read, since a read into no room could pass for the
    // end of the file. This also covers a size of 0.
    if (have == out.size()) out.resize(out.size() + storage::kCopyBuffer);
    auto n = (*f)->read(out.data() + have, out.size() - have);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    have += *n;
  }
  out.resize(have);
  return out;
}

Result<void> removeFile(const fs::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    return Fail("remove " + p.string() + ": " + ErrnoText(errno));
  }
  return {};
}

}  // namespace

Result<std::string> CleanCanvasID(std::string_view raw) {
  std::string_view id = TrimSpace(raw);
  if (!IsPlainID(id)) return Fail(Code::Invalid, "非法画布 id: " + Quote(id));
  return std::string(id);
}

// The locator answers with the parent folder, so the id is appended in both cases: "/data/p" and "
// c1 " give "/data/p/c1". Nothing is checked on disk.
Result<fs::path> Store::Dir(std::string_view rawID) const {
  auto id = CleanCanvasID(rawID);
  if (!id) return std::unexpected(id.error());
  if (locator_) {
    std::string parent = locator_(*id);
    if (!parent.empty()) return fs::path(parent) / *id;
  }
  return root_ / *id;
}

bool Store::Exists(std::string_view id) const {
  auto dir = Dir(id);
  if (!dir) return false;
  // With an error code the check does not throw; a folder that cannot be examined counts as no
  // canvas.
  std::error_code ec;
  return fs::is_regular_file(*dir / "canvas.json", ec);
}

namespace {

Result<void> writeDocIn(const fs::path& dir, std::string_view doc) {
  if (auto m = storage::MakeDirs(dir, 0755); !m) return m;
  return WriteFileAtomic(dir / "canvas.json", doc, 0644);
}

}  // namespace

Result<void> Store::WriteDoc(std::string_view id, std::string_view doc) const {
  auto dir = Dir(id);
  if (!dir) return std::unexpected(dir.error());
  return writeDocIn(*dir, doc);
}

// The locator is not asked here. Unless it later answers with the same parent, ReadDoc will look
// in another folder.
Result<void> Store::WriteDocUnder(const fs::path& parent, std::string_view rawID,
                                  std::string_view doc) const {
  auto id = CleanCanvasID(rawID);
  if (!id) return std::unexpected(id.error());
  return writeDocIn((parent.empty() ? root_ : parent) / *id, doc);
}

Result<std::string> Store::ReadDoc(std::string_view id) const {
  auto dir = Dir(id);
  if (!dir) return std::unexpected(dir.error());
  return readAll(*dir / "canvas.json");
}

// `cleaned` is set before the link check, so use it only when the call succeeds.
Result<fs::path> Store::assetPath(std::string_view id, std::string_view rawName,
                                  std::string& cleaned) const {
  auto dir = Dir(id);
  if (!dir) return std::unexpected(dir.error());
  auto name = safeAssetName(rawName);
  if (!name) return std::unexpected(name.error());
  cleaned = *name;
  fs::path p = *dir / "assets" / *name;
  // A link planted in the folder must not lead reads or writes elsewhere.
  if (!storage::ResolvesInside(*dir, p)) return Fail(Code::Invalid, "非法素材名: " + Quote(*name));
  return p;
}

Result<AssetUpload> Store::CreateAsset(std::string_view id, std::string_view rawName) const {
  std::string name;
  auto p = assetPath(id, rawName, name);
  if (!p) return std::unexpected(p.error());
  if (auto m = storage::MakeDirs(p->parent_path(), 0755); !m) return std::unexpected(m.error());
  // The shift turns bytes into whole MiB for the message: 536870912 >> 20 is 512.
  auto f = storage::PendingFile::Create(
      *p,
      {.maxBytes = limits_.assetBytes,
       .tooLargeMessage = "素材超过 " + std::to_string(limits_.assetBytes >> 20) + " MiB 上限"});
  if (!f) return std::unexpected(f.error());
  return AssetUpload{std::move(name), std::move(*f)};
}

Result<std::string> Store::SaveAsset(std::string_view id, std::string_view name,
                                     const storage::Reader& r) const {
  auto up = CreateAsset(id, name);
  if (!up) return std::unexpected(up.error());
  // Returning here skips the commit, so a broken stream does not replace an asset of that name.
  if (auto w = up->file->writeFrom(r); !w) return std::unexpected(w.error());
  if (auto c = up->file->commit(); !c) return std::unexpected(c.error());
  return up->name;
}

Result<std::unique_ptr<storage::File>> Store::OpenAsset(std::string_view id,
                                                        std::string_view rawName) const {
  std::string name;
  auto p = assetPath(id, rawName, name);
  if (!p) return std::unexpected(p.error());
  return storage::File::Open(*p);
}

Result<void> Store::Delete(std::string_view id) const {
  auto dir = Dir(id);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // Links inside the folder are removed themselves, not what they point to. An error can leave the
  // folder partly removed.
  fs::remove_all(*dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail("remove " + dir->string() + ": " + ec.message());
  }
  return {};
}

Result<fs::path> Store::versionPath(std::string_view id, int64_t version) const {
  auto dir = Dir(id);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "versions" / (std::to_string(version) + ".json");
}

Result<void> Store::WriteVersion(std::string_view id, int64_t version, std::string_view doc) const {
  auto p = versionPath(id, version);
  if (!p) return std::unexpected(p.error());
  if (auto m = storage::MakeDirs(p->parent_path(), 0755); !m) return m;
  return WriteFileAtomic(*p, doc, 0644);
}

// canvas.json must already hold `doc`: when the link succeeds, `doc` is not looked at and the
// snapshot is whatever canvas.json contains.
Result<void> Store::WriteVersionOfDoc(std::string_view id, int64_t version,
                                      std::string_view doc) const {
  auto p = versionPath(id, version);
  if (!p) return std::unexpected(p.error());
  fs::path versions = p->parent_path();
  if (auto m = storage::MakeDirs(versions, 0755); !m) return m;
  // link() refuses an existing target, so a repeated version number falls through to the full
  // write. After a link both names share one file, so changing canvas.json in place would change
  // the snapshot too.
  if (::link((versions.parent_path() / "canvas.json").c_str(), p->c_str()) == 0) return {};
  return WriteFileAtomic(*p, doc, 0644);
}

Result<std::string> Store::ReadVersion(std::string_view id, int64_t version) const {
  auto p = versionPath(id, version);
  if (!p) return std::unexpected(p.error());
  return readAll(*p);
}

// Only this name goes away; a canvas.json linked to the same bytes keeps them.
Result<void> Store::DeleteVersion(std::string_view id, int64_t version) const {
  auto p = versionPath(id, version);
  if (!p) return std::unexpected(p.error());
  return removeFile(*p);
}

}  // namespace loomhall::canvas
