// ContentAPI: the one service object; every route handler is one of its methods.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/http.h"
#include "api/router.h"
#include "api/steps.h"
#include "api/account.h"
#include "base/ctx.h"
#include "base/error.h"
#include "config/config.h"
#include "content/records.h"
#include "home/client.h"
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

 private:
  ContentAPI(std::shared_ptr<config::Config> cfg, store::Store& repo) : cfg_(std::move(cfg)), repo_(repo) {}

  // The sign-in check in front of the signed-in group.
  void requireAuth(Response& w, Request& r, const std::function<void()>& next);
  void completeLogin(const Ctx& ctx, Response& w, const std::string& homeToken,
                     const std::string& accountID);
  void proxyHomeData(Response& w, Request& r, const std::string& path);

  std::shared_ptr<config::Config> cfg_;
  store::Store& repo_;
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
