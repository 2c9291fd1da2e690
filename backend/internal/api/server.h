// ContentAPI: the one service object; every route handler is one of its methods.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "api/http.h"
#include "api/project_canvases.h"
#include "api/router.h"
#include "api/steps.h"
#include "api/account.h"
#include "base/ctx.h"
#include "base/error.h"
#include "base/time.h"
#include "canvas/store.h"
#include "config/config.h"
#include "content/records.h"
#include "home/client.h"
#include "storage/storage.h"
#include "store/store.h"

namespace loomhall::api {

struct MediaGateway {
  std::string baseURL;  // account service base + "/api/v1/model-gateway/v1"
  std::string appCode;
};

class ContentAPI {
 public:
  // Builds the service object; only the creation of the data folder's "files" can fail.
  static Result<std::unique_ptr<ContentAPI>> New(std::shared_ptr<config::Config> cfg, store::Store& repo);

  // The router with every route, the recovery step and the CORS step.
  std::unique_ptr<Mux> Router();

  // Forgets an account token that the remote side refused.
  void invalidateHomeToken(const std::string& token);

  const config::Config& cfg() const { return *cfg_; }
  store::Store& repo() { return repo_; }
  const std::string& homeAppCode() const { return media_.appCode; }
  const storage::Router& files() const { return *files_; }
  const canvas::Store& canvases() const { return *canvas_; }

  // Route handlers.
  void health(Response& w, Request& r);
  // Sign-in, sessions and settings.
  void loginPassword(Response& w, Request& r);
  void loginSMS(Response& w, Request& r);
  void loginToken(Response& w, Request& r);
  void sendSMS(Response& w, Request& r);
  void me(Response& w, Request& r);
  void logout(Response& w, Request& r);
  void mintAppToken(Response& w, Request& r);
  void getSettings(Response& w, Request& r);
  void putSettings(Response& w, Request& r);
  // Credits and storage.
  void creditSummary(Response& w, Request& r);
  void creditUsage(Response& w, Request& r);
  void storageInfo(Response& w, Request& r);
  void storagePurchase(Response& w, Request& r);

  // The account service, for every handler that calls it.
  const home::Client& home() const { return *home_; }
  // After a failed account-service call: a refused token is cleared from every session.
  void checkHomeAuth(const std::string& token, const Error& err) const;
  // The cached or fetched quota of the context's account token, and whether it is real.
  std::pair<StorageQuota, bool> storageQuotaFor(const Ctx& ctx);
  void dropStorageQuota(const std::string& token);
  // 507 with the quota figures, for uploads the service refused for lack of space.
  void writeCloudQuotaError(Response& w, const Ctx& ctx, const Error& err);
  // Projects.
  void listProjects(Response& w, Request& r);
  void createProject(Response& w, Request& r);
  void projectDefaults(Response& w, Request& r);
  void openProject(Response& w, Request& r);

  // Project helpers used across the routes.
  std::string canvasParentDir(const std::string& canvasID);
  std::string fileKey(const Ctx& ctx, std::string_view first, std::string_view second) const;
  Result<Ctx> projectContext(const Ctx& ctx, std::string_view projectID);
  std::optional<content::Project> ownedProject(Response& w, Request& r, std::string_view projectID);
  void syncAssetIndex(const Ctx& ctx, std::string_view projectID);
  Result<void> writeProjectFile(const Ctx& ctx, const content::Project& p);
  void syncProjectFile(const Ctx& ctx, std::string_view projectID);
  Result<content::Project> newProject(const Ctx& ctx, const std::string& type, const std::string& title,
                                      const std::string& parent, int count);
  Result<content::Canvas> addProjectCanvas(const Ctx& ctx, const content::Project& p, const std::string& title,
                                           int64_t order);
  Json projectView(const Ctx& ctx, const content::Project& p);
  Result<content::Project> importProjectFolder(const Ctx& ctx, const std::string& folder);
  Result<void> importProjectAssetsIndex(const Ctx& ctx, const content::Project& p);

  // One project's routes and its canvas list.
  void getProject(Response& w, Request& r);
  void updateProject(Response& w, Request& r);
  void deleteProject(Response& w, Request& r);
  void touchProject(Response& w, Request& r);
  void createProjectCanvas(Response& w, Request& r);
  void reorderProjectCanvases(Response& w, Request& r);
  void updateProjectCanvas(Response& w, Request& r);
  void deleteProjectCanvas(Response& w, Request& r);
  void importProjectAssets(Response& w, Request& r);
  // Deletes the project's canvas, version and file rows and the project row; the folder stays.
  Result<void> unregisterProject(const Ctx& ctx, const std::string& projectID);
  // Why the canvas may not be deleted, "" when it may.
  std::string canvasDeleteBlocked(const Ctx& ctx, const content::Canvas& c);
  // Deletes the canvas row with its versions, then its folder; rewrites the project file.
  Result<void> removeCanvas(const Ctx& ctx, const content::Canvas& c);
  // Turns every canvas without project into a single project; runs once before serving.
  void MigrateLegacyCanvases(const Ctx& ctx);
  Result<void> migrateCanvas(const Ctx& ctx, const content::Canvas& c);
  // A copy of a library file in the context's project (or its file with the same bytes).
  Result<content::File> copyFileIntoProject(const Ctx& ctx, const content::File& f);

  // Canvases.
  void canvasList(Response& w, Request& r);
  void canvasImport(Response& w, Request& r);
  void canvasGet(Response& w, Request& r);
  void canvasPut(Response& w, Request& r);
  void canvasDelete(Response& w, Request& r);
  void canvasVersions(Response& w, Request& r);
  void canvasRollback(Response& w, Request& r);
  void canvasExport(Response& w, Request& r);
  void canvasPutAsset(Response& w, Request& r);
  void canvasGetAsset(Response& w, Request& r);
  // False after answering 404 "canvas not found" (or the store's error).
  bool canvasOwnedOr404(Response& w, Request& r, const std::string& canvasID);
  // The next version of the document; the caller holds canvasLock(canvasID).
  Result<void> snapshotCanvas(const Ctx& ctx, const std::string& canvasID, std::string_view doc,
                              int64_t nodeCount);
  // snapshotCanvas; with docWritten the document is the one WriteDoc has just written under the
  // lock, so the snapshot shares its file, and with touchTitle the canvas row is touched
  // (TouchCanvas) together with the version row.
  Result<void> storeSnapshot(const Ctx& ctx, const std::string& canvasID, std::string_view doc,
                             int64_t nodeCount, bool docWritten, const std::string* touchTitle);
  // Project title, project file, or the new project of a canvas without one; never fails.
  void afterCanvasSaved(const Ctx& ctx, const std::string& canvasID, const std::string& title,
                        bool created);

  // File library and key-value routes.
  void listFiles(Response& w, Request& r);
  void uploadFile(Response& w, Request& r);
  void getFile(Response& w, Request& r);
  void updateFile(Response& w, Request& r);
  void deleteFile(Response& w, Request& r);
  void downloadFile(Response& w, Request& r);
  void kvList(Response& w, Request& r);
  void kvGet(Response& w, Request& r);
  void kvSet(Response& w, Request& r);
  void kvDelete(Response& w, Request& r);
  // The owner's oldest file with these bytes in the context's project; never fails.
  std::optional<content::File> existingFileByHash(const Ctx& ctx, std::string_view sha256);
  // Serves an open file with ranges and conditional requests by modification time.
  void serveContent(Response& w, Request& r, std::shared_ptr<storage::File> file, const std::string& type,
                    Time modTime);
  void removeFrameCache(const std::string& fileID);
  // Fills in missing fingerprints; runs once after start-up.
  void BackfillFileHashes(std::stop_token stop);

  // Video frames and joins.
  void filePoster(Response& w, Request& r);
  void fileLastFrame(Response& w, Request& r);
  void concatVideos(Response& w, Request& r);
  // Joins the owner's library videos in order (and burns in subtitles when given) into a new
  // library file in the context's project, or the existing one with the same bytes.
  Result<content::File> concatFilesByIDs(const Ctx& ctx, const std::vector<std::string>& ids,
                                         std::string_view name, std::string_view subtitles);
  // Stores a local file (only read; the caller removes it) as a library file, deduplicated.
  Result<content::File> saveLocalFileToLibrary(const Ctx& ctx, const std::string& localPath,
                                               std::string_view name, std::string_view mime);

  // Cloud sync of a project; does nothing until the cloud drive is wired in.
  void startProjectCloudSync(const Ctx& ctx, const std::string& projectID);
  std::string projectCloudError(const std::string& projectID);

 private:
  ContentAPI(std::shared_ptr<config::Config> cfg, store::Store& repo) : cfg_(std::move(cfg)), repo_(repo) {}

  // The sign-in check in front of the signed-in group.
  void requireAuth(Response& w, Request& r, const std::function<void()>& next);
  void completeLogin(const Ctx& ctx, Response& w, const std::string& homeToken,
                     const std::string& accountID);
  void proxyHomeData(Response& w, Request& r, const std::string& path);

  // One writer at a time for a project's project file and asset index.
  std::shared_ptr<std::mutex> projectLock(const std::string& projectID);
  // One writer at a time for a canvas's document and versions. Taken before a project lock,
  // never while holding one.
  std::shared_ptr<std::mutex> canvasLock(const std::string& canvasID);

  std::shared_ptr<config::Config> cfg_;
  store::Store& repo_;
  std::unique_ptr<storage::Router> files_;
  std::unique_ptr<canvas::Store> canvas_;
  KeyedLocks projectLocks_;
  KeyedLocks canvasLocks_;
  std::unique_ptr<home::Client> home_;
  QuotaCache quotaCache_;
  MediaGateway media_;
  std::string dataDir_;
};

// Request values.
std::shared_ptr<const content::Session> sessionFromCtx(const Ctx& ctx);
std::string homeTokenFromCtx(const Ctx& ctx);
Ctx withProject(const Ctx& ctx, std::string projectID);
std::string projectFromCtx(const Ctx& ctx);
Ctx detachContext(const Ctx& ctx);

}  // namespace loomhall::api
