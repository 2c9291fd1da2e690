// The video routes: the first and last frame of a library video, and joins of library videos.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "library/library.h"
#include "projects/projects.h"

namespace loomhall::api {

struct VideoRoutes {
  projects::Projects& projects;
  library::Library& library;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void filePoster(Response& w, Request& r);
  void fileLastFrame(Response& w, Request& r);
  void concatVideos(Response& w, Request& r);

 private:
  void serveFrame(Response& w, Request& r, library::Frame which);
};

}  // namespace loomhall::api
