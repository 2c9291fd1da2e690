// The credit and storage routes, and what other route groups share of them: the storage quota
// and its per-token cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "base/json.h"
#include "home/client.h"
#include "store/store.h"

namespace loomhall::api {

// Waiting times of these handlers.
struct AccountTimes {
  std::chrono::hours refreshAfter{24};            // `me` refreshes an older account token
  std::chrono::seconds quotaLookup{8};            // deadline of one remote quota lookup
  std::chrono::seconds quotaFresh{5 * 60};        // a quota from the service is kept this long
  std::chrono::seconds quotaRetry{60};            // the default quota after a failure
  std::chrono::seconds bridgeTokenLife{60 * 60};  // `expires_at` of a bridge token
};
inline constexpr AccountTimes kAccountTimes{};

using home::StorageGrant;
using home::StoragePlan;
using home::StorageQuota;

// 10 GiB of quota and nothing else: what is shown while no valid quota is known.
StorageQuota defaultStorageQuota();
Json planJSON(const StoragePlan& p);
Json grantJSON(const StorageGrant& g);
// The usage map as JSON (sorted names), or null when the service sent none.
Json usageByAppJSON(const StorageQuota& q);

// The process-wide quota cache, keyed by account token ("" is a key like any other).
// Entries are replaced on their next miss or dropped; never swept. Safe for concurrent use;
// no lock is held across a remote call.
class QuotaCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit QuotaCache(AccountTimes times = kAccountTimes) : times_(times) {}

  // The cached quota and whether it came from the service, while it is fresh at `now`.
  std::optional<std::pair<StorageQuota, bool>> lookup(const std::string& token,
                                                      Clock::time_point now) const;
  // Stores the outcome of a lookup; it stays fresh 5 minutes when ok, 1 minute when not.
  void store(const std::string& token, StorageQuota quota, bool ok, Clock::time_point now);
  void drop(const std::string& token);

 private:
  struct Entry {
    StorageQuota quota;
    bool ok = false;
    Clock::time_point expires;
  };
  AccountTimes times_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// `path`, then "?" and those of `names` whose first query value is not blank after trimming,
// together with the `fixed` members, in query encoding and ordered by name; `path` alone when
// there are none.
std::string pathWithQuery(const std::string& path, const Request& r,
                          std::initializer_list<const char*> names,
                          const std::map<std::string, std::string>& fixed = {});

// Credits (passed through from the account service) and the storage view and purchases.
struct AccountRoutes {
  store::Store& repo;
  home::Client& home;
  QuotaCache& quotaCache;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  // The cached or fetched quota of the context's account token, and whether it is real.
  std::pair<StorageQuota, bool> storageQuotaFor(const Ctx& ctx);
  // 507 with the quota figures, for uploads the service refused for lack of space.
  void writeCloudQuotaError(Response& w, const Ctx& ctx, const Error& err);

  void creditSummary(Response& w, Request& r);
  void creditUsage(Response& w, Request& r);
  void storageInfo(Response& w, Request& r);
  void storagePurchase(Response& w, Request& r);

  // The `data` of the service's GET reply at `path`, as received; 502 on a failure.
  void proxyHomeData(Response& w, Request& r, const std::string& path);
};

}  // namespace loomhall::api
