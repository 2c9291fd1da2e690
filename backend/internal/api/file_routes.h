// The file library routes: list, upload, read, change, delete and download.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "library/library.h"
#include "store/store.h"

namespace loomhall::api {

struct FileRoutes {
  store::Store& repo;
  library::Library& library;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void listFiles(Response& w, Request& r);
  void uploadFile(Response& w, Request& r);
  void getFile(Response& w, Request& r);
  void updateFile(Response& w, Request& r);
  void deleteFile(Response& w, Request& r);
  void downloadFile(Response& w, Request& r);
};

}  // namespace loomhall::api
