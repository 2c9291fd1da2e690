// Background upload of a cloud-sync project's library files to the drive: one task per project,
// passes repeated while new files keep arriving, the last failure kept for the project view.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/task_group.h"
#include "cloud/cloud.h"
#include "content/records.h"
#include "store/store.h"

namespace loomhall::cloud {

inline constexpr std::string_view kMsgSyncFailed = "项目素材同步到云盘失败";

// What a pass reaches outside itself; tests put fakes in.
struct SyncDeps {
  // Every file of the project, oldest first.
  std::function<Result<std::vector<content::File>>(const Ctx&, const std::string& projectID)>
      listFiles;
  // Uploads one file; its cloud id.
  std::function<Result<std::string>(const Ctx&, content::File&)> upload;
  // Whether the sign-in a pass runs for still stands.
  std::function<bool(const Ctx&)> signedIn;
  // Runs a task in the background with a stop token; false when the service is stopping.
  std::function<bool(std::function<void(std::stop_token)>)> go;
};

// The store, the drive and the service's task group as a pass uses them.
SyncDeps ServiceSyncDeps(store::Store& repo, const Cloud& drive, TaskGroup& tasks);

// Safe for use from any thread. cloudSyncMu_ guards the three sync tables and is never held
// across a pass, a remote call, a database call or a task start.
class ProjectSync {
 public:
  explicit ProjectSync(SyncDeps deps) : deps_(std::move(deps)) {}

  // Starts the project's sync task, or asks the running one for one more pass. Nothing happens
  // without a project or without an account token in the context.
  void startProjectCloudSync(const Ctx& ctx, const std::string& projectID);
  // The failure of the project's last pass, "" when it succeeded or never ran.
  std::string projectCloudError(const std::string& projectID) const;
  // One pass: every file without a cloud id, oldest first, up to the first failure.
  Result<void> syncProjectToCloud(const Ctx& ctx, const std::string& projectID) const;

 private:
  void runTask(Ctx ctx, const std::string& projectID);
  // Checked before each file: the service is not stopping and the sign-in still stands.
  Result<void> mayUpload(const Ctx& ctx) const;

  SyncDeps deps_;
  mutable std::mutex cloudSyncMu_;
  std::set<std::string> cloudSyncRunning_;
  // Project -> the context of the latest start asking for one more pass.
  std::map<std::string, Ctx> cloudSyncAgain_;
  std::map<std::string, std::string> cloudSyncErrors_;
};

// After start-up: a sync for each cloud-sync project of the signed-in owner that still has
// files without a cloud id, since the sync state of the last run did not survive it. Only a
// sign-in made under `appCode` counts.
void ResumeProjectSyncs(store::Store& repo, ProjectSync& sync, const std::string& appCode);

}  // namespace loomhall::cloud
