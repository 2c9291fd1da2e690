// ContentAPI: the one service object; every route handler is one of its methods.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/http.h"
#include "api/router.h"
#include "api/steps.h"
#include "base/ctx.h"
#include "base/error.h"
#include "config/config.h"
#include "content/records.h"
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

 private:
  ContentAPI(std::shared_ptr<config::Config> cfg, store::Store& repo) : cfg_(std::move(cfg)), repo_(repo) {}

  // The sign-in check in front of the signed-in group.
  void requireAuth(Response& w, Request& r, const std::function<void()>& next);

  std::shared_ptr<config::Config> cfg_;
  store::Store& repo_;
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
