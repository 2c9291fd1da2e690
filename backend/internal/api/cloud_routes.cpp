#include "api/cloud_routes.h"

#include "api/helpers.h"

namespace loomhall::api {

void CloudRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  mux.handle("POST", "/api/cloud/upload", route(this, &CloudRoutes::cloudUpload), signedIn);
}

void CloudRoutes::cloudUpload(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body) || !objectBody(w, body)) return;
  std::vector<std::string> ids;
  if (!readTextList(w, body, "file_ids", ids)) return;
  auto out = drive.uploadFiles(r.ctx, ids);
  if (out.quota) {
    account.writeCloudQuotaError(w, r.ctx, *out.quota);
    return;
  }
  Json results = Json::array();
  for (const auto& e : out.results) {
    Json item = Json::object();
    item["file_id"] = e.fileID;
    if (!e.cloudID.empty()) item["cloud_id"] = e.cloudID;
    if (!e.error.empty()) item["error"] = e.error;
    results.push_back(std::move(item));
  }
  Json reply = Json::object();
  reply["results"] = std::move(results);
  writeJSON(w, 200, reply);
}

}  // namespace loomhall::api
