#include "api/server.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "api/helpers.h"
#include "base/log.h"
#include "base/strings.h"

namespace loomhall::api {
namespace {

// The sign-in check's replies carry no line end, unlike writeJSON.
void writeBareJSONError(Response& w, int status, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(message);
  w.write(status, DumpJSON(j), std::string(kJSONContentType));
}

}  // namespace

Result<std::unique_ptr<ContentAPI>> ContentAPI::New(std::shared_ptr<config::Config> cfg,
                                                    store::Store& repo) {
  if (cfg->projectsDir.empty())
    cfg->projectsDir = (std::filesystem::path(cfg->dataDir) / "projects").string();
  std::error_code ec;
  auto files = std::filesystem::path(cfg->dataDir) / "files";
  std::filesystem::create_directories(files, ec);
  if (ec) return Fail("mkdir " + files.string() + ": " + ec.message());

  auto local = storage::Local::New(files);
  if (!local) return Fail(local.error());

  auto api = std::unique_ptr<ContentAPI>(new ContentAPI(cfg, repo));
  api->home_ = std::make_unique<home::Client>(
      cfg->homeURL, cfg->homeAppCode,
      home::Options{
          .onRefused = [p = api.get()](const std::string& t) { p->invalidateHomeToken(t); }});
  api->canvas_ = std::make_unique<canvas::Store>(std::filesystem::path(cfg->dataDir) / "canvas");
  api->media_ = {api->home_->GatewayBaseURL(), api->home_->AppCode()};
  api->dataDir_ = cfg->dataDir;
  ContentAPI* self = api.get();
  api->files_ = std::make_unique<storage::Router>(
      std::move(*local),
      [self](const Ctx& ctx, const std::string& projectID) -> Result<std::string> {
        auto p = self->repo_.GetProjectAnyOwner(ctx, projectID);
        if (!p) return Fail(p.error());
        return p->path;
      });
  api->canvas_->SetLocator(
      [self](const std::string& canvasID) { return self->canvasParentDir(canvasID); });
  return api;
}

std::unique_ptr<Mux> ContentAPI::Router() {
  auto mux = std::make_unique<Mux>();
  mux->use(recoverStep);
  mux->use(hostCheckStep);
  mux->use(corsStep);

  auto h = [this](void (ContentAPI::*m)(Response&, Request&)) -> Handler {
    return [this, m](Response& w, Request& r) { (this->*m)(w, r); };
  };
  std::vector<Middleware> signedIn{
      [this](Response& w, Request& r, const std::function<void()>& next) {
        requireAuth(w, r, next);
      }};
  auto pub = [&](const char* method, const char* path, void (ContentAPI::*m)(Response&, Request&)) {
    mux->handle(method, path, h(m));
  };
  auto auth = [&](const char* method, const std::string& path,
                  void (ContentAPI::*m)(Response&, Request&)) {
    mux->handle(method, "/api" + path, h(m), signedIn);
  };

  // Routes without sign-in.
  pub("GET", "/api/health", &ContentAPI::health);
  // -- public routes --
  pub("GET", "/api/files/:id/raw", &ContentAPI::downloadFile);
  pub("HEAD", "/api/files/:id/raw", &ContentAPI::downloadFile);
  pub("GET", "/api/files/:id/poster", &ContentAPI::filePoster);
  pub("GET", "/api/files/:id/lastframe", &ContentAPI::fileLastFrame);
  pub("POST", "/api/auth/login/password", &ContentAPI::loginPassword);
  pub("POST", "/api/auth/login/sms", &ContentAPI::loginSMS);
  pub("POST", "/api/auth/login/token", &ContentAPI::loginToken);
  pub("POST", "/api/auth/sms/send", &ContentAPI::sendSMS);

  // Routes behind the sign-in check.
  // -- signed-in routes --
  auth("GET", "/auth/me", &ContentAPI::me);
  auth("POST", "/auth/logout", &ContentAPI::logout);
  auth("GET", "/settings", &ContentAPI::getSettings);
  auth("PUT", "/settings", &ContentAPI::putSettings);
  auth("GET", "/credit/summary", &ContentAPI::creditSummary);
  auth("GET", "/credit/usage", &ContentAPI::creditUsage);
  auth("GET", "/storage", &ContentAPI::storageInfo);
  auth("POST", "/storage/purchase", &ContentAPI::storagePurchase);
  auth("POST", "/apps/:app_id/bridge-token", &ContentAPI::mintAppToken);
  auth("GET", "/projects", &ContentAPI::listProjects);
  auth("POST", "/projects", &ContentAPI::createProject);
  auth("GET", "/projects/defaults", &ContentAPI::projectDefaults);
  auth("POST", "/projects/open", &ContentAPI::openProject);
  auth("GET", "/canvas", &ContentAPI::canvasList);
  auth("POST", "/canvas/import", &ContentAPI::canvasImport);
  auth("GET", "/canvas/:id", &ContentAPI::canvasGet);
  auth("PUT", "/canvas/:id", &ContentAPI::canvasPut);
  auth("DELETE", "/canvas/:id", &ContentAPI::canvasDelete);
  auth("GET", "/canvas/:id/versions", &ContentAPI::canvasVersions);
  auth("POST", "/canvas/:id/rollback", &ContentAPI::canvasRollback);
  auth("GET", "/canvas/:id/export", &ContentAPI::canvasExport);
  auth("POST", "/canvas/:id/assets/:name", &ContentAPI::canvasPutAsset);
  auth("GET", "/canvas/:id/assets/:name", &ContentAPI::canvasGetAsset);
  auth("GET", "/projects/:id", &ContentAPI::getProject);
  auth("PUT", "/projects/:id", &ContentAPI::updateProject);
  auth("DELETE", "/projects/:id", &ContentAPI::deleteProject);
  auth("POST", "/projects/:id/touch", &ContentAPI::touchProject);
  auth("POST", "/projects/:id/canvases", &ContentAPI::createProjectCanvas);
  auth("PUT", "/projects/:id/canvases/order", &ContentAPI::reorderProjectCanvases);
  auth("PUT", "/projects/:id/canvases/:cid", &ContentAPI::updateProjectCanvas);
  auth("DELETE", "/projects/:id/canvases/:cid", &ContentAPI::deleteProjectCanvas);
  auth("POST", "/projects/:id/assets/import", &ContentAPI::importProjectAssets);
  auth("GET", "/files", &ContentAPI::listFiles);
  auth("POST", "/files", &ContentAPI::uploadFile);
  auth("GET", "/files/:id", &ContentAPI::getFile);
  auth("PUT", "/files/:id", &ContentAPI::updateFile);
  auth("DELETE", "/files/:id", &ContentAPI::deleteFile);
  auth("GET", "/apps/:app_id/kv", &ContentAPI::kvList);
  auth("GET", "/apps/:app_id/kv/:key", &ContentAPI::kvGet);
  auth("PUT", "/apps/:app_id/kv/:key", &ContentAPI::kvSet);
  auth("DELETE", "/apps/:app_id/kv/:key", &ContentAPI::kvDelete);
  auth("POST", "/video/concat", &ContentAPI::concatVideos);

  return mux;
}

void ContentAPI::health(Response& w, Request& r) {
  Json j = Json::object();
  j["db"] = cfg_->db.driver;
  j["home_url"] = cfg_->homeURL;
  j["ok"] = true;
  writeJSON(w, 200, j);
}

void ContentAPI::requireAuth(Response& w, Request& r, const std::function<void()>& next) {
  std::string token = r.header("Authorization");
  if (token.starts_with("Bearer ")) token = token.substr(7);
  token = std::string(TrimSpace(token));
  if (token.empty()) {
    writeBareJSONError(w, 401, kMsgNotSignedIn);
    return;
  }
  auto session = repo_.GetSession(r.ctx, token);
  bool usable = session.has_value();
  if (usable && session->homeAppCode != media_.appCode) {
    log::Info("discard session from another HOME app code",
              {{"session_app_code", session->homeAppCode}, {"app_code", media_.appCode}});
    (void)repo_.DeleteSession(r.ctx, token);
    usable = false;
  }
  if (!usable || session->homeToken.empty()) {
    writeBareJSONError(w, 401, kMsgSessionExpired);
    return;
  }
  auto s = std::make_shared<const content::Session>(std::move(*session));
  r.ctx = r.ctx.withOwner(s->userID).withSession(s);
  next();
}

void ContentAPI::invalidateHomeToken(const std::string& token) {
  // A fresh context: the update must happen even when the request has already ended.
  if (auto res = repo_.ClearHomeToken(Ctx(), token); !res) {
    log::Warn("invalidate home token failed", {{"err", res.error().message}});
  }
}

std::shared_ptr<const content::Session> sessionFromCtx(const Ctx& ctx) {
  return ctx.session();
}

std::string homeTokenFromCtx(const Ctx& ctx) {
  auto s = ctx.session();
  return s ? s->homeToken : "";
}

Ctx withProject(const Ctx& ctx, std::string projectID) {
  return ctx.withProject(std::move(projectID));
}
std::string projectFromCtx(const Ctx& ctx) {
  return ctx.project();
}
Ctx detachContext(const Ctx& ctx) {
  return ctx.detach();
}

}  // namespace loomhall::api
