/*
 * Maps string keys to files below a root folder and streams content in and out of them. A Local
 * operation first puts its key through Path, so a refused key touches no file. Writes go to a
 * pending file that shows at the target on commit; Save runs that whole sequence over a reader.
 * Router splits each key, asks the resolver for a project's folder and repeats the call on a Local
 * for its assets, or on the public one for plain keys.
 */
#include "storage/storage.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"

namespace loomhall::storage {
namespace {

Error badKey(std::string_view key) {
  return Error(Code::Invalid, "非法存储 key: " + Quote(key));
}

}  // namespace

Result<Local> Local::New(const fs::path& root) {
  fs::path r = root.lexically_normal();
  // "a/b/" normalizes with its trailing slash, which parent_path() takes off. Create compares
  // parent folders with root_, and "a/b" is not equal to "a/b/".
  if (r.has_filename() == false && r.has_relative_path()) r = r.parent_path();
  if (auto m = MakeDirs(r, 0755); !m) return std::unexpected(m.error());
  return Local(std::move(r));
}

Result<fs::path> Local::Path(std::string_view key) const {
  // c_str() ends at a NUL, so the system would open a shorter name than the one checked.
  if (key.find('\0') != std::string_view::npos) return std::unexpected(badKey(key));
  // Clean the key as a rooted path: a ".." at the top has nothing to climb and is dropped.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= key.size()) {
    size_t j = key.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = key.size();
    std::string_view part = key.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (parts.empty()) return std::unexpected(badKey(key));
  fs::path p = root_;
  // No part holds a separator, so none can be an absolute path, which would replace the root.
  for (auto part : parts) p /= fs::path(std::string(part));
  // The parts hold no "..", so only a symbolic link can still lead out.
  if (!IsWithin(root_, p) || !ResolvesInside(root_, p)) return std::unexpected(badKey(key));
  return p;
}

Result<std::unique_ptr<PendingFile>> Local::Create(const Ctx&, std::string_view key,
                                                   PendingOptions opts) const {
  auto p = Path(key);
  if (!p) return std::unexpected(p.error());
  // A folder made for this file goes again with it when the file is dropped: a duplicate or a
  // failed download leaves no empty folder behind.
  std::error_code ec;
  // Has to be asked before MakeDirs, after which the folder exists either way. The root never
  // counts as made for one file.
  bool made = p->parent_path() != root_ && !fs::exists(fs::symlink_status(p->parent_path(), ec));
  if (auto m = MakeDirs(p->parent_path(), 0755); !m) return std::unexpected(m.error());
  // Passes a copy, because the retry below needs the options again.
  auto f = PendingFile::Create(*p, opts);
  if (!f && !made) {
    // The folder was there, but another file's discard may have just taken it with it.
    if (auto m = MakeDirs(p->parent_path(), 0755); !m) return std::unexpected(m.error());
    f = PendingFile::Create(*p, std::move(opts));
  }
  if (!f) {
    // rmdir takes only an empty folder, so a file written there meanwhile stays.
    if (made) ::rmdir(p->parent_path().c_str());
    return f;
  }
  if (made) (*f)->ownFolder(p->parent_path());
  return f;
}

Result<Stored> Local::Save(const Ctx& ctx, std::string_view key, const Reader& r, std::string_view,
                           SaveOptions opts) const {
  auto f = Create(ctx, key, PendingOptions{.hash = opts.hash});
  if (!f) return std::unexpected(f.error());
  // An early return destroys the pending file, which removes the temporary and leaves the old
  // target alone.
  if (auto w = (*f)->writeFrom(r); !w) return std::unexpected(w.error());
  if (auto c = (*f)->commit(); !c) return std::unexpected(c.error());
  return Stored{(*f)->size(), (*f)->sha256Hex()};
}

Result<std::unique_ptr<File>> Local::Open(const Ctx&, std::string_view key) const {
  auto p = Path(key);
  if (!p) return std::unexpected(p.error());
  return File::Open(*p);
}

// Only the direct parent is tried: deleting "a/b/c.png" may remove "a/b" but not "a". For a key
// directly in the root that parent is the root, which the next Create makes again.
Result<void> Local::Delete(const Ctx&, std::string_view key) const {
  auto p = Path(key);
  if (!p) return std::unexpected(p.error());
  if (::unlink(p->c_str()) != 0 && errno != ENOENT) {
    return Fail("remove " + p->string() + ": " + ErrnoText(errno));
  }
  // Goes only when empty; the outcome does not matter.
  ::rmdir(p->parent_path().c_str());
  return {};
}

std::optional<ProjectKey> SplitProjectKey(std::string_view key) {
  if (!key.starts_with(kProjectKeyPrefix)) return std::nullopt;
  std::string_view tail = key.substr(kProjectKeyPrefix.size());
  size_t slash = tail.find('/');
  // "p1/" has its slash at 2 and a length of 3, so the rest is empty and the key counts as plain.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == tail.size())
    return std::nullopt;
  return ProjectKey{std::string(tail.substr(0, slash)), std::string(tail.substr(slash + 1))};
}

Result<Router::Picked> Router::pick(const Ctx& ctx, std::string_view key) const {
  auto pk = SplitProjectKey(key);
  if (!pk) return Picked{public_, std::string(key)};
  if (!resolve_) return Fail(Code::Internal, "找不到素材所属项目: no project resolver");
  auto dir = resolve_(ctx, pk->projectID);
  if (!dir) return std::unexpected(Wrap("找不到素材所属项目", dir.error()));
  // A record without an absolute folder would put files relative to the working directory.
  if (!fs::path(*dir).is_absolute()) {
    return Fail(Code::Internal, "找不到素材所属项目: 项目目录无效: " + Quote(*dir));
  }
  // New creates the folder, so even Open and Delete leave an assets folder behind.
  auto local = Local::New(fs::path(*dir) / "assets");
  if (!local) return std::unexpected(local.error());
  return Picked{std::move(*local), std::move(pk->rest)};
}

Result<Stored> Router::Save(const Ctx& ctx, std::string_view key, const Reader& r,
                            std::string_view contentType, SaveOptions opts) const {
  auto p = pick(ctx, key);
  if (!p) return std::unexpected(p.error());
  return p->local.Save(ctx, p->key, r, contentType, opts);
}

Result<std::unique_ptr<PendingFile>> Router::Create(const Ctx& ctx, std::string_view key,
                                                    PendingOptions opts) const {
  auto p = pick(ctx, key);
  if (!p) return std::unexpected(p.error());
  return p->local.Create(ctx, p->key, std::move(opts));
}

Result<std::unique_ptr<File>> Router::Open(const Ctx& ctx, std::string_view key) const {
  auto p = pick(ctx, key);
  if (!p) return std::unexpected(p.error());
  return p->local.Open(ctx, p->key);
}

Result<void> Router::Delete(const Ctx& ctx, std::string_view key) const {
  auto p = pick(ctx, key);
  if (!p) return std::unexpected(p.error());
  return p->local.Delete(ctx, p->key);
}

}  // namespace loomhall::storage
