/*
 * Turns HTTP requests for the cloud drive into calls on the drive and account objects, and their
 * outcomes into status codes and JSON. A handler that takes a body decodes and checks all of it
 * before calling the drive, and returns at once when a check fails because the check has the
 * response to report on. Drive failures become 502, while quota refusals and download links are
 * answered through the account routes.
 */
#include "api/cloud_routes.h"

#include "api/helpers.h"
#include "base/strings.h"

namespace loomhall::api {

void CloudRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  mux.handle("POST", "/api/cloud/upload", route(this, &CloudRoutes::cloudUpload), signedIn);
  mux.handle("GET", "/api/cloud/files", route(this, &CloudRoutes::cloudFiles), signedIn);
  mux.handle("POST", "/api/cloud/import", route(this, &CloudRoutes::cloudImport), signedIn);
  mux.handle("GET", "/api/cloud/files/:id/url", route(this, &CloudRoutes::cloudFileURL), signedIn);
  mux.handle("DELETE", "/api/cloud/files/:id", route(this, &CloudRoutes::cloudDelete), signedIn);
}

void CloudRoutes::cloudUpload(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body) || !objectBody(w, body)) return;
  std::vector<std::string> ids;
  if (!readTextList(w, body, "file_ids", ids)) return;
  auto out = drive.uploadFiles(r.ctx, ids);
  // A quota outcome replaces the whole reply, so no per-file results are sent with it.
  if (out.quota) {
    account.writeCloudQuotaError(w, r.ctx, *out.quota);
    return;
  }
  Json results = Json::array();
  for (const auto& e : out.results) {
    Json item = Json::object();
    item["file_id"] = e.fileID;
    // Empty members are left out, so an id that failed carries file_id and error only.
    if (!e.cloudID.empty()) item["cloud_id"] = e.cloudID;
    if (!e.error.empty()) item["error"] = e.error;
    results.push_back(std::move(item));
  }
  Json reply = Json::object();
  reply["results"] = std::move(results);
  writeJSON(w, 200, reply);
}

void CloudRoutes::cloudFiles(Response& w, Request& r) {
  auto listing =
      drive.listFiles(r.ctx, pathWithQuery("", r, {"app", "kind", "q", "p", "page_size"}),
                      TrimSpace(r.query("project_id")));
  if (!listing) {
    writeError(w, 502, listing.error().message);
    return;
  }
  // An unmarked listing goes out as the drive's raw body, which is moved and must not be read
  // afterwards.
  if (!listing->marked) {
    w.write(200, std::move(listing->raw), "application/json");
    return;
  }
  writeJSON(w, 200, *listing->marked);
}

void CloudRoutes::cloudImport(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body) || !objectBody(w, body)) return;
  std::optional<std::string> projectID;
  if (!readText(w, body, "project_id", projectID)) return;
  const Json* files = nullptr;
  if (!readList(w, body, "files", files)) return;
  std::vector<cloud::ImportEntry> entries;
  // A null pointer means no list was given, and the drive then gets no entries.
  if (files) {
    for (const Json& f : *files) {
      cloud::ImportEntry e;
      // A bad entry returns before importFiles runs, so earlier entries are not imported either.
      if (!readTextMembers(w, f, {{"id", &e.id}, {"name", &e.name}, {"mime", &e.mime}})) return;
      entries.push_back(std::move(e));
    }
  }
  auto imported = drive.importFiles(r.ctx, projectID.value_or(""), entries);
  if (!imported) {
    // Only Invalid, such as an unknown project, is the caller's fault.
    writeError(w, imported.error().is(Code::Invalid) ? 400 : 502, imported.error().message);
    return;
  }
  writeJSON(w, 200, content::ToJSON(*imported));
}

void CloudRoutes::cloudFileURL(Response& w, Request& r) {
  account.proxyHomeData(w, r, cloud::DownloadURLPath(r.pathValue("id")));
}

void CloudRoutes::cloudDelete(Response& w, Request& r) {
  if (auto gone = drive.deleteCloudFile(r.ctx, r.pathValue("id")); !gone) {
    writeError(w, 502, gone.error().message);
    return;
  }
  w.write(204, "", "");
}

}  // namespace loomhall::api
