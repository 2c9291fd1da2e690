// Saving canvases: the document with the wipe guard and a version snapshot per save, rollback,
// removal, and the import of a canvas archive as a new canvas.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/keyed_locks.h"
#include "canvas/store.h"
#include "content/records.h"
#include "projects/projects.h"
#include "store/store.h"

namespace loomhall::canvas {

// A document above this is refused.
inline constexpr size_t kMaxDocBytes = size_t(64) << 20;
inline constexpr std::string_view kMsgCanvasNotFound = "canvas not found";

struct SaveOptions {
  bool force = false;     // save even when it would empty the canvas
  std::string title;      // trimmed; "" leaves the title
  std::string projectID;  // the project of a new canvas
};

// A save refused by the wipe guard, with the node counts the refusal shows.
struct SaveOutcome {
  bool wipeBlocked = false;
  int64_t newNodes = 0;
  int64_t prevNodes = 0;
};

// Safe for concurrent use. locks_ gives one writer at a time to a canvas's row, document,
// versions and folder; it is taken before any project lock (inside projects), never after.
class Service {
 public:
  Service(store::Store& repo, Store& canvases, projects::Projects& projects)
      : repo_(repo), canvases_(canvases), projects_(projects) {}

  // The owner's canvas, or NotFound "canvas not found".
  Result<content::Canvas> OwnedCanvas(const Ctx& ctx, const std::string& canvasID);
  // The owner's document; NotFound "canvas doc not found" when it was never written.
  Result<std::string> Doc(const Ctx& ctx, const std::string& canvasID);
  // Writes the document and its next version; a new id makes the canvas (in its project or a
  // single project of its own). Runs to its end once started, whatever ctx says.
  Result<SaveOutcome> Save(const Ctx& ctx, const std::string& canvasID, const std::string& doc,
                           const SaveOptions& opts);
  // The next version of the document; the caller holds Lock(canvasID).
  Result<void> Snapshot(const Ctx& ctx, const std::string& canvasID, std::string_view doc,
                        int64_t nodeCount);
  // Makes the chosen version the document and the newest version; answers that version's number.
  Result<int64_t> Rollback(const Ctx& ctx, const std::string& canvasID, int64_t version);
  // Deletes a canvas by the rules of its project (a single project goes from the list with it).
  Result<void> Delete(const Ctx& ctx, const std::string& canvasID);
  // Deletes one canvas of a project's list, unless the project needs it.
  Result<void> DeleteFromProject(const Ctx& ctx, const content::Canvas& c);
  // A new canvas from the archive at `archive`, in a single project of its own; answers its id.
  Result<std::string> Import(const Ctx& ctx, const std::filesystem::path& archive,
                             std::string_view title);

  // One writer at a time for a canvas's document and versions.
  std::shared_ptr<std::mutex> Lock(const std::string& canvasID) { return locks_.get(canvasID); }

 private:
  // Snapshot; with docWritten the document is the one WriteDoc has just written under the lock,
  // so the snapshot shares its file, and with touchTitle the canvas row is touched (TouchCanvas)
  // together with the version row.
  Result<void> storeSnapshot(const Ctx& ctx, const std::string& canvasID, std::string_view doc,
                             int64_t nodeCount, bool docWritten, const std::string* touchTitle);
  // Project title, project file, or the new project of a canvas without one; never fails.
  void afterCanvasSaved(const Ctx& ctx, const std::string& canvasID, const std::string& title,
                        bool created);
  // Deletes the row with its versions, then its folder; rewrites the project file. The caller
  // holds Lock(c.id).
  Result<void> removeCanvas(const Ctx& ctx, const content::Canvas& c);

  store::Store& repo_;
  Store& canvases_;
  projects::Projects& projects_;
  KeyedLocks locks_;
};

}  // namespace loomhall::canvas
