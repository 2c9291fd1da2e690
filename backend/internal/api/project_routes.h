// The project routes: the list, creating and opening projects, one project's routes and its
// canvas list, and library files brought into a project.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "canvasservice/service.h"
#include "library/library.h"
#include "projects/projects.h"
#include "store/store.h"

namespace loomhall::api {

struct ProjectRoutes {
  store::Store& repo;
  projects::Projects& projects;
  canvas::Service& canvases;
  library::Library& library;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void listProjects(Response& w, Request& r);
  void createProject(Response& w, Request& r);
  void projectDefaults(Response& w, Request& r);
  void openProject(Response& w, Request& r);
  void getProject(Response& w, Request& r);
  void updateProject(Response& w, Request& r);
  void deleteProject(Response& w, Request& r);
  void touchProject(Response& w, Request& r);
  void createProjectCanvas(Response& w, Request& r);
  void reorderProjectCanvases(Response& w, Request& r);
  void updateProjectCanvas(Response& w, Request& r);
  void deleteProjectCanvas(Response& w, Request& r);
  void importProjectAssets(Response& w, Request& r);

 private:
  // The path's project of the owner; false after answering 404 "项目不存在" (or the error).
  bool ownedProject(Response& w, Request& r, content::Project& out);
};

}  // namespace loomhall::api
