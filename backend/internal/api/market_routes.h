// The template market routes: browsing and installing templates, publishing, the user's own
// items, withdrawal and the developer application.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "canvasservice/service.h"
#include "market/market.h"

namespace loomhall::api {

struct MarketRoutes {
  market::Market& market;
  canvas::Service& canvases;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void officialTemplates(Response& w, Request& r);
  void templates(Response& w, Request& r);
  void useTemplate(Response& w, Request& r);
  void mine(Response& w, Request& r);
  void applyDeveloper(Response& w, Request& r);
  void offline(Response& w, Request& r);
  void publish(Response& w, Request& r);
};

}  // namespace loomhall::api
