/*
 * Builds the service's components from the configuration and the store, connects them through
 * callbacks, and registers their routes on a Mux. New creates the components in dependency order;
 * links that point backwards are lambdas that look up the member when called, so they may name a
 * component built later. Router then puts the shared steps in front and passes the sign-in step to
 * each route group. Everything built here works on the same store reference, and background work
 * shares one task group.
 */
#include "api/server.h"

#include <filesystem>

#include "api/helpers.h"
#include "api/steps.h"
#include "base/log.h"
#include "base/strings.h"
#include "generation/calllog.h"
#include "generation/catalog.h"
#include "generation/video.h"

namespace loomhall::api {

// Fails only while preparing the files directory and its storage; the steps after that report no
// error. When projectsDir is empty, the default is written back into the shared configuration, so
// other holders of it see the value too.
Result<std::unique_ptr<ContentAPI>> ContentAPI::New(std::shared_ptr<config::Config> cfg,
                                                    store::Store& repo) {
  if (cfg->projectsDir.empty())
    cfg->projectsDir = (std::filesystem::path(cfg->dataDir) / "projects").string();
  std::error_code ec;
  auto files = std::filesystem::path(cfg->dataDir) / "files";
  // Creates missing parents as well, and an existing directory is not an error, so repeated starts
  // pass.
  std::filesystem::create_directories(files, ec);
  if (ec) return Fail("mkdir " + files.string() + ": " + ec.message());

  auto local = storage::Local::New(files);
  if (!local) return Fail(local.error());

  generation::RegisterModelMIMETypes();
  generation::SetGenCallLogDir((std::filesystem::path(cfg->dataDir) / "logs").string());

  auto api = std::unique_ptr<ContentAPI>(new ContentAPI(cfg, repo));
  // The callbacks below keep this raw pointer. It stays valid when the unique_ptr is returned,
  // since the object itself does not move, but no callback may run after the object is destroyed.
  ContentAPI* self = api.get();
  api->home_ = std::make_unique<home::Client>(
      cfg->homeURL, cfg->homeAppCode,
      home::Options{.onRefused = [self](const std::string& t) { self->invalidateHomeToken(t); }});
  api->folders_ = std::make_unique<canvas::Store>(std::filesystem::path(cfg->dataDir) / "canvas");
  // The router gets a lookup from project id to stored path instead of the store itself; a failed
  // lookup is passed on as an error.
  api->files_ = std::make_unique<storage::Router>(
      std::move(*local),
      [self](const Ctx& ctx, const std::string& projectID) -> Result<std::string> {
        auto p = self->repo_.GetProjectAnyOwner(ctx, projectID);
        if (!p) return Fail(p.error());
        return p->path;
      });
  api->projects_ = std::make_unique<projects::Projects>(repo, *api->folders_, cfg->projectsDir);
  api->library_ = std::make_unique<library::Library>(repo, *api->files_, *api->projects_);
  api->canvases_ = std::make_unique<canvas::Service>(repo, *api->folders_, *api->projects_);
  api->market_ = std::make_unique<market::Market>(repo, *api->files_, *api->projects_,
                                                  *api->library_, *api->canvases_, *api->home_);
  // Set afterwards because the two need each other: projects_ is constructed from folders_, and
  // folders_ asks projects_ for a canvas's parent directory.
  api->folders_->SetLocator(
      [self](const std::string& canvasID) { return self->projects_->CanvasParentDir(canvasID); });

  api->road_ = std::make_unique<generation::Road>(repo, *api->files_, *api->library_, *api->home_);
  api->road_->SetModelResolver(
      [self](const Ctx& ctx, std::string_view type, std::string_view model) {
        return generation::resolveModelSource(ctx, *self->home_, type, model);
      });
  // The callback drops one token's entry from the quota cache that the account routes also use.
  api->cloud_ = std::make_unique<cloud::Cloud>(
      repo, *api->files_, *api->library_, *api->projects_, *api->home_,
      [self](const std::string& token) { self->quotaCache_.drop(token); });
  api->projectSync_ =
      std::make_unique<cloud::ProjectSync>(cloud::ServiceSyncDeps(repo, *api->cloud_, api->tasks_));
  // Installed late for the same reason as the locator: projectSync_ depends on cloud_, which is
  // itself built from projects_.
  projects::Projects::CloudSyncHooks hooks;
  hooks.start = [self](const Ctx& ctx, const std::string& id) {
    self->projectSync_->startProjectCloudSync(ctx, id);
  };
  hooks.error = [self](const std::string& id) { return self->projectSync_->projectCloudError(id); };
  api->projects_->SetCloudSyncHooks(std::move(hooks));
  api->road_->SetCloudUploader(
      [self](const Ctx& ctx, const content::File& f) {
        // The file arrives as const, so the upload gets a copy, and anything it changed there
        // would not reach the caller.
        content::File copy = f;
        return self->cloud_->uploadFileToCloud(ctx, copy);
      },
      [](const Error& e) { return cloud::isQuotaMessage(e); });
  api->generations_ = std::make_unique<generation::Generations>(repo, *api->projects_, api->tasks_,
                                                                api->generationOps());

  // The route groups hold references into the components, so each component must exist by now and
  // stay in place as long as the routes do.
  api->auth_.emplace(AuthRoutes{repo, *api->home_, *cfg});
  api->account_.emplace(AccountRoutes{repo, *api->home_, api->quotaCache_});
  api->projectRoutes_.emplace(
      ProjectRoutes{repo, *api->projects_, *api->canvases_, *api->library_});
  api->canvasRoutes_.emplace(CanvasRoutes{repo, *api->folders_, *api->canvases_});
  api->fileRoutes_.emplace(FileRoutes{repo, *api->library_});
  api->kvRoutes_.emplace(KVRoutes{repo});
  api->videoRoutes_.emplace(VideoRoutes{*api->projects_, *api->library_});
  api->cloudRoutes_.emplace(CloudRoutes{*api->cloud_, *api->account_});
  api->generationRoutes_.emplace(GenerationRoutes{*api->generations_, *api->home_});
  api->marketRoutes_.emplace(MarketRoutes{*api->market_, *api->canvases_});
  api->workflow_ = std::make_unique<workflow::Runner>(repo, api->tasks_, api->workflowDeps());
  api->workflowRoutes_.emplace(WorkflowRoutes{*api->workflow_});
  // This reads road_ at once, not in a callback, so road_ must already be built.
  api->chatRoutes_.emplace(ChatRoutes{*api->home_, api->road_->gateway()});
  return api;
}

// The handlers and the sign-in step capture this object, so the returned Mux must not be used
// after it is gone.
std::unique_ptr<Mux> ContentAPI::Router() {
  auto mux = std::make_unique<Mux>();
  mux->use(recoverStep);
  mux->use(hostCheckStep);
  mux->use(corsStep);

  // Looks up auth_ for each request and hands it the continuation, so requireAuth decides whether
  // the handler behind it runs.
  std::vector<Middleware> signedIn{
      [this](Response& w, Request& r, const std::function<void()>& next) {
        auth_->requireAuth(w, r, next);
      }};
  // Registered without the sign-in step, so a probe needs no account.
  mux->handle("GET", "/api/health", route(this, &ContentAPI::health));
  auth_->Register(*mux, signedIn);
  account_->Register(*mux, signedIn);
  projectRoutes_->Register(*mux, signedIn);
  canvasRoutes_->Register(*mux, signedIn);
  fileRoutes_->Register(*mux, signedIn);
  kvRoutes_->Register(*mux, signedIn);
  videoRoutes_->Register(*mux, signedIn);
  generationRoutes_->Register(*mux, signedIn);
  cloudRoutes_->Register(*mux, signedIn);
  marketRoutes_->Register(*mux, signedIn);
  chatRoutes_->Register(*mux, signedIn);
  workflowRoutes_->Register(*mux, signedIn);
  return mux;
}

// Reports configured values without querying the database or the home service; "ok" says only that
// the process answers.
void ContentAPI::health(Response& w, Request& r) {
  Json j = Json::object();
  j["db"] = cfg_->db.driver;
  j["home_url"] = cfg_->homeURL;
  j["ok"] = true;
  writeJSON(w, 200, j);
}

// A failure is logged and not returned, so the caller carries on. A count of zero is not logged at
// all.
void ContentAPI::FailUnfinishedGenerations(const Ctx& ctx) {
  auto n = generations_->FailUnfinished(ctx);
  if (!n) {
    log::Warn("mark unfinished generations failed", {{"err", n.error().message}});
  } else if (*n > 0) {
    log::Info("unfinished generations marked failed", {{"count", static_cast<long long>(*n)}});
  }
}

// Runs on the shared task group and passes on its stop token, so the backfill can be asked to end
// early.
void ContentAPI::StartBackfill() {
  (void)tasks_.Go([this](std::stop_token stop) { library_->BackfillFileHashes(stop); });
}

// Lets generations_ reach road_ through two callbacks instead of a direct dependency. archive
// takes the generation by mutable reference, so the archiving step can update it in place.
generation::GenerationOps ContentAPI::generationOps() {
  generation::GenerationOps ops;
  ops.forward = [this](const Ctx& ctx, const content::Generation& g) {
    return road_->forwardGeneration(ctx, g.type, g.model, g.prompt, g.params);
  };
  ops.archive = [this](const Ctx& ctx, content::Generation& g) {
    road_->archiveGenerationMedia(ctx, g);
  };
  return ops;
}

// Gives the workflow runner its operations as callbacks. Results that are files come back as
// "file:" plus the id, so a file with id 42 is returned as "file:42"; errors pass through
// unchanged.
workflow::Deps ContentAPI::workflowDeps() {
  workflow::Deps deps;
  deps.generate = [this](const Ctx& ctx, std::string_view type, std::string_view model,
                         std::string_view prompt, std::string_view params) {
    return generations_->GenerateSync(ctx, type, model, prompt, params);
  };
  deps.concat = [this](const Ctx& ctx, const std::vector<std::string>& refs,
                       std::string_view name) -> Result<std::string> {
    auto f = library_->ConcatFilesByIDs(ctx, refs, name, "");
    if (!f) return Fail(f.error());
    return "file:" + f->id;
  };
  deps.tailframe = [this](const Ctx& ctx, std::string_view ref) -> Result<std::string> {
    auto f = library_->ExtractLastFrameFile(ctx, ref);
    if (!f) return Fail(f.error());
    return "file:" + f->id;
  };
  // A canvas id stands for its project; a project id for itself; anything else changes nothing.
  deps.projectContext = [this](const Ctx& ctx, std::string_view raw) {
    std::string_view id = TrimSpace(raw);
    if (id.empty()) return ctx;
    // The canvas lookup comes first and settles the matter if it succeeds, even for a canvas
    // without a project. A failed lookup counts as no match, so a store error also leaves the
    // context as it was.
    if (auto c = repo_.GetCanvas(ctx, id))
      return c->projectID.empty() ? ctx : ctx.withProject(c->projectID);
    if (auto p = repo_.GetProject(ctx, id)) return ctx.withProject(std::string(id));
    return ctx;
  };
  return deps;
}

// Called by the home client through onRefused. That callback returns nothing, so a failed update
// can only be logged.
void ContentAPI::invalidateHomeToken(const std::string& token) {
  // A fresh context: the update must happen even when the request has already ended.
  if (auto res = repo_.ClearHomeToken(Ctx(), token); !res) {
    log::Warn("invalidate home token failed", {{"err", res.error().message}});
  }
}

}  // namespace loomhall::api
