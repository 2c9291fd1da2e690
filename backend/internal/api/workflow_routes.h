// The workflow run routes: create, list, read and stop.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "workflow/workflow.h"

namespace loomhall::api {

struct WorkflowRoutes {
  workflow::Runner& runner;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void createWorkflowRun(Response& w, Request& r);
  void listWorkflowRuns(Response& w, Request& r);
  void getWorkflowRun(Response& w, Request& r);
  void stopWorkflowRun(Response& w, Request& r);
};

}  // namespace loomhall::api
