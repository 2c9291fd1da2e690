// Project folders: creating and opening them, the project file and the asset index, the project's
// canvas list, unregistering, and the start-up migration of canvases without project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "base/keyed_locks.h"
#include "canvas/store.h"
#include "content/records.h"
#include "store/store.h"

namespace loomhall::projects {

inline constexpr std::string_view kMsgProjectMissing = "项目不存在";

// A canvas as a project's canvas list shows it: id, title, order, updated_at.
Json ProjectCanvasView(const content::Canvas& c);

// A folder name from a project title: separators become "-", reserved characters and control
// characters go, blanks and
// dots are trimmed, at most 80 characters, "未命名项目" when nothing is left.
std::string ProjectFolderName(std::string_view title);
// parent/name, or parent/"name (2)", "name (3)", … : the first that does not exist, made here
// (empty, with its parents) so that two callers at once never get the same folder. After
// `candidates` taken ones, or for a name holding a NUL, an error.
Result<std::string> UniqueDir(const std::string& parent, const std::string& name,
                              int candidates = 10000);
// The trimmed title, or the reason it is refused.
Result<std::string> ValidProjectTitle(std::string_view title);
// A canvas title given by a client (trimmed, may be empty): refused when it holds control
// characters, since a canvas's title may name its project and that project's folder.
Result<void> CheckCanvasTitle(std::string_view title);
// Renames source to target; across file systems copies the tree (regular files, folders and
// links as links), then removes the source. A failed copy removes the target and leaves the
// source whole.
Result<void> MoveDir(const std::filesystem::path& source, const std::filesystem::path& target);
// The start of the answer when a project folder cannot go to the trash.
inline constexpr std::string_view kMsgTrashUnavailable = "无法移到废纸篓(回收站),项目没有删除:";
// Moves a project folder to the desktop's trash, but only when it holds project.qcanvas
// (Invalid otherwise); Unavailable when it cannot go there, and then nothing has moved.
Result<void> MoveToTrash(const std::filesystem::path& folder);
// Removes a project folder for good, but only when it holds project.qcanvas.
Result<void> DeleteForGood(const std::filesystem::path& folder);

// Safe for concurrent use. It keeps no records of its own: the store holds them, and locks_
// gives one writer at a time to a project's project file and asset index. A caller may hold a
// canvas lock while it calls in (canvas lock before project lock), never the reverse.
class Projects {
 public:
  Projects(store::Store& repo, canvas::Store& canvases, std::string projectsDir)
      : repo_(repo), canvases_(canvases), projectsDir_(std::move(projectsDir)) {}

  // Where new projects go when the request names no folder.
  const std::string& ProjectsDir() const { return projectsDir_; }

  // The folder that holds a canvas's folder: "<project>/canvases", "" outside any project.
  std::string CanvasParentDir(const std::string& canvasID);
  // The context with the trimmed project as its current project; the context as it is for a
  // blank id; Invalid "项目不存在" for a project the owner does not have, and Invalid for any
  // other failure, since the request named an unusable project.
  Result<Ctx> ProjectContext(const Ctx& ctx, std::string_view projectID);
  // The owner's project, or NotFound "项目不存在".
  Result<content::Project> OwnedProject(const Ctx& ctx, std::string_view projectID);
  // The project's canvas, or NotFound "画布不存在".
  Result<content::Canvas> ProjectCanvas(const Ctx& ctx, const content::Project& p,
                                        std::string_view canvasID);
  // The project with its canvases and counts, as the project routes answer it.
  Json ProjectView(const Ctx& ctx, const content::Project& p);

  // A new project from a request: type, title and folder checked; every failure is Invalid.
  Result<content::Project> Create(const Ctx& ctx, std::string_view type, std::string_view title,
                                  std::string_view parentDir, int64_t episodes);
  Result<content::Project> NewProject(const Ctx& ctx, const std::string& type,
                                      const std::string& title, const std::string& parent,
                                      int count);
  // Registers the project folder a path names (the folder or its project.qcanvas); Conflict when
  // another account has it, Invalid for every other failure.
  Result<content::Project> Open(const Ctx& ctx, std::string_view path);
  Result<content::Project> ImportProjectFolder(const Ctx& ctx, const std::string& folder);
  Result<void> ImportProjectAssetsIndex(const Ctx& ctx, const content::Project& p);

  Result<void> Touch(const Ctx& ctx, content::Project p);
  // Renames (Invalid for a bad title) and switches cloud sync; the project as saved.
  Result<content::Project> Update(const Ctx& ctx, content::Project p,
                                  std::optional<std::string> title, std::optional<bool> cloudSync);
  // Deletes the project's canvas, version and file rows and the project row; the folder stays.
  Result<void> UnregisterProject(const Ctx& ctx, const std::string& projectID);
  // Unregisters, and with deleteFiles moves the folder to the trash first (or, with forGood,
  // removes it after). A folder that cannot go to the trash is Unavailable, and then nothing
  // changed; a folder that could not be moved or removed otherwise gives the warning to answer
  // ("" when none).
  Result<std::string> Delete(const Ctx& ctx, const content::Project& p, bool deleteFiles,
                             bool forGood = false);

  Result<content::Canvas> AddProjectCanvas(const Ctx& ctx, const content::Project& p,
                                           const std::string& title, int64_t order);
  // Invalid unless the project may have another canvas.
  Result<void> CanAddEpisode(const content::Project& p);
  // A new episode after the others; a blank title gives "第 n 集".
  Result<content::Canvas> AddEpisode(const Ctx& ctx, const content::Project& p,
                                     std::string_view title);
  // Invalid "请填写名称" for a blank title; a single project takes the title too.
  Result<content::Canvas> RenameCanvas(const Ctx& ctx, content::Project p, content::Canvas c,
                                       std::string_view title);
  // The named canvases first in their order, then the rest; the new list.
  Result<std::vector<content::Canvas>> Reorder(const Ctx& ctx, const content::Project& p,
                                               const std::vector<std::string>& ids);
  // Why the canvas may not be deleted, "" when it may.
  std::string CanvasDeleteBlocked(const Ctx& ctx, const content::Canvas& c);

  Result<void> WriteProjectFile(const Ctx& ctx, const content::Project& p);
  // Rewrites the project file; logs a failure instead of returning it.
  void SyncProjectFile(const Ctx& ctx, std::string_view projectID);
  // Rewrites the asset index; logs a failure instead of returning it.
  void SyncAssetIndex(const Ctx& ctx, std::string_view projectID);

  // Removes what writes and moves cut short by a crash left in every registered project folder
  // and every folder of the projects folder; runs once before serving.
  void SweepTemporaries(const Ctx& ctx);
  // Turns every canvas without project into a single project; runs once before serving.
  void MigrateLegacyCanvases(const Ctx& ctx);
  Result<void> MigrateCanvas(const Ctx& ctx, const content::Canvas& c);
  // Writes the project file again for projects whose folder lost it to a crash between their
  // rows and the file; runs once before serving, after the migration.
  void RestoreProjectFiles(const Ctx& ctx);

  // The cloud drive's project sync sits above this unit; the service hands it in once, before
  // serving. Without it projects stay local.
  struct CloudSyncHooks {
    std::function<void(const Ctx&, const std::string& projectID)> start;
    std::function<std::string(const std::string& projectID)> error;
  };
  void SetCloudSyncHooks(CloudSyncHooks hooks) { cloudSync_ = std::move(hooks); }
  // Starts the project's background upload, or asks it for one more pass.
  void StartProjectCloudSync(const Ctx& ctx, const std::string& projectID);
  // The failure of the project's last sync pass, "" when none.
  std::string ProjectCloudError(const std::string& projectID);

 private:
  // Where an earlier migration of the canvas moved its folder before a crash stopped it.
  struct HalfMove {
    std::filesystem::path folder;
    std::optional<content::Project> project;  // its row, when that was saved too
  };
  std::optional<HalfMove> halfMovedProject(const Ctx& ctx, const std::string& canvasID);

  std::shared_ptr<std::mutex> projectLock(const std::string& projectID) {
    return locks_.get(projectID);
  }

  store::Store& repo_;
  canvas::Store& canvases_;
  std::string projectsDir_;
  KeyedLocks locks_;
  CloudSyncHooks cloudSync_;
};

}  // namespace loomhall::projects
