/*
 * Serves the HTTP routes under /api/projects by checking the request, calling a service and
 * turning its result into a status and JSON. Register binds each path to a handler behind the
 * signedIn middleware. Handlers whose path has an :id start with ownedProject, so the project is
 * resolved before any body is read or anything is changed. A step that returns false is expected
 * to have answered through the response it was given, so the handler just returns. The handlers
 * keep no state between requests; they only hold references to the shared store and services.
 */
#include "api/project_routes.h"

#include <charconv>

#include "api/helpers.h"
#include "base/strings.h"
#include "base/time.h"

namespace loomhall::api {
namespace {

// A body is read only when the request declares a positive length.
bool declaresBody(const Request& r) {
  std::string len(TrimSpace(r.header("Content-Length")));
  int64_t n = 0;
  auto [p, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
  // The number must fill the whole header: "12" passes, while "12abc" stops early and counts as no
  // body. A missing header gives an empty string, which fails to parse, so a request sent without
  // a Content-Length is also treated as having none.
  return ec == std::errc() && p == len.data() + len.size() && n > 0;
}

}  // namespace

void ProjectRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  // Passing every registration through this lambda gives each route the same middleware list, so a
  // route added here cannot miss it.
  auto on = [&](const char* method, const char* path,
                void (ProjectRoutes::*m)(Response&, Request&)) {
    mux.handle(method, path, route(this, m), signedIn);
  };
  on("GET", "/api/projects", &ProjectRoutes::listProjects);
  on("POST", "/api/projects", &ProjectRoutes::createProject);
  // This path also fits the /:id pattern below, as canvases/order fits canvases/:cid. In both
  // pairs the literal path is registered ahead of the pattern.
  on("GET", "/api/projects/defaults", &ProjectRoutes::projectDefaults);
  on("POST", "/api/projects/open", &ProjectRoutes::openProject);
  on("GET", "/api/projects/:id", &ProjectRoutes::getProject);
  on("PUT", "/api/projects/:id", &ProjectRoutes::updateProject);
  on("DELETE", "/api/projects/:id", &ProjectRoutes::deleteProject);
  on("POST", "/api/projects/:id/touch", &ProjectRoutes::touchProject);
  on("POST", "/api/projects/:id/canvases", &ProjectRoutes::createProjectCanvas);
  on("PUT", "/api/projects/:id/canvases/order", &ProjectRoutes::reorderProjectCanvases);
  on("PUT", "/api/projects/:id/canvases/:cid", &ProjectRoutes::updateProjectCanvas);
  on("DELETE", "/api/projects/:id/canvases/:cid", &ProjectRoutes::deleteProjectCanvas);
  on("POST", "/api/projects/:id/assets/import", &ProjectRoutes::importProjectAssets);
}

// Leaves out untouched when the lookup fails, so a caller must return on false without using it or
// writing a second answer.
bool ProjectRoutes::ownedProject(Response& w, Request& r, content::Project& out) {
  auto p = projects.OwnedProject(r.ctx, r.pathValue("id"));
  if (!p) {
    fail(w, p.error());
    return false;
  }
  out = std::move(*p);
  return true;
}

void ProjectRoutes::listProjects(Response& w, Request& r) {
  auto list = repo.ListProjects(r.ctx);
  if (!list) {
    fail(w, list.error());
    return;
  }
  // Starting from an array makes an account without projects get [] instead of null.
  Json out = Json::array();
  for (const auto& p : *list) out.push_back(projects.ProjectView(r.ctx, p));
  writeJSON(w, 200, out);
}

void ProjectRoutes::createProject(Response& w, Request& r) {
  Json body;
  std::string type, title, parentDir;
  std::optional<int64_t> episodes;
  // The chain stops at the first reader that fails, so at most one of them answers the request.
  if (!decodeJSON(w, r, body) ||
      !readTextMembers(w, body, {{"type", &type}, {"title", &title}, {"parent_dir", &parentDir}}) ||
      !readInteger(w, body, "episodes", episodes))
    return;
  // A missing episodes is passed on as 0, the same as a 0 that was sent; choosing the real count
  // is left to Create.
  auto p = projects.Create(r.ctx, type, title, parentDir, episodes.value_or(0));
  if (!p) {
    fail(w, p.error());
    return;
  }
  writeJSON(w, 201, projects.ProjectView(r.ctx, *p));
}

void ProjectRoutes::projectDefaults(Response& w, Request& r) {
  Json j = Json::object();
  j["parent_dir"] = projects.ProjectsDir();
  writeJSON(w, 200, j);
}

void ProjectRoutes::openProject(Response& w, Request& r) {
  Json body;
  std::string path;
  if (!decodeJSON(w, r, body) || !readTextMembers(w, body, {{"path", &path}})) return;
  auto p = projects.Open(r.ctx, path);
  if (!p) {
    fail(w, p.error());
    return;
  }
  writeJSON(w, 200, projects.ProjectView(r.ctx, *p));
}

void ProjectRoutes::getProject(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  writeJSON(w, 200, projects.ProjectView(r.ctx, p));
}

void ProjectRoutes::touchProject(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  if (auto s = projects.Touch(r.ctx, p); !s) {
    fail(w, s.error());
    return;
  }
  w.write(204, "", "");
}

void ProjectRoutes::updateProject(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  Json body;
  // Optionals keep "not sent" apart from an empty title or a false flag, and Update receives that
  // difference.
  std::optional<std::string> title;
  std::optional<bool> cloudSync;
  if (!decodeJSON(w, r, body) || !objectBody(w, body) || !readText(w, body, "title", title) ||
      !readBool(w, body, "cloud_sync", cloudSync))
    return;
  // The project and title are moved away here, so the answer has to be built from the saved
  // result, not from p.
  auto saved = projects.Update(r.ctx, std::move(p), std::move(title), cloudSync);
  if (!saved) {
    fail(w, saved.error());
    return;
  }
  writeJSON(w, 200, projects.ProjectView(r.ctx, *saved));
}

void ProjectRoutes::deleteProject(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  auto warning = projects.Delete(r.ctx, p, queryFlag(r, "delete_files"), queryFlag(r, "permanent"));
  // Unavailable has to be tested before the general failure below, or the page would not get the
  // trash_unavailable code it can react to.
  if (!warning && warning.error().is(Code::Unavailable)) {
    // Nothing was deleted; the page may ask to delete for good with permanent=1.
    Json j = Json::object();
    j["error"] = warning.error().message;
    j["code"] = "trash_unavailable";
    writeJSON(w, 409, j);
    return;
  }
  if (!warning) {
    fail(w, warning.error());
    return;
  }
  // Text in a successful result means the delete went through with a remark. It needs a 200
  // because a 204 cannot carry a body.
  if (!warning->empty()) {
    Json j = Json::object();
    j["warning"] = *warning;
    writeJSON(w, 200, j);
    return;
  }
  w.write(204, "", "");
}

void ProjectRoutes::createProjectCanvas(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  // Asked before the body is read, so a project that cannot take another canvas is refused
  // whatever the request contains.
  if (auto can = projects.CanAddEpisode(p); !can) {
    fail(w, can.error());
    return;
  }
  std::optional<std::string> title;
  // The title is optional, so a POST without a body skips decoding and passes "" to AddEpisode. A
  // declared body must still be a JSON object.
  if (declaresBody(r)) {
    Json body;
    if (!decodeJSON(w, r, body) || !objectBody(w, body) || !readText(w, body, "title", title))
      return;
  }
  auto c = projects.AddEpisode(r.ctx, p, title.value_or(""));
  if (!c) {
    fail(w, c.error());
    return;
  }
  writeJSON(w, 201, projects::ProjectCanvasView(*c));
}

void ProjectRoutes::updateProjectCanvas(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  // The canvas is looked up together with the project from the path, so the rename works on a
  // canvas found through that project.
  auto c = projects.ProjectCanvas(r.ctx, p, r.pathValue("cid"));
  if (!c) {
    fail(w, c.error());
    return;
  }
  Json body;
  std::optional<std::string> title;
  if (!decodeJSON(w, r, body) || !objectBody(w, body) || !readText(w, body, "title", title)) return;
  // Unlike updateProject, a missing title is not kept apart here: it reaches RenameCanvas as "".
  auto renamed = projects.RenameCanvas(r.ctx, std::move(p), std::move(*c), title.value_or(""));
  if (!renamed) {
    fail(w, renamed.error());
    return;
  }
  writeJSON(w, 200, projects::ProjectCanvasView(*renamed));
}

void ProjectRoutes::reorderProjectCanvases(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  Json body;
  std::vector<std::string> ids;
  if (!decodeJSON(w, r, body) || !objectBody(w, body) || !readTextList(w, body, "ids", ids)) return;
  // The answer lists what Reorder returns, not the ids as they were sent.
  auto list = projects.Reorder(r.ctx, p, ids);
  if (!list) {
    fail(w, list.error());
    return;
  }
  Json out = Json::array();
  for (const auto& c : *list) out.push_back(projects::ProjectCanvasView(c));
  writeJSON(w, 200, out);
}

void ProjectRoutes::deleteProjectCanvas(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  // The lookup goes through the project, but the removal goes to the canvas service, which gets
  // the canvas found here and not the raw id from the path.
  auto c = projects.ProjectCanvas(r.ctx, p, r.pathValue("cid"));
  if (!c) {
    fail(w, c.error());
    return;
  }
  if (auto rm = canvases.DeleteFromProject(r.ctx, *c); !rm) {
    fail(w, rm.error());
    return;
  }
  w.write(204, "", "");
}

void ProjectRoutes::importProjectAssets(Response& w, Request& r) {
  content::Project p;
  if (!ownedProject(w, r, p)) return;
  Json body;
  std::vector<std::string> ids;
  if (!decodeJSON(w, r, body) || !objectBody(w, body) || !readTextList(w, body, "file_ids", ids))
    return;
  auto files = library.ImportIntoProject(r.ctx, p, ids);
  if (!files) {
    fail(w, files.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*files));
}

}  // namespace loomhall::api
