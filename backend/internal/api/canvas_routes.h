// The canvas routes: list, read, save, versions, rollback, delete, assets, and the zip export
// and import of a canvas folder.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "canvas/store.h"
#include "canvasservice/service.h"
#include "store/store.h"

namespace loomhall::api {

struct CanvasRoutes {
  store::Store& repo;
  canvas::Store& folders;
  canvas::Service& canvases;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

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

 private:
  // The path's canvas id, cleaned, of a canvas the owner has; false after answering 400 or 404.
  bool ownedCanvasID(Response& w, Request& r, std::string& id);
};

}  // namespace loomhall::api
