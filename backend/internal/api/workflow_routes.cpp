/*
 * Maps the workflow run routes onto the runner. A handler passes the request context and its body,
 * query or path value to the runner, then turns the result into a status and a reply. Create, list
 * and read send the JSON text the runner returns, adding just a newline; stop builds its own small
 * object.
 */
#include "api/workflow_routes.h"

#include "api/helpers.h"

namespace loomhall::api {

void WorkflowRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  using R = WorkflowRoutes;
  mux.handle("POST", "/api/workflow-runs", route(this, &R::createWorkflowRun), signedIn);
  mux.handle("GET", "/api/workflow-runs", route(this, &R::listWorkflowRuns), signedIn);
  mux.handle("GET", "/api/workflow-runs/:id", route(this, &R::getWorkflowRun), signedIn);
  mux.handle("POST", "/api/workflow-runs/:id/stop", route(this, &R::stopWorkflowRun), signedIn);
}

void WorkflowRoutes::createWorkflowRun(Response& w, Request& r) {
  auto body = r.readBody(workflow::kMaxCreateBody);
  if (!body) {
    // Past the cap the JSON value cannot end, so it does not decode.
    writeError(w, 400, workflow::kMsgBadBody);
    return;
  }
  auto rec = runner.Create(r.ctx, *body);
  if (!rec) {
    // Whatever the runner refuses becomes a 400 with the runner's own message, such as the one for
    // an empty step list.
    writeError(w, 400, rec.error().message);
    return;
  }
  w.write(201, std::move(*rec) + "\n", std::string(kJSONContentType));
}

void WorkflowRoutes::listWorkflowRuns(Response& w, Request& r) {
  auto list = runner.List(r.ctx, r.query("project_id"));
  if (!list) {
    fail(w, list.error());
    return;
  }
  w.write(200, std::move(*list) + "\n", std::string(kJSONContentType));
}

void WorkflowRoutes::getWorkflowRun(Response& w, Request& r) {
  auto rec = runner.Get(r.ctx, r.pathValue("id"));
  if (!rec) {
    // Every error gives the same 404, so a run of another owner looks just like one that does not
    // exist.
    writeError(w, 404, workflow::kMsgNoRun);
    return;
  }
  w.write(200, std::move(*rec) + "\n", std::string(kJSONContentType));
}

void WorkflowRoutes::stopWorkflowRun(Response& w, Request& r) {
  std::string id = r.pathValue("id");
  if (auto ok = runner.Stop(r.ctx, id); !ok) {
    writeError(w, 404, workflow::kMsgNoRun);
    return;
  }
  Json out = Json::object();
  // Says that the stop was taken, not that the run has ended; a client reads the run to see its
  // final status. A run that already finished gets this reply too.
  out["status"] = "stopping";
  out["id"] = id;
  writeJSON(w, 200, out);
}

}  // namespace loomhall::api
