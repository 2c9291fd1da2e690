// Credits and storage quota: pass-through of the account service's credit pages, the storage
// view joined with the local library's bytes, and storage purchases.
#include "api/account_routes.h"

#include "api/helpers.h"
#include "base/strings.h"
#include "content/session_ctx.h"

namespace loomhall::api {
namespace {

// Widening to 64 bits before the shift matters: the result, 10,737,418,240, is beyond a 32-bit
// int.
constexpr int64_t kDefaultQuotaBytes = int64_t{10} << 30;
constexpr std::string_view kMsgPickPlan = "请选择扩容包";

}  // namespace

StorageQuota defaultStorageQuota() {
  StorageQuota q;
  q.quotaBytes = kDefaultQuotaBytes;
  q.baseBytes = kDefaultQuotaBytes;
  return q;
}

Json planJSON(const StoragePlan& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["label"] = p.label;
  j["bytes"] = p.bytes;
  // Zero months is expressed by leaving the member out, not by sending 0.
  if (p.months != 0) j["months"] = p.months;
  j["credits"] = p.credits;
  return j;
}

Json grantJSON(const StorageGrant& g) {
  Json j = Json::object();
  j["bytes"] = g.bytes;
  j["starts_at"] = g.startsAt;
  j["expires_at"] = g.expiresAt;
  return j;
}

Json usageByAppJSON(const StorageQuota& q) {
  // Null is kept apart from {}, which is what an existing but empty map produces.
  if (!q.usageByApp) return nullptr;
  Json j = Json::object();
  for (const auto& [app, bytes] : *q.usageByApp) j[app] = bytes;
  return j;
}

// The quota is copied out while the mutex is held, so no reference into the map escapes to the
// caller.
std::optional<std::pair<StorageQuota, bool>> QuotaCache::lookup(const std::string& token,
                                                                Clock::time_point now) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(token);
  // With a life of 300 seconds, a lookup after 299 seconds hits and one after 300 misses. An
  // expired entry is reported as absent but not erased here.
  if (it == entries_.end() || !(now < it->second.expires)) return std::nullopt;
  return std::make_pair(it->second.quota, it->second.ok);
}

void QuotaCache::store(const std::string& token, StorageQuota quota, bool ok,
                       Clock::time_point now) {
  // The default quota gets the shorter life, so a recovered service shows up within a minute,
  // while an outage costs at most one lookup per token in that time when requests do not overlap.
  auto life = ok ? times_.quotaFresh : times_.quotaRetry;
  std::lock_guard lock(mu_);
  // Assignment replaces an older entry whole, including its expiry, so the life starts again from
  // `now`.
  entries_[token] = Entry{std::move(quota), ok, now + life};
}

void QuotaCache::drop(const std::string& token) {
  std::lock_guard lock(mu_);
  // Erasing a token that has no entry does nothing, so callers need not check first.
  entries_.erase(token);
}

std::string pathWithQuery(const std::string& path, const Request& r,
                          std::initializer_list<const char*> names,
                          const std::map<std::string, std::string>& fixed) {
  // The fixed members go in first, so a request value that is not blank replaces a fixed one of
  // the same name, while a blank one leaves it alone. The map also interleaves both kinds by name:
  // fixed b=1 with a request's a=2 gives "a=2&b=1".
  std::map<std::string, std::string> kept = fixed;
  for (const char* name : names) {
    std::string v(TrimSpace(r.query(name)));
    if (!v.empty()) kept[name] = std::move(v);
  }
  if (kept.empty()) return path;
  std::string out = path + "?";
  bool first = true;
  for (const auto& [k, v] : kept) {
    if (!first) out += '&';
    first = false;
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

// All four routes share the `signedIn` middleware, and the handlers do not test for a session
// themselves. Without an account token, storageInfo would still answer, showing the default quota.
void AccountRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  mux.handle("GET", "/api/credit/summary", route(this, &AccountRoutes::creditSummary), signedIn);
  mux.handle("GET", "/api/credit/usage", route(this, &AccountRoutes::creditUsage), signedIn);
  mux.handle("GET", "/api/storage", route(this, &AccountRoutes::storageInfo), signedIn);
  mux.handle("POST", "/api/storage/purchase", route(this, &AccountRoutes::storagePurchase),
             signedIn);
}

// This never reports an error: callers get a usable quota in every case and read the bool to learn
// whether it is the service's. The outcome is cached either way.
std::pair<StorageQuota, bool> AccountRoutes::storageQuotaFor(const Ctx& ctx) {
  std::string token = content::homeTokenFromCtx(ctx);
  if (auto hit = quotaCache.lookup(token, QuotaCache::Clock::now())) return *hit;
  StorageQuota quota = defaultStorageQuota();
  bool ok = false;
  // An empty token skips the remote call, and its default quota is then cached under the empty
  // key.
  if (!token.empty()) {
    // A refusal here is not acted on: the storage view must not sign the user out.
    auto data = home.CallJSON(ctx.withTimeout(kAccountTimes.quotaLookup), "GET",
                              "/api/v1/storage/quota", std::nullopt, token);
    if (data) {
      auto decoded = home::DecodeStorageQuota(*data);
      // Decoding alone is not enough. A reply with quota_bytes 0 and used_bytes 5 is dropped
      // entirely, so the view shows the default with its own usage figure, not 5.
      if (decoded && decoded->quotaBytes > 0) {
        quota = std::move(*decoded);
        ok = true;
      }
    }
  }
  quotaCache.store(token, quota, ok, QuotaCache::Clock::now());
  return {std::move(quota), ok};
}

// The figures come through the cache, so they can be older than the refusal being reported, or be
// the default when the service gives no valid quota.
void AccountRoutes::writeCloudQuotaError(Response& w, const Ctx& ctx, const Error& err) {
  auto [quota, ok] = storageQuotaFor(ctx);
  Json j = Json::object();
  j["error"] = err.message;
  j["code"] = "storage_quota_exceeded";
  j["used_bytes"] = quota.usedBytes;
  j["quota_bytes"] = quota.quotaBytes;
  writeJSON(w, 507, j);
}

void AccountRoutes::proxyHomeData(Response& w, Request& r, const std::string& path) {
  std::string token = content::homeTokenFromCtx(r.ctx);
  auto data = home.CallJSON(r.ctx, "GET", path, std::nullopt, token);
  if (!data) {
    // The error goes to CheckAuth before the reply is written, so a refused account token has been
    // handled by the time the client sees the 502.
    home.CheckAuth(token, data.error());
    writeError(w, 502, data.error().message);
    return;
  }
  w.write(200, std::move(*data), "application/json");
}

void AccountRoutes::creditSummary(Response& w, Request& r) {
  proxyHomeData(w, r, "/api/v1/credit/summary");
}

void AccountRoutes::creditUsage(Response& w, Request& r) {
  proxyHomeData(w, r, pathWithQuery("/api/v1/credit/usage", r, {"p", "page_size"}));
}

void AccountRoutes::storageInfo(Response& w, Request& r) {
  // Reading the local store first means that its failure ends the request without spending time on
  // the service.
  auto local = repo.UsedStorageBytes(r.ctx);
  if (!local) {
    fail(w, local.error());
    return;
  }
  auto [quota, ok] = storageQuotaFor(r.ctx);
  Json plans = Json::array();
  for (const auto& p : quota.plans) plans.push_back(planJSON(p));
  Json grants = Json::array();
  for (const auto& g : quota.grants) grants.push_back(grantJSON(g));
  Json view = Json::object();
  view["base_bytes"] = quota.baseBytes;
  view["cloud_available"] = ok;
  view["extra_bytes"] = quota.extraBytes;
  view["grants"] = std::move(grants);
  view["local_bytes"] = *local;
  view["plans"] = std::move(plans);
  view["purchasable"] = ok && !quota.plans.empty();
  view["quota_bytes"] = quota.quotaBytes;
  view["usage_by_app"] = usageByAppJSON(quota);
  view["used_bytes"] = quota.usedBytes;
  writeJSON(w, 200, view);
}

// The body is checked in full before the service is contacted, so a malformed or blank plan costs
// no remote call and leaves the cached quota in place.
void AccountRoutes::storagePurchase(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string planID, key;
  if (!readTextMembers(w, body, {{"plan_id", &planID}, {"idempotency_key", &key}})) return;
  if (IsBlank(planID)) {
    writeError(w, 400, kMsgPickPlan);
    return;
  }
  key = std::string(TrimSpace(key));
  // The key is generated per request, so repeating a request without a key is not marked as a
  // repeat. Clients that retry should send the same key each time.
  if (key.empty()) key = NewID();
  std::string token = content::homeTokenFromCtx(r.ctx);
  auto data =
      home.CallJSONWithHeaders(r.ctx, "POST", "/api/v1/storage/purchase", Json{{"plan_id", planID}},
                               token, {{"Idempotency-Key", key}});
  // Whatever happened, the next view asks the service again.
  quotaCache.drop(token);
  // Service failures answer 400 here, unlike the 502 of the credit pages, and carry the service's
  // message.
  if (!data) {
    home.CheckAuth(token, data.error());
    writeError(w, 400, data.error().message);
    return;
  }
  w.write(200, std::move(*data), "application/json");
}

}  // namespace loomhall::api
