// Credits and storage quota: pass-through of the account service's credit pages, the storage
// view joined with the local library's bytes, and storage purchases.
#include "api/account.h"

#include "api/helpers.h"
#include "api/server.h"
#include "base/strings.h"
#include "home/client.h"
#include "net/client.h"

namespace loomhall::api {
namespace {

// The braces give the shift a 64-bit operand: 10 << 30 is 10,737,418,240, which does not fit in a
// 32-bit int.
constexpr int64_t kDefaultQuotaBytes = int64_t{10} << 30;
constexpr std::string_view kMsgPickPlan = "请选择扩容包";

const char* jsonTypeName(const Json& v) {
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "value";
}

}  // namespace

// Total and base get the same figure, so the view reports no bought space on top.
StorageQuota DefaultStorageQuota() {
  StorageQuota q;
  q.quotaBytes = kDefaultQuotaBytes;
  q.baseBytes = kDefaultQuotaBytes;
  return q;
}

Json PlanJSON(const StoragePlan& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["label"] = p.label;
  j["bytes"] = p.bytes;
  // A plan with zero months has no `months` member at all, so readers must treat it as optional.
  if (p.months != 0) j["months"] = p.months;
  j["credits"] = p.credits;
  return j;
}

Json GrantJSON(const StorageGrant& g) {
  Json j = Json::object();
  j["bytes"] = g.bytes;
  j["starts_at"] = g.startsAt;
  j["expires_at"] = g.expiresAt;
  return j;
}

// A missing map gives null while an empty map gives {}, so the client can tell "not reported" from
// "nothing used".
Json UsageByAppJSON(const StorageQuota& q) {
  if (!q.usageByApp) return nullptr;
  Json j = Json::object();
  for (const auto& [app, bytes] : *q.usageByApp) j[app] = bytes;
  return j;
}

// Returns a copy made under the lock, so the caller can keep using it after another thread
// replaces or drops the entry.
std::optional<std::pair<StorageQuota, bool>> QuotaCache::lookup(const std::string& token,
                                                                Clock::time_point now) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(token);
  // The end of life is exclusive: at exactly `expires` the entry is already a miss. It stays in
  // the map, since this method is const, until a store or drop for the same token.
  if (it == entries_.end() || !(now < it->second.expires)) return std::nullopt;
  return std::make_pair(it->second.quota, it->second.ok);
}

// Failed lookups are stored too, under their own lifetime. Without that, each storage view during
// an outage would wait for the remote call again.
void QuotaCache::store(const std::string& token, StorageQuota quota, bool ok,
                       Clock::time_point now) {
  auto life = ok ? times_.quotaFresh : times_.quotaRetry;
  std::lock_guard lock(mu_);
  entries_[token] = Entry{std::move(quota), ok, now + life};
}

void QuotaCache::drop(const std::string& token) {
  std::lock_guard lock(mu_);
  entries_.erase(token);
}

// Only the listed names pass through, and the map sorts them whatever order the request used. With
// names p and page_size, "?page_size=5&p=2&x=1" yields "p=2&page_size=5".
std::string pathWithQuery(const std::string& path, const Request& r,
                          std::initializer_list<const char*> names) {
  std::map<std::string, std::string> kept;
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
    out += net::QueryEscape(k) + "=" + net::QueryEscape(v);
  }
  return out;
}

// False means the 400 reply has already been written, so the caller must return without writing
// another. Members are read in order, so earlier ones may already be filled when a later one
// fails.
bool readTextMembers(Response& w, const Json& body,
                     std::initializer_list<std::pair<const char*, std::string*>> members) {
  // A null body passes as an object without members, which leaves every output empty.
  if (!body.is_object() && !body.is_null()) {
    writeError(
        w, 400,
        std::string(kMsgBadJSONPrefix) + "cannot read " + jsonTypeName(body) + " as an object");
    return false;
  }
  for (const auto& [key, out] : members) {
    // Clearing first makes a missing or null member come out as empty text, whatever the string
    // held before.
    out->clear();
    if (body.is_null()) continue;
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    // Nothing is converted: a plan_id of 5 is refused as "cannot read number as the text plan_id".
    if (!it->is_string()) {
      writeError(w, 400,
                 std::string(kMsgBadJSONPrefix) + "cannot read " + jsonTypeName(*it) +
                     " as the text " + key);
      return false;
    }
    *out = it->get<std::string>();
  }
  return true;
}

void ContentAPI::checkHomeAuth(const std::string& token, const Error& err) const {
  home_->CheckAuth(token, err);
}

void ContentAPI::dropStorageQuota(const std::string& token) {
  quotaCache_.drop(token);
}

// Tries the cache, then the service, then falls back to the default. The bool is true only for a
// quota that came from the service, now or when it was cached.
std::pair<StorageQuota, bool> ContentAPI::storageQuotaFor(const Ctx& ctx) {
  std::string token = homeTokenFromCtx(ctx);
  if (auto hit = quotaCache_.lookup(token, QuotaCache::Clock::now())) return *hit;
  // The default is in place before the call, so a missing token, a failed call and undecodable
  // data all fall through to the same result.
  StorageQuota quota = DefaultStorageQuota();
  bool ok = false;
  if (!token.empty()) {
    // A refusal here is not acted on: the storage view must not sign the user out.
    auto data = home_->CallJSON(ctx.withTimeout(kAccountTimes.quotaLookup), "GET",
                                "/api/v1/storage/quota", std::nullopt, token);
    if (data) {
      auto decoded = home::DecodeStorageQuota(*data);
      // A quota of zero or less counts as a failure, and the whole decoded record is then
      // discarded, including its usage and plans.
      if (decoded && decoded->quotaBytes > 0) {
        quota = std::move(*decoded);
        ok = true;
      }
    }
  }
  // The cache takes a copy because the quota is still returned below. No lock is held during the
  // call, so two simultaneous misses may both ask the service, and the later store wins.
  quotaCache_.store(token, quota, ok, QuotaCache::Clock::now());
  return {std::move(quota), ok};
}

void ContentAPI::writeCloudQuotaError(Response& w, const Ctx& ctx, const Error& err) {
  auto [quota, ok] = storageQuotaFor(ctx);
  Json j = Json::object();
  j["code"] = "storage_quota_exceeded";
  j["error"] = err.message;
  j["quota_bytes"] = quota.quotaBytes;
  j["used_bytes"] = quota.usedBytes;
  writeJSON(w, 507, j);
}

// The data is written without being parsed here, so number formatting and spacing reach the client
// unchanged.
void ContentAPI::proxyHomeData(Response& w, Request& r, const std::string& path) {
  std::string token = homeTokenFromCtx(r.ctx);
  auto data = home_->CallJSON(r.ctx, "GET", path, std::nullopt, token);
  if (!data) {
    checkHomeAuth(token, data.error());
    writeError(w, 502, data.error().message);
    return;
  }
  w.write(200, std::move(*data), "application/json");
}

void ContentAPI::creditSummary(Response& w, Request& r) {
  proxyHomeData(w, r, "/api/v1/credit/summary");
}

void ContentAPI::creditUsage(Response& w, Request& r) {
  proxyHomeData(w, r, pathWithQuery("/api/v1/credit/usage", r, {"p", "page_size"}));
}

// The local byte count comes first: if the store fails, the request ends before any remote call. A
// failing quota service does not fail the view.
void ContentAPI::storageInfo(Response& w, Request& r) {
  auto local = repo_.UsedStorageBytes(r.ctx);
  if (!local) {
    fail(w, local.error());
    return;
  }
  auto [quota, ok] = storageQuotaFor(r.ctx);
  Json plans = Json::array();
  for (const auto& p : quota.plans) plans.push_back(PlanJSON(p));
  Json grants = Json::array();
  for (const auto& g : quota.grants) grants.push_back(GrantJSON(g));
  Json view = Json::object();
  view["base_bytes"] = quota.baseBytes;
  view["cloud_available"] = ok;
  view["extra_bytes"] = quota.extraBytes;
  view["grants"] = std::move(grants);
  view["local_bytes"] = *local;
  view["plans"] = std::move(plans);
  // The default quota is never offered for purchase, and neither is a real one that lists no
  // plans.
  view["purchasable"] = ok && !quota.plans.empty();
  view["quota_bytes"] = quota.quotaBytes;
  view["usage_by_app"] = UsageByAppJSON(quota);
  view["used_bytes"] = quota.usedBytes;
  writeJSON(w, 200, view);
}

void ContentAPI::storagePurchase(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string planID, key;
  if (!readTextMembers(w, body, {{"plan_id", &planID}, {"idempotency_key", &key}})) return;
  if (IsBlank(planID)) {
    writeError(w, 400, kMsgPickPlan);
    return;
  }
  // Trimming comes before the empty test, so a key made only of spaces counts as missing.
  key = std::string(TrimSpace(key));
  // Two requests without a key get different ones, so a client that wants a retry recognised as
  // the same purchase must send its own key.
  if (key.empty()) key = newID();
  std::string token = homeTokenFromCtx(r.ctx);
  auto data =
      home_->CallJSONWithHeaders(r.ctx, "POST", "/api/v1/storage/purchase",
                                 Json{{"plan_id", planID}}, token, {{"Idempotency-Key", key}});
  // Whatever happened, the next view asks the service again.
  quotaCache_.drop(token);
  if (!data) {
    checkHomeAuth(token, data.error());
    writeError(w, 400, data.error().message);
    return;
  }
  w.write(200, std::move(*data), "application/json");
}

}  // namespace loomhall::api
