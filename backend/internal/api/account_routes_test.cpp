#include "api/account_routes.h"
#include "api/auth_routes.h"

#include <set>

#include "api/account_fixture_test.h"

namespace loomhall::api::testing {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr const char* kQuota = "/api/v1/storage/quota";

// Accepts 36 characters in the 8-4-4-4-12 layout with lower-case hex digits. Upper-case letters
// fail, and the version and variant digits are not examined.
bool uuidText(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The one comparison catches both a missing dash at a dash position and a stray dash anywhere
    // else.
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return true;
}

TEST_F(AccountTest, CreditPagesPassThroughAsReceived) {
  std::string token = signIn();
  const std::string exact = R"({"balance" : 12.50, "note":"\u4e2d"})";
  standin->script("GET", "/api/v1/credit/summary",
                  {{"body", R"({"code":0,"data":)" + exact + "}"}});
  Reply r = get("/api/credit/summary", token);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, exact);
  EXPECT_EQ(r.contentType, "application/json");

  struct Case {
    std::string query, remoteQuery;
  };
  // The cases cover a blank p, no query, an unlisted x with the names out of order, and a space
  // that arrives as %20 and leaves as +. The code member comes last although it sorts before p, so
  // it is added after the sorted part is built.
  for (const auto& c : std::vector<Case>{{"?p=%20&page_size=20", "page_size=20&code=canvas"},
                                         {"", "code=canvas"},
                                         {"?page_size=5&p=2&x=1", "p=2&page_size=5&code=canvas"},
                                         {"?p=1%202", "p=1+2&code=canvas"}}) {
    SCOPED_TRACE(c.query);
    // Each round needs an empty request log for the exact count of one below. The token from
    // before the reset must keep working.
    standin->reset();
    Reply u = get("/api/credit/usage" + c.query, token);
    EXPECT_EQ(u.status, 200) << u.body;
    auto seen = standin->requests("/api/v1/credit/usage");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["query"], c.remoteQuery);
  }
  Reply u = get("/api/credit/usage?page_size=2", token);
  EXPECT_EQ(u.json["items"].size(), 2u);
}

TEST_F(AccountTest, CreditFailuresAnswer502WithTheText) {
  std::string token = signIn();
  struct Case {
    Json script;
    std::string error;
  };
  // The three texts come from different places: the HTTP status when the body is no envelope, the
  // envelope's own msg, and a general text when that msg is empty.
  for (const auto& c : std::vector<Case>{
           {{{"status", 500}, {"body", "<html>down</html>"}}, "HOME 响应异常(HTTP 500)"},
           {{{"envelope", {{"code", 7}, {"msg", "积分服务维护中"}}}}, "积分服务维护中"},
           {{{"envelope", {{"code", 7}, {"msg", ""}}}}, "操作失败"},
       }) {
    standin->script("GET", "/api/v1/credit/summary", c.script);
    Reply r = get("/api/credit/summary", token);
    EXPECT_EQ(r.status, 502) << r.body;
    EXPECT_EQ(errorOf(r), c.error);
    // An ordinary failure must leave the session usable, in contrast to the 401 replies of the
    // next test.
    EXPECT_EQ(get("/api/auth/me", token).status, 200) << "a failure is not a refusal";
  }
}

TEST_F(AccountTest, ARemoteRefusalEndsTheSignIn) {
  struct Case {
    std::string name, method, remote, local;
    int status;
  };
  // The purchase answers 400 where the credit pages answer 502, but all three must end the
  // sign-in.
  for (const auto& c : std::vector<Case>{
           {"credits", "GET", "/api/v1/credit/summary", "/api/credit/summary", 502},
           {"usage", "GET", "/api/v1/credit/usage", "/api/credit/usage", 502},
           {"purchase", "POST", "/api/v1/storage/purchase", "/api/storage/purchase", 400},
       }) {
    SCOPED_TRACE(c.name);
    // The previous round ended the session, so each round needs a new token.
    std::string token = signIn();
    // The envelope's code 0 would mean success, so this checks that the HTTP status 401 alone
    // counts as a refusal.
    standin->script(c.method, c.remote, {{"status", 401}, {"envelope", {{"code", 0}}}});
    Reply r =
        c.method == "GET" ? get(c.local, token) : post(c.local, {{"plan_id", "plan-50g"}}, token);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(errorOf(r), "HOME 登录已失效,请重新登录");
    Reply next = get("/api/auth/me", token);
    EXPECT_EQ(next.status, 401);
    // This text differs from the one above: the first reply passes on the account service's
    // refusal, the second comes from loomhall's own session check.
    EXPECT_EQ(errorOf(next), "登录已失效,请重新登录");
    // The count is 1 in every round, although each signs in anew, so rows must not pile up either.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions"), "1")
        << "the row stays, without its account token";
  }
}

TEST_F(AccountTest, StorageViewCachesTheQuotaAndPurchasesDropIt) {
  std::string token = signIn();
  Reply v = get("/api/storage", token);
  ASSERT_EQ(v.status, 200) << v.body;
  // The service's quota equals the 10 GiB default here, so this figure alone proves nothing. The
  // usage, the plans and cloud_available show that the service's answer was used.
  EXPECT_EQ(v.json["quota_bytes"], 10 * kGiB);
  EXPECT_EQ(v.json["base_bytes"], 10 * kGiB);
  EXPECT_EQ(v.json["extra_bytes"], 0);
  EXPECT_EQ(v.json["used_bytes"], 123456789);
  EXPECT_EQ(
      v.json["usage_by_app"],
      (Json{{"canvas", 100000000}, {"clips", 3456789}, {"docs", 15000000}, {"slides", 5000000}}));
  EXPECT_EQ(v.json["cloud_available"], true);
  EXPECT_EQ(v.json["purchasable"], true);
  EXPECT_EQ(v.json["local_bytes"], 0);
  ASSERT_EQ(v.json["plans"].size(), 2u);
  EXPECT_EQ(v.json["plans"][0], (Json{{"id", "plan-50g"},
                                      {"label", "50 GB 扩容包"},
                                      {"bytes", 50 * kGiB},
                                      {"months", 12},
                                      {"credits", 99.0}}));
  EXPECT_EQ(get("/api/storage", token).status, 200);
  EXPECT_EQ(remoteCalls(kQuota), 1u) << "the second view within five minutes is cached";

  // The spaces around the key check that it is trimmed before it is sent as a header.
  Reply bought = post("/api/storage/purchase",
                      {{"plan_id", "plan-50g"}, {"idempotency_key", "  order-key-1 "}}, token);
  ASSERT_EQ(bought.status, 200) << bought.body;
  EXPECT_EQ(bought.contentType, "application/json");
  EXPECT_EQ(bought.json["plan_id"], "plan-50g");
  auto sent = standin->requests("/api/v1/storage/purchase");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["Idempotency-Key"], "order-key-1");
  // Whole-body equality also proves that the idempotency key travels only in the header.
  EXPECT_EQ(testkit::ParseBody(sent[0]["body"]), (Json{{"plan_id", "plan-50g"}}));

  v = get("/api/storage", token);
  // The quota count is cumulative over the test: 1 after two views, 2 after the purchase, 3 after
  // the refused one.
  EXPECT_EQ(remoteCalls(kQuota), 2u) << "a purchase drops the cached quota";
  EXPECT_EQ(v.json["extra_bytes"], 50 * kGiB);
  // The 10 GiB base and the bought 50 GiB add up to 60.
  EXPECT_EQ(v.json["quota_bytes"], 60 * kGiB);
  ASSERT_EQ(v.json["grants"].size(), 1u);

  // Without a key, a fresh one; a refused purchase answers 400 and still drops the cache.
  Reply refused = post("/api/storage/purchase", {{"plan_id", "plan-unknown"}}, token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(errorOf(refused), "扩容包不存在");
  sent = standin->requests("/api/v1/storage/purchase");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(uuidText(sent[1]["headers"]["Idempotency-Key"])) << sent[1]["headers"];
  get("/api/storage", token);
  EXPECT_EQ(remoteCalls(kQuota), 3u);

  // A blank plan_id and a missing one must get the same answer.
  for (const char* body : {R"({"plan_id":"  "})", R"({})"}) {
    Reply blank = call("POST", "/api/storage/purchase", token, body);
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(errorOf(blank), "请选择扩容包");
  }
  // The count is still 2, so neither blank request reached the service.
  EXPECT_EQ(standin->requests("/api/v1/storage/purchase").size(), 2u);
}

TEST_F(AccountTest, StorageViewFallsBackToTheDefaultQuota) {
  struct Case {
    std::string name;
    Json script;
    bool cloud, purchasable;
    int64_t quota;
  };
  // A positive quota is what makes a reply count: 42 bytes without plans is real but not
  // purchasable, while 0 bytes falls back to the default.
  for (const auto& c : std::vector<Case>{
           {"zero quota",
            {{"envelope", {{"code", 0}, {"data", {{"quota_bytes", 0}, {"used_bytes", 5}}}}}},
            false,
            false,
            10 * kGiB},
           {"no plans",
            {{"envelope", {{"code", 0}, {"data", {{"quota_bytes", 42}}}}}},
            true,
            false,
            42},
           {"not an envelope", {{"status", 502}, {"body", "<html>"}}, false, false, 10 * kGiB},
           {"refused", {{"status", 401}, {"body", "{}"}}, false, false, 10 * kGiB},
           {"undecodable data",
            {{"envelope", {{"code", 0}, {"data", {{"quota_bytes", "lots"}}}}}},
            false,
            false,
            10 * kGiB},
       }) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh loomhall: a fresh cache
    std::string token = signIn();
    standin->script("GET", kQuota, c.script);
    Reply v = get("/api/storage", token);
    ASSERT_EQ(v.status, 200) << v.body;
    EXPECT_EQ(v.json["cloud_available"], c.cloud);
    EXPECT_EQ(v.json["purchasable"], c.purchasable);
    EXPECT_EQ(v.json["quota_bytes"], c.quota);
    EXPECT_EQ(v.json["plans"], Json::array());
    EXPECT_EQ(v.json["grants"], Json::array());
    if (!c.cloud) {
      // In the zero-quota case the service sent used_bytes 5, so a 0 here shows that the rejected
      // reply was discarded whole, not merged with the default.
      EXPECT_EQ(v.json["used_bytes"], 0);
      EXPECT_EQ(v.json["usage_by_app"], nullptr);
    }
    // The quota lookup never signs the user out.
    EXPECT_EQ(get("/api/auth/me", token).status, 200);
  }
}

TEST_F(AccountTest, RequestLogShowsCodeEverywhereAndBearerOnlyWhereDue) {
  std::string token = signIn();
  ASSERT_EQ(post("/api/auth/login/sms", {{"phone", kPhone1}, {"code", kSMSCode}}).status, 200);
  ASSERT_EQ(post("/api/auth/sms/send", {{"phone", kPhone1}}).status, 200);
  token = signIn();
  get("/api/credit/summary", token);
  get("/api/credit/usage?p=1", token);
  get("/api/storage", token);
  post("/api/storage/purchase", {{"plan_id", "plan-50g"}}, token);
  const std::set<std::string> anonymous = {"/api/v1/auth/login/password", "/api/v1/auth/login/sms",
                                           "/api/v1/auth/sms/send"};
  Json all = standin->requests();
  // A lower bound keeps the loop below from passing on an empty or nearly empty log.
  ASSERT_GE(all.size(), 10u);
  std::set<std::string> paths;
  for (const auto& req : all) {
    std::string path = req["path"];
    paths.insert(path);
    SCOPED_TRACE(path);
    std::string query = req["query"];
    // The first form fits paths without other parameters, the second those with some, where code
    // must come last.
    EXPECT_TRUE(query == "code=canvas" || query.ends_with("&code=canvas")) << query;
    EXPECT_EQ(req["headers"]["Accept-Language"], "zh-CN");
    if (anonymous.count(path)) {
      EXPECT_FALSE(req["headers"].contains("Authorization"));
      // The fallback "-" stands for an absent member: the two sign-in calls must carry oem_code,
      // and the SMS send must not.
      EXPECT_EQ(testkit::ParseBody(req["body"]).value("oem_code", std::string("-")),
                path.ends_with("send") ? "-" : "canvas");
    } else {
      std::string auth = req["headers"].value("Authorization", std::string());
      EXPECT_TRUE(auth.starts_with("Bearer ")) << auth;
    }
  }
  // The loop above judges only the requests that occurred. This one makes sure that the listed
  // paths were really among them.
  for (const char* p :
       {"/api/v1/user/detail", kQuota, "/api/v1/credit/summary", "/api/v1/credit/usage",
        "/api/v1/storage/purchase", "/api/v1/auth/login/sms", "/api/v1/auth/sms/send"}) {
    EXPECT_TRUE(paths.count(p)) << p;
  }
}

TEST(QuotaCache, EntriesLiveFiveMinutesWhenRealOneMinuteWhenNot) {
  QuotaCache cache;
  // The cache takes the time as an argument, so the test moves along a made-up clock and never
  // sleeps.
  auto t0 = QuotaCache::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::seconds;
  StorageQuota q = defaultStorageQuota();
  q.quotaBytes = 77;
  cache.store("real", q, true, t0);
  // The empty token is stored like any other key, here as a failed lookup with the short life.
  cache.store("", defaultStorageQuota(), false, t0);
  struct Case {
    std::string token;
    seconds after;
    bool hit;
  };
  // Each pair straddles a limit by one second, which pins the expiry as exclusive: 299 hits and
  // 300 misses, 59 hits and 60 misses.
  for (const auto& c : std::vector<Case>{{"real", seconds(299), true},
                                         {"real", seconds(300), false},
                                         {"", seconds(59), true},
                                         {"", seconds(60), false},
                                         {"other", seconds(0), false}}) {
    auto hit = cache.lookup(c.token, t0 + c.after);
    EXPECT_EQ(hit.has_value(), c.hit) << c.token << " after " << c.after.count() << "s";
  }
  // Looking back at t0 still hits after the miss at 300 seconds, because an expired lookup leaves
  // the entry in the map.
  auto hit = cache.lookup("real", t0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.quotaBytes, 77);
  EXPECT_TRUE(hit->second);
  cache.drop("real");
  EXPECT_FALSE(cache.lookup("real", t0));
}

TEST(MaskDSN, HidesThePasswordWhole) {
  struct Case {
    std::string in, want;
  };
  // The hidden part runs from the first colon to the last @ before the host, so a password holding
  // an @ leaves no tail visible. The port's colon must not count when there is no password, a
  // plain file path stays as it is, and an empty password still gets the same six stars, so the
  // mask tells nothing about length.
  for (const auto& c : std::vector<Case>{{"u:p@tcp(h:3306)/d", "u:******@tcp(h:3306)/d"},
                                         {"u:p@ss@tcp(h:3306)/d", "u:******@tcp(h:3306)/d"},
                                         {"u@tcp(h:3306)/d", "u@tcp(h:3306)/d"},
                                         {"/path/canvas.db", "/path/canvas.db"},
                                         {"u:@h", "u:******@h"}}) {
    EXPECT_EQ(maskDSN(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace loomhall::api::testing
