// Canvas ids from outside, per-key write locks and folder moves shared by the canvas and project
// canvas routes and the start-up migration.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace loomhall::api {

// The trimmed id when it is 1 to 128 of A-Z a-z 0-9 _ -, else "非法画布 id: %q". Handlers clean
// the id once and use only the result, so a padded id never names another canvas's folder.
Result<std::string> cleanCanvasID(std::string_view raw);

// One mutex per key, forgotten once nobody holds it.
class KeyedLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& key);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

// Renames source to target; across file systems copies the tree (regular files, folders and
// links as links), then removes the source. A failed copy removes the target and leaves the
// source whole.
Result<void> moveDir(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes a project folder for good, but only when it holds project.qcanvas.
Result<void> moveToTrash(const std::filesystem::path& folder);

}  // namespace loomhall::api
