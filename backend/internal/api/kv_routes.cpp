/*
 * Serves key-value entries kept per app. Each handler first refuses reserved app ids, then calls
 * the repo with the request's context and turns the result into JSON. Repo errors go out through
 * fail, with one exception: a version conflict on a write is answered as 409 and carries the entry
 * as it stands now. A write takes one of two paths, depending on whether the body names a base
 * version.
 */
#include "api/kv_routes.h"

#include "api/helpers.h"

namespace loomhall::api {
namespace {

// App ids starting with "_" are the service's own.
bool allowedApp(Response& w, std::string_view app) {
  // The empty test comes first so that app[0] is not read from an empty view; an empty id passes.
  // On false the 403 is already written, so the caller must return at once.
  if (app.empty() || app[0] != '_') return true;
  writeError(w, 403, "这个 app_id 是内部保留的");
  return false;
}

}  // namespace

void KVRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  mux.handle("GET", "/api/apps/:app_id/kv", route(this, &KVRoutes::kvList), signedIn);
  mux.handle("GET", "/api/apps/:app_id/kv/:key", route(this, &KVRoutes::kvGet), signedIn);
  mux.handle("PUT", "/api/apps/:app_id/kv/:key", route(this, &KVRoutes::kvSet), signedIn);
  mux.handle("DELETE", "/api/apps/:app_id/kv/:key", route(this, &KVRoutes::kvDelete), signedIn);
}

void KVRoutes::kvList(Response& w, Request& r) {
  std::string app = r.pathValue("app_id");
  if (!allowedApp(w, app)) return;
  auto m = repo.KVList(r.ctx, app);
  if (!m) {
    fail(w, m.error());
    return;
  }
  Json j = Json::object();
  for (const auto& [k, v] : *m) j[k] = v;  // std::map: sorted keys
  writeJSON(w, 200, j);
}

void KVRoutes::kvGet(Response& w, Request& r) {
  std::string app = r.pathValue("app_id"), key = r.pathValue("key");
  if (!allowedApp(w, app)) return;
  auto e = repo.KVGet(r.ctx, app, key);
  if (!e) {
    fail(w, e.error());
    return;
  }
  Json j = Json::object();
  j["found"] = e->found;
  j["key"] = key;
  j["value"] = e->value;
  j["version"] = e->version;
  writeJSON(w, 200, j);
}

void KVRoutes::kvSet(Response& w, Request& r) {
  std::string app = r.pathValue("app_id"), key = r.pathValue("key");
  if (!allowedApp(w, app)) return;
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::optional<std::string> given;
  std::optional<int64_t> base;
  if (!readText(w, body, "value", given) || !readInteger(w, body, "base_version", base)) return;
  // When given stays unset, the empty string is stored.
  std::string value = given.value_or("");
  // Tests whether base_version was given, not its number: a base of 0 still takes the
  // compare-and-set path below. Without one the write is unconditional and the answer carries no
  // version.
  if (!base) {
    if (auto s = repo.KVSet(r.ctx, app, key, value); !s) {
      fail(w, s.error());
      return;
    }
    Json j = Json::object();
    j["key"] = key;
    j["status"] = "ok";
    writeJSON(w, 200, j);
    return;
  }
  auto v = repo.KVSetCAS(r.ctx, app, key, value, *base);
  if (!v) {
    if (v.error().is(Code::VersionConflict)) {
      // Read after the failed write, so it may be newer than the entry that caused the conflict.
      // If this read fails as well, the 409 still goes out, with "" and 0.
      auto cur = repo.KVGet(r.ctx, app, key);
      Json details = Json::object();
      details["value"] = cur ? cur->value : "";
      details["version"] = cur ? cur->version : 0;
      Json err = Json::object();
      err["code"] = "kv_conflict";
      err["details"] = details;
      err["message"] = "版本冲突:数据已被更新";
      Json j = Json::object();
      j["error"] = err;
      writeJSON(w, 409, j);
      return;
    }
    fail(w, v.error());
    return;
  }
  Json j = Json::object();
  j["key"] = key;
  j["status"] = "ok";
  j["version"] = *v;
  writeJSON(w, 200, j);
}

void KVRoutes::kvDelete(Response& w, Request& r) {
  std::string app = r.pathValue("app_id");
  if (!allowedApp(w, app)) return;
  if (auto d = repo.KVDelete(r.ctx, app, r.pathValue("key")); !d) {
    fail(w, d.error());
    return;
  }
  Json j = Json::object();
  j["status"] = "deleted";
  writeJSON(w, 200, j);
}

}  // namespace loomhall::api
