// The cloud drive's routes over the cloud unit.
#pragma once

#include <vector>

#include "api/account_routes.h"
#include "api/http.h"
#include "api/router.h"
#include "cloud/cloud.h"

namespace loomhall::api {

// Holds references, so the drive and account routes must outlive it. Register binds the handlers
// to this object, which must stay in place while the mux can call them.
struct CloudRoutes {
  cloud::Cloud& drive;
  AccountRoutes& account;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void cloudUpload(Response& w, Request& r);
  void cloudFiles(Response& w, Request& r);
  void cloudImport(Response& w, Request& r);
  void cloudFileURL(Response& w, Request& r);
  void cloudDelete(Response& w, Request& r);
};

}  // namespace loomhall::api
