// Key-addressed file storage: plain keys live under the public root, "project:<id>/<rest>" keys
// in the assets folder of that project's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "base/error.h"
#include "storage/file.h"

namespace loomhall::storage {

inline constexpr std::string_view kProjectKeyPrefix = "project:";

// What a save wrote.
struct Stored {
  int64_t size = 0;
  std::string sha256;  // "" unless asked for
};

struct SaveOptions {
  bool hash = false;  // compute the SHA-256 while writing
};

// One root folder of keys.
class Local {
 public:
  // Creates the root and its parents (0755) when missing.
  static Result<Local> New(const fs::path& root);

  const fs::path& root() const { return root_; }

  // The file of a key, strictly inside the root: "/" and "\" separate, "." goes, ".." climbs
  // but never above the root. Keys that come to the root itself, hold a NUL byte, or lead
  // through a symbolic link out of the root fail with "非法存储 key: %q".
  Result<fs::path> Path(std::string_view key) const;

  // Streams the reader into the key's file, replacing an old one in one rename. The content
  // type is not recorded.
  Result<Stored> Save(const Ctx& ctx, std::string_view key, const Reader& r,
                      std::string_view contentType, SaveOptions opts = {}) const;
  // The same as a writer, for bodies that arrive in pushed chunks: write, then commit() to
  // replace the key's file, or drop it to leave the old one.
  Result<std::unique_ptr<PendingFile>> Create(const Ctx& ctx, std::string_view key,
                                              PendingOptions opts = {}) const;
  // A missing file gives Code::NotExist.
  Result<std::unique_ptr<File>> Open(const Ctx& ctx, std::string_view key) const;
  // Removes the file (a missing one is no error), then its folder when that became empty.
  Result<void> Delete(const Ctx& ctx, std::string_view key) const;

 private:
  explicit Local(fs::path root) : root_(std::move(root)) {}
  fs::path root_;
};

struct ProjectKey {
  std::string projectID;
  std::string rest;
};

// Splits "project:<id>/<rest>" with both parts non-empty; nullopt for any other key.
std::optional<ProjectKey> SplitProjectKey(std::string_view key);

// The folder of a project, or an error (the store's not-found when there is no such project).
using ProjectRootResolver =
    std::function<Result<std::string>(const Ctx& ctx, const std::string& projectID)>;

// Picks the root for each key: project keys go to "<project folder>/assets", others to the
// public root.
class Router {
 public:
  Router(Local pub, ProjectRootResolver resolve)
      : public_(std::move(pub)), resolve_(std::move(resolve)) {}

  const Local& Public() const { return public_; }
  // Removes what writes cut short by a crash left in the public root; at start, before any write.
  void SweepTemporaries() const { storage::SweepTemporaries(public_.root()); }

  Result<Stored> Save(const Ctx& ctx, std::string_view key, const Reader& r,
                      std::string_view contentType, SaveOptions opts = {}) const;
  Result<std::unique_ptr<PendingFile>> Create(const Ctx& ctx, std::string_view key,
                                              PendingOptions opts = {}) const;
  Result<std::unique_ptr<File>> Open(const Ctx& ctx, std::string_view key) const;
  Result<void> Delete(const Ctx& ctx, std::string_view key) const;

 private:
  struct Picked {
    Local local;
    std::string key;
  };
  Result<Picked> pick(const Ctx& ctx, std::string_view key) const;

  Local public_;
  ProjectRootResolver resolve_;
};

}  // namespace loomhall::storage
