// The per-app key-value routes.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "store/store.h"

namespace loomhall::api {

struct KVRoutes {
  // Held by reference, so the store must outlive this object.
  store::Store& repo;

  // Binds the handlers to this, so the object must outlive the mux's use of them.
  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void kvList(Response& w, Request& r);
  void kvGet(Response& w, Request& r);
  void kvSet(Response& w, Request& r);
  void kvDelete(Response& w, Request& r);
};

}  // namespace loomhall::api
