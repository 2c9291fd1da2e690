// ContentAPI: the service object. It owns the units and the route groups and builds the router.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "api/account_routes.h"
#include "api/auth_routes.h"
#include "api/canvas_routes.h"
#include "api/chat_routes.h"
#include "api/cloud_routes.h"
#include "api/file_routes.h"
#include "api/generation_routes.h"
#include "api/kv_routes.h"
#include "api/market_routes.h"
#include "api/project_routes.h"
#include "api/router.h"
#include "api/video_routes.h"
#include "api/workflow_routes.h"
#include "base/ctx.h"
#include "base/error.h"
#include "base/task_group.h"
#include "canvas/store.h"
#include "canvasservice/service.h"
#include "cloud/cloud.h"
#include "cloud/sync.h"
#include "config/config.h"
#include "generation/generations.h"
#include "generation/road.h"
#include "home/client.h"
#include "library/library.h"
#include "market/market.h"
#include "projects/projects.h"
#include "storage/storage.h"
#include "store/store.h"
#include "workflow/workflow.h"

namespace loomhall::api {

// Built once at start; afterwards used from every request thread. The units it owns say in their
// headers how they are safe for that; the service object itself never changes after New.
class ContentAPI {
 public:
  // Builds the service object; only the creation of the data folder's "files" can fail.
  static Result<std::unique_ptr<ContentAPI>> New(std::shared_ptr<config::Config> cfg,
                                                 store::Store& repo);

  // The router with every route, the recovery step, the Host check and the CORS step.
  std::unique_ptr<Mux> Router();

  // Removes the temporaries that a crash left in the file storage, the canvas folders and every
  // project folder, and the library folders whose rows it kept from being written; runs once
  // before serving, before the migration.
  void SweepTemporaries(const Ctx& ctx) {
    files_->SweepTemporaries();
    library_->SweepUnrecordedFiles(ctx, started_);
    folders_->SweepTemporaries();
    projects_->SweepTemporaries(ctx);
  }
  // Turns every canvas without project into a single project; runs once before serving.
  void MigrateLegacyCanvases(const Ctx& ctx) { projects_->MigrateLegacyCanvases(ctx); }
  // Writes missing project files of projects that have canvases; runs once before serving.
  void RestoreProjectFiles(const Ctx& ctx) { projects_->RestoreProjectFiles(ctx); }
  // Generations an earlier process left running end "failed"; runs once before serving.
  void FailUnfinishedGenerations(const Ctx& ctx);
  // Starts the background fill of missing fingerprints; once, after start-up.
  void StartBackfill();
  // Takes up the cloud sync of projects that a stop or crash left unfinished; once, listening.
  void ResumeCloudSync() { cloud::ResumeProjectSyncs(repo_, *projectSync_, home_->AppCode()); }
  // Stops every background task (generation runs store themselves "failed") and waits for
  // them; before the database closes.
  void StopBackground() { tasks_.StopAndWait(); }

 private:
  ContentAPI(std::shared_ptr<config::Config> cfg, store::Store& repo)
      : cfg_(std::move(cfg)), repo_(repo) {}

  // Forgets an account token that the remote side refused.
  void invalidateHomeToken(const std::string& token);
  void health(Response& w, Request& r);
  // The gateway side of generation runs.
  generation::GenerationOps generationOps();
  // What workflow steps reach of the service.
  workflow::Deps workflowDeps();

  std::shared_ptr<config::Config> cfg_;
  store::Store& repo_;
  // When this process began serving its data folder: what a sweep may take is older.
  std::filesystem::file_time_type started_ = std::filesystem::file_time_type::clock::now();
  std::unique_ptr<storage::Router> files_;
  std::unique_ptr<canvas::Store> folders_;
  std::unique_ptr<home::Client> home_;
  std::unique_ptr<projects::Projects> projects_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<canvas::Service> canvases_;
  std::unique_ptr<cloud::Cloud> cloud_;
  std::unique_ptr<cloud::ProjectSync> projectSync_;
  std::unique_ptr<generation::Road> road_;
  std::unique_ptr<generation::Generations> generations_;
  std::unique_ptr<market::Market> market_;
  std::unique_ptr<workflow::Runner> workflow_;
  QuotaCache quotaCache_;

  std::optional<AuthRoutes> auth_;
  std::optional<AccountRoutes> account_;
  std::optional<CloudRoutes> cloudRoutes_;
  std::optional<ProjectRoutes> projectRoutes_;
  std::optional<CanvasRoutes> canvasRoutes_;
  std::optional<FileRoutes> fileRoutes_;
  std::optional<KVRoutes> kvRoutes_;
  std::optional<VideoRoutes> videoRoutes_;
  std::optional<GenerationRoutes> generationRoutes_;
  std::optional<MarketRoutes> marketRoutes_;
  std::optional<ChatRoutes> chatRoutes_;
  std::optional<WorkflowRoutes> workflowRoutes_;
  // Last, so its tasks are joined before the units they use go.
  TaskGroup tasks_;
};

}  // namespace loomhall::api
