// Canvas folders: the document canvas.json, assets/<name>, versions/<n>.json, and the zip export
// and import of a whole folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "storage/file.h"

namespace loomhall::canvas {

namespace fs = std::filesystem;

// The folder that holds a canvas's folder; "" means the store's root.
using Locator = std::function<std::string(const std::string& canvasID)>;

// Size limits; tests shrink them, the service keeps the defaults.
struct Limits {
  int64_t assetBytes = int64_t(512) << 20;        // one asset
  int64_t importEntryBytes = int64_t(512) << 20;  // one extracted archive entry
  int64_t importEntries = 10000;                  // entries of an archive
  int64_t importBytes = int64_t(4) << 30;         // all extracted bytes of one import
};

// The trimmed id when it is 1 to 128 of A-Z a-z 0-9 _ -, else Invalid "非法画布 id: %q". Callers
// clean an id once and use only the result, so a padded id never names another canvas's folder.
Result<std::string> CleanCanvasID(std::string_view raw);

inline constexpr std::string_view kMsgImportNoDoc = "导入包缺少 canvas.json";

// An asset being written; commit() of the file replaces assets/<name>.
struct AssetUpload {
  std::string name;  // the cleaned name
  std::unique_ptr<storage::PendingFile> file;
};

// Safe for concurrent use on different canvases; the locator is set once before that. Writes of
// one canvas's document and versions are serialised by the caller (the canvas service's lock).
class Store {
 public:
  // Creates nothing on disk.
  explicit Store(fs::path root, Limits limits = {}) : root_(std::move(root)), limits_(limits) {}

  // Set once before the service takes requests.
  void SetLocator(Locator l) { locator_ = std::move(l); }
  // Removes what writes cut short by a crash left under the root; at start, before any write.
  void SweepTemporaries() const { storage::SweepTemporaries(root_); }

  // The canvas folder of an id (trimmed; "^[A-Za-z0-9_-]{1,128}$" else "非法画布 id: %q").
  Result<fs::path> Dir(std::string_view id) const;
  // The id is valid and its canvas.json exists.
  bool Exists(std::string_view id) const;

  // Replaces canvas.json atomically, making the folder when missing.
  Result<void> WriteDoc(std::string_view id, std::string_view doc) const;
  // The same in the folder that `parent` (as a locator answers: "" is the root) will hold, for a
  // canvas whose row does not exist yet, so its bytes are there before the row points at them.
  Result<void> WriteDocUnder(const fs::path& parent, std::string_view id,
                             std::string_view doc) const;
  // The whole document; Code::NotExist when there is none.
  Result<std::string> ReadDoc(std::string_view id) const;

  // Streams an asset into assets/<name> (name trimmed; not "", ".", "..", nor holding "/" or
  // "\", else "非法素材名: %q"). More than Limits::assetBytes fails with Code::TooLarge and leaves
  // an existing asset as it was. Returns the name used.
  Result<std::string> SaveAsset(std::string_view id, std::string_view name,
                                const storage::Reader& r) const;
  // The same as a writer for pushed chunks.
  Result<AssetUpload> CreateAsset(std::string_view id, std::string_view name) const;
  // Code::NotExist when the asset is missing.
  Result<std::unique_ptr<storage::File>> OpenAsset(std::string_view id,
                                                   std::string_view name) const;

  // Removes the canvas folder with everything in it; a missing folder is no error.
  Result<void> Delete(std::string_view id) const;

  // Builds the export archive of the canvas folder in a temporary file and returns it opened;
  // the file is removed when it is closed. Every regular file of the folder becomes an entry
  // named by its relative path, in lexical walk order, Deflate, no modification time.
  Result<std::unique_ptr<storage::File>> ExportZip(std::string_view id) const;
  // Unpacks canvas.json and assets/ of an archive file into the canvas folder; other entries
  // are skipped. Names that leave the folder, oversized entries and archives with too many
  // entries or bytes stop the import; what was extracted before stays.
  Result<void> ImportZip(std::string_view id, const fs::path& archive) const;

  Result<void> WriteVersion(std::string_view id, int64_t version, std::string_view doc) const;
  // The same result as WriteVersion for a document that WriteDoc has just written: the snapshot
  // becomes a second name of canvas.json, so the bytes are written once. Where the file system
  // refuses the link, or a snapshot of that number is already there, the bytes are written
  // again. Later documents replace canvas.json by a rename, which leaves the snapshot alone.
  Result<void> WriteVersionOfDoc(std::string_view id, int64_t version, std::string_view doc) const;
  // Code::NotExist when the snapshot is missing.
  Result<std::string> ReadVersion(std::string_view id, int64_t version) const;
  // A missing snapshot is no error.
  Result<void> DeleteVersion(std::string_view id, int64_t version) const;

 private:
  Result<fs::path> assetPath(std::string_view id, std::string_view name,
                             std::string& cleaned) const;
  Result<fs::path> versionPath(std::string_view id, int64_t version) const;

  fs::path root_;
  Limits limits_;
  Locator locator_;
};

struct NodeCount {
  int64_t count = 0;
  bool isJSON = false;
};

// Sums the lengths of every array under a member named "nodes", at any depth. Text that is not
// JSON (or nests deeper than the JSON reader allows) counts 0 with isJSON false.
NodeCount CountNodes(std::string_view doc);

// A save that would empty most of a canvas: prev > 0 and (n == 0 or prev * 0.1 > n).
bool IsWipe(int64_t prevNodes, int64_t newNodes);

}  // namespace loomhall::canvas
