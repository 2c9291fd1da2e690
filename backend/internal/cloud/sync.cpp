#include "cloud/sync.h"

#include <algorithm>

#include "base/log.h"
#include "content/session_ctx.h"

namespace loomhall::cloud {

SyncDeps ServiceSyncDeps(store::Store& repo, const Cloud& drive, TaskGroup& tasks) {
  SyncDeps d;
  d.listFiles = [&repo](const Ctx& ctx, const std::string& projectID) {
    return repo.ListProjectFiles(ctx, projectID);
  };
  d.upload = [&drive](const Ctx& ctx, content::File& f) { return drive.uploadFileToCloud(ctx, f); };
  // The same account token for the same user: signing out, signing in anew or the drive
  // refusing the token all end it.
  d.signedIn = [&repo](const Ctx& ctx) {
    auto mine = content::sessionFromCtx(ctx);
    if (!mine || mine->homeToken.empty()) return false;
    auto now = repo.SignedInSession(ctx);
    return now && now->userID == ctx.owner() && now->homeToken == mine->homeToken;
  };
  d.go = [&tasks](std::function<void(std::stop_token)> fn) { return tasks.Go(std::move(fn)); };
  return d;
}

void ProjectSync::startProjectCloudSync(const Ctx& ctx, const std::string& projectID) {
  if (projectID.empty() || content::homeTokenFromCtx(ctx).empty()) return;
  {
    std::lock_guard lock(cloudSyncMu_);
    if (cloudSyncRunning_.contains(projectID)) {
      // The latest start's sign-in is the one the next pass works for.
      cloudSyncAgain_.insert_or_assign(projectID, ctx.detach());
      return;
    }
    cloudSyncRunning_.insert(projectID);
  }
  Ctx background = ctx.detach();
  bool started = deps_.go([this, background, projectID](std::stop_token stop) {
    runTask(background.withStop(std::move(stop)), projectID);
  });
  if (!started) {
    // Stopping: no task will clear the mark, and none may be started any more.
    std::lock_guard lock(cloudSyncMu_);
    cloudSyncRunning_.erase(projectID);
    cloudSyncAgain_.erase(projectID);
  }
}

void ProjectSync::runTask(Ctx ctx, const std::string& projectID) {
  for (;;) {
    auto pass = syncProjectToCloud(ctx, projectID);
    std::lock_guard lock(cloudSyncMu_);
    if (pass) {
      cloudSyncErrors_.erase(projectID);
    } else {
      cloudSyncErrors_[projectID] = pass.error().message;
    }
    auto again = cloudSyncAgain_.extract(projectID);
    // A failed pass drops the mark with it, unless the mark came from a newer sign-in: the old
    // sign-in's failure says nothing of it. A stopping service starts no further pass.
    if (!again.empty() && !ctx.done()) {
      const Ctx& next = again.mapped();
      bool newer = content::homeTokenFromCtx(next) != content::homeTokenFromCtx(ctx);
      if (pass || newer) {
        ctx = next.withStop(ctx.stopToken());
        continue;
      }
    }
    cloudSyncRunning_.erase(projectID);
    return;
  }
}

Result<void> ProjectSync::mayUpload(const Ctx& ctx) const {
  if (ctx.done()) return Fail(ctx.err());
  if (!deps_.signedIn(ctx)) return Fail(Code::Unauthorized, std::string(kMsgSignedOut));
  return {};
}

Result<void> ProjectSync::syncProjectToCloud(const Ctx& ctx, const std::string& projectID) const {
  auto files = deps_.listFiles(ctx, projectID);
  if (!files) return Fail(files.error());
  for (auto& f : *files) {
    if (!f.cloudID.empty()) continue;
    Result<void> up = mayUpload(ctx);
    if (up) {
      if (auto id = deps_.upload(ctx, f); !id) up = Fail(id.error());
    }
    if (!up) {
      log::Warn(kMsgSyncFailed,
                {{"project", projectID}, {"file", f.id}, {"err", up.error().message}});
      return up;
    }
  }
  return {};
}

std::string ProjectSync::projectCloudError(const std::string& projectID) const {
  std::lock_guard lock(cloudSyncMu_);
  auto it = cloudSyncErrors_.find(projectID);
  return it == cloudSyncErrors_.end() ? "" : it->second;
}

void ResumeProjectSyncs(store::Store& repo, ProjectSync& sync, const std::string& appCode) {
  auto session = repo.SignedInSession(Ctx());
  if (!session || session->homeToken.empty() || session->homeAppCode != appCode) return;
  std::string owner = session->userID;
  Ctx ctx = content::withSession(store::WithOwner(Ctx(), owner), std::move(*session));
  auto projects = repo.ListProjects(ctx);
  if (!projects) {
    log::Warn("resume project cloud sync failed", {{"err", projects.error().message}});
    return;
  }
  for (const auto& p : *projects) {
    if (!p.cloudSync) continue;
    auto files = repo.ListProjectFiles(ctx, p.id);
    if (!files) continue;
    bool pending = std::ranges::any_of(*files, [](const auto& f) { return f.cloudID.empty(); });
    if (pending) sync.startProjectCloudSync(ctx, p.id);
  }
}

}  // namespace loomhall::cloud
