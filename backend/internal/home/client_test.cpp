#include "home/client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "testkit/standin.h"

namespace loomhall::home {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDemoToken = "demo-token-10001";
constexpr const char* kProbe = "/api/v1/credit/summary";

class HomeClientTest : public ::testing::Test {
 protected:
  // release() hands the server to a plain static pointer, so TearDownTestSuite has to delete it.
  static void SetUpTestSuite() { standin = testkit::Standin::Start().release(); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a server that did not start is
    // never used through a null pointer.
    ASSERT_NE(standin, nullptr);
    standin->reset();
  }

  Client client(Options opts = {}) const {
    return Client(standin->base(), "canvas", std::move(opts));
  }
  // The one request of `path` that the stand-in saw since the reset.
  Json onlyRequest(const std::string& path) {
    Json all = standin->requests(path);
    // ASSERT macros cannot be used in a function that returns a value, so a wrong count is only
    // recorded here. The empty object below keeps all[0] from being read on an empty list.
    EXPECT_EQ(all.size(), 1u) << all.dump();
    return all.empty() ? Json::object() : all[0];
  }

  static testkit::Standin* standin;
};
testkit::Standin* HomeClientTest::standin = nullptr;

TEST_F(HomeClientTest, JudgesTheReplyByEnvelopeAndStatus) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string> data;  // success with this data text
    std::string error;                // else this error text
  };
  // The envelope decides, not the status: code 0 succeeds even with HTTP 500. The exception is
  // 401, which fails even with code 0. A whole-number code other than 0 yields the trimmed msg, or
  // a fixed text when that is blank; a body that is not such an envelope yields the text with the
  // status in it.
  const std::vector<Case> cases = {
      {"data as it came", 200, R"({"code":0,"msg":"","data": {"b" : 1.50, "s":"\u4e2d"} })",
       R"({"b" : 1.50, "s":"\u4e2d"})", ""},
      {"500 with code 0 succeeds", 500, R"({"code":0,"data":{"token":"t"}})", R"({"token":"t"})",
       ""},
      {"missing data is empty", 200, R"({"code":0})", "", ""},
      {"null data", 200, R"({"code":0,"data":null})", "null", ""},
      {"blank msg", 200, R"({"code":3,"msg":"   ","data":null})", std::nullopt, "操作失败"},
      {"msg trimmed", 200, R"({"code":3,"msg":"  空间不足 "})", std::nullopt, "空间不足"},
      {"html page", 502, "<html>bad gateway</html>", std::nullopt, "HOME 响应异常(HTTP 502)"},
      {"empty body", 200, "", std::nullopt, "HOME 响应异常(HTTP 200)"},
      {"code as text", 200, R"({"code":"0","data":{}})", std::nullopt, "HOME 响应异常(HTTP 200)"},
      {"fractional code", 200, R"({"code":0.5})", std::nullopt, "HOME 响应异常(HTTP 200)"},
      {"array", 200, R"([1,2])", std::nullopt, "HOME 响应异常(HTTP 200)"},
      {"text after the object", 200, R"({"code":0} x)", std::nullopt, "HOME 响应异常(HTTP 200)"},
      {"401 with a valid envelope", 401, R"({"code":0,"data":{}})", std::nullopt,
       "HOME 登录已失效,请重新登录"},
  };
  Client c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    standin->script("GET", kProbe, {{"status", tc.status}, {"body", tc.body}});
    auto r = c.CallJSON(Ctx(), "GET", kProbe, std::nullopt, kDemoToken);
    // An expected empty string still counts as set, so the case without a data member is checked
    // as a success.
    if (tc.data) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *tc.data);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message, tc.error);
      EXPECT_EQ(IsUnauthorized(r.error()), tc.status == 401);
    }
  }
}

TEST_F(HomeClientTest, CutsAReplyAtFourMebibytes) {
  // The 5 MiB filler puts the closing quote and brace past the 4 MiB cap. The cut text is no
  // longer valid JSON, so the failure shows up as a bad reply with HTTP 200, not as a size error.
  std::string big = R"({"code":0,"data":")" + std::string(5u << 20, 'x') + R"("})";
  standin->script("GET", kProbe, {{"body", big}});
  auto r = client().CallJSON(Ctx(), "GET", kProbe, std::nullopt, kDemoToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "HOME 响应异常(HTTP 200)");

  // Just under the cap is read whole.
  std::string fits = R"({"code":0,"data":")" + std::string(kMaxReplyBytes - 40, 'y') + R"("})";
  // The JSON around the filler takes 20 bytes, so the whole body ends 20 bytes under the cap.
  standin->script("GET", kProbe, {{"body", fits}});
  r = client().CallJSON(Ctx(), "GET", kProbe, std::nullopt, kDemoToken);
  ASSERT_TRUE(r) << r.error().message;
  // The 2 extra bytes are the quotes, since data is returned as JSON text and not as the decoded
  // string.
  EXPECT_EQ(r->size(), kMaxReplyBytes - 40 + 2);
}

TEST_F(HomeClientTest, SendsItsHeadersAndTheAppCode) {
  Client c = client();
  auto r = c.CallJSONWithHeaders(Ctx(), "POST", "/api/v1/storage/purchase?x=1",
                                 Json{{"plan_id", "plan-50g"}}, kDemoToken,
                                 {{"idempotency-key", "key-1"}, {"accept-language", "en"}});
  ASSERT_TRUE(r) << r.error().message;
  // Requests are looked up by path alone; the query is a separate field of the record.
  Json req = onlyRequest("/api/v1/storage/purchase");
  EXPECT_EQ(req["query"], "x=1&code=canvas");
  EXPECT_EQ(req["body"], R"({"plan_id":"plan-50g"})");
  EXPECT_EQ(req["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(req["headers"]["Authorization"], std::string("Bearer ") + kDemoToken);
  // Given in lower case above and read back under the canonical name.
  EXPECT_EQ(req["headers"]["Idempotency-Key"], "key-1");
  EXPECT_EQ(req["headers"]["Accept-Language"], "en") << "an extra header replaces the default";

  standin->reset();
  // This call is expected to fail for lack of a token; what matters is the request. An empty token
  // must leave out Authorization, and no body must leave out Content-Type.
  ASSERT_FALSE(c.CallJSON(Ctx(), "GET", "/api/v1/user/detail", std::nullopt, ""));
  req = onlyRequest("/api/v1/user/detail");
  EXPECT_EQ(req["query"], "code=canvas");
  EXPECT_FALSE(req["headers"].contains("Authorization"));
  EXPECT_FALSE(req["headers"].contains("Content-Type"));
  EXPECT_EQ(req["headers"]["Accept-Language"], "zh-CN");
}

TEST_F(HomeClientTest, SignInCallsCarryTheAppCodeTwice) {
  Client c = client();
  auto token = c.LoginPassword(Ctx(), "13800000001", "demo-pass-1");
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_TRUE(token->starts_with("acct-"));
  Json req = onlyRequest("/api/v1/auth/login/password");
  EXPECT_EQ(req["query"], "code=canvas");
  // The app code travels as `code` in the query and again as `oem_code` in the body.
  EXPECT_EQ(testkit::ParseBody(req["body"]),
            (Json{{"phone", "13800000001"}, {"password", "demo-pass-1"}, {"oem_code", "canvas"}}));
  EXPECT_FALSE(req["headers"].contains("Authorization"));

  token = c.LoginSMS(Ctx(), "13800000002", "246810");
  ASSERT_TRUE(token) << token.error().message;
  req = onlyRequest("/api/v1/auth/login/sms");
  // Here the body's `code` is the SMS code, while the query parameter of the same name holds the
  // app code.
  EXPECT_EQ(testkit::ParseBody(req["body"]),
            (Json{{"phone", "13800000002"}, {"code", "246810"}, {"oem_code", "canvas"}}));

  ASSERT_TRUE(c.SendSMS(Ctx(), "13800000001"));
  EXPECT_EQ(testkit::ParseBody(onlyRequest("/api/v1/auth/sms/send")["body"]),
            (Json{{"phone", "13800000001"}}));

  auto wrong = c.LoginPassword(Ctx(), "13800000001", "nope");
  ASSERT_FALSE(wrong);
  // A wrong password comes back as the same Unauthorized code as a refused token, so callers
  // cannot tell the two apart by IsUnauthorized.
  EXPECT_TRUE(IsUnauthorized(wrong.error()));
  auto unknown = c.SendSMS(Ctx(), "13899999999");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "手机号未注册");
}

TEST_F(HomeClientTest, ReadsTokensUsersAndTheCatalog) {
  Client c = client();
  // A token reply judged by its envelope alone, whatever the status.
  standin->script("GET", "/api/v1/auth/refresh",
                  {{"status", 500}, {"envelope", {{"code", 0}, {"data", {{"token", " t-new "}}}}}});
  auto t = c.Refresh(Ctx(), kDemoToken);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, " t-new ") << "kept as received";

  // A blank token, no token, null data and a token that is a number all end in the same message.
  // Blankness is tested on the trimmed text, although a good token is returned untrimmed.
  for (const Json& data :
       {Json{{"token", "  "}}, Json::object(), Json(nullptr), Json{{"token", 5}}}) {
    standin->script("POST", "/api/v1/auth/login/password",
                    {{"envelope", {{"code", 0}, {"data", data}}}});
    auto r = c.LoginPassword(Ctx(), "13800000001", "demo-pass-1");
    ASSERT_FALSE(r) << data.dump();
    EXPECT_EQ(r.error().message, "HOME 登录响应异常(缺少 token)");
  }

  auto u = c.UserDetail(Ctx(), kDemoToken);
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->id, 10001);
  EXPECT_EQ(u->name, "演示用户");
  EXPECT_EQ(u->phone, "13800000001");
  // An id of 0, no user at all, an id sent as text and a name sent as a number each refuse the
  // whole record; no partly filled User is returned.
  for (const Json& data :
       {Json{{"user", {{"id", 0}, {"name", "x"}}}}, Json::object(), Json{{"user", {{"id", "7"}}}},
        Json{{"user", {{"id", 7}, {"name", 3}}}}}) {
    standin->script("GET", "/api/v1/user/detail", {{"envelope", {{"code", 0}, {"data", data}}}});
    auto r = c.UserDetail(Ctx(), kDemoToken);
    ASSERT_FALSE(r) << data.dump();
    EXPECT_EQ(r.error().message, "HOME 用户信息响应异常");
  }

  const std::string catalog = "/api/v1/model-gateway/catalog";
  // The first two entries have blank ids and are dropped, so one model of three remains.
  Json models3 = Json::array({Json{{"id", ""}}, Json{{"id", "  "}},
                              Json{{"id", " m1 "}, {"label", " 模型一 "}, {"tiers", {"pro"}}}});
  Json reply = {{"code", 0}, {"data", {{"models", models3}}}};
  standin->script("GET", catalog, {{"envelope", reply}});
  auto models = c.Catalog(Ctx(), kDemoToken);
  ASSERT_TRUE(models) << models.error().message;
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ((*models)[0].id, "m1");
  EXPECT_EQ((*models)[0].DisplayName(), "模型一");
  // The id is trimmed while decoding, but the label keeps its blanks; DisplayName trims it on the
  // way out. Members that were not sent are left out again.
  EXPECT_EQ((*models)[0].toJSON(), (Json{{"id", "m1"}, {"label", " 模型一 "}, {"tiers", {"pro"}}}));

  struct Case {
    std::string body;
    bool ok;
  };
  // Null data or an object without models means an empty catalog, but a reply without data is an
  // error. An id of the wrong type fails the whole list, whereas a blank id above cost just its
  // own entry.
  for (const auto& tc : std::vector<Case>{{R"({"code":0,"data":null})", true},
                                          {R"({"code":0,"data":{}})", true},
                                          {R"({"code":0})", false},
                                          {R"({"code":0,"data":{"models":{}}})", false},
                                          {R"({"code":0,"data":{"models":[{"id":1}]}})", false}}) {
    standin->script("GET", catalog, {{"body", tc.body}});
    auto r = c.Catalog(Ctx(), kDemoToken);
    ASSERT_EQ(r.has_value(), tc.ok) << tc.body;
    if (tc.ok) {
      EXPECT_TRUE(r->empty());
    } else {
      EXPECT_EQ(r.error().message, "HOME 模型目录响应异常");
    }
  }
}

TEST_F(HomeClientTest, TransportFailuresAndTimeLimits) {
  standin->script("GET", kProbe, {{"delay_ms", 3000}});
  auto r =
      client(Options{.timeout = 300ms}).CallJSON(Ctx(), "GET", kProbe, std::nullopt, kDemoToken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("连接 HOME 失败: ")) << r.error().message;
  EXPECT_EQ(r.error().code, Code::DeadlineExceeded);
  // The error text names the request, and the account token must not end up in it.
  EXPECT_EQ(r.error().message.find(kDemoToken), std::string::npos);

  standin->script("GET", kProbe, {{"delay_ms", 3000}});
  // The same 300 ms limit, this time from the context; the client itself keeps its default of 20
  // seconds.
  r = client().CallJSON(Ctx().withTimeout(300ms), "GET", kProbe, std::nullopt, kDemoToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("连接 HOME 失败: ", 0), 0u) << r.error().message;

  r = Client("http://127.0.0.1:1", "canvas")
          .CallJSON(Ctx(), "GET", kProbe, std::nullopt, kDemoToken);
  ASSERT_FALSE(r);
  // rfind with position 0 is a prefix test. The closing quote right after the path shows that the
  // app code query is not part of the quoted URL.
  EXPECT_EQ(r.error().message.rfind(
                "连接 HOME 失败: GET \"http://127.0.0.1:1/api/v1/credit/summary\"", 0),
            0u)
      << r.error().message;

  r = Client("", "canvas").CallJSON(Ctx(), "GET", kProbe, std::nullopt, kDemoToken);
  ASSERT_FALSE(r);
  // Without a base URL the message stands alone, with no connection prefix.
  EXPECT_EQ(r.error().message, "未配置 HOME 地址");
}

TEST_F(HomeClientTest, ReportsOnlyARefusedTokenThatIsNotEmpty) {
  std::vector<std::string> refused;
  std::mutex mu;
  // The callback captures `refused` and `mu` by reference, so both are declared before the client
  // and outlive it.
  Client c = client(Options{.onRefused = [&](const std::string& t) {
    std::lock_guard lock(mu);
    refused.push_back(t);
  }});
  // The status alone makes this a refusal; the body has no code to judge.
  standin->script("GET", kProbe, {{"status", 401}, {"body", "{}"}});
  auto r = c.CallJSON(Ctx(), "GET", kProbe, std::nullopt, "acct-x");
  ASSERT_FALSE(r);
  c.CheckAuth("", r.error());
  c.CheckAuth("acct-x", Error(Code::Unavailable, "HOME 响应异常(HTTP 500)"));
  // Nothing is reported yet: CallJSON does not call the callback itself, an empty token is
  // ignored, and the other error has a different code.
  EXPECT_TRUE(refused.empty());
  // Wrap changes the message but keeps the code, so the refusal is still recognised.
  c.CheckAuth("acct-x", Wrap("列出云端文件失败", r.error()));
  EXPECT_EQ(refused, std::vector<std::string>{"acct-x"});
}

TEST(HomeClient, NormalisesBaseAndAppCode) {
  Client c("http://127.0.0.1:9///", " canvas \t");
  EXPECT_EQ(c.BaseURL(), "http://127.0.0.1:9");
  EXPECT_EQ(c.AppCode(), "canvas");
  EXPECT_EQ(c.GatewayBaseURL(), "http://127.0.0.1:9/api/v1/model-gateway/v1");
}

TEST(HomeClient, WithAppCode) {
  struct Case {
    std::string url, code, want;
  };
  // A bare "?" gets no extra "&", and the parameter goes before a fragment. An existing `code`
  // counts even when empty or written as c%6Fde, because names are compared decoded. The app code
  // is trimmed and then query-encoded, so " a b " becomes a+b.
  for (const auto& tc : std::vector<Case>{
           {"http://h/p", "canvas", "http://h/p?code=canvas"},
           {"http://h/p?kind=x", "canvas", "http://h/p?kind=x&code=canvas"},
           {"http://h/p?", "canvas", "http://h/p?code=canvas"},
           {"http://h/p?code=", "canvas", "http://h/p?code="},
           {"http://h/p?a=1&code=other", "canvas", "http://h/p?a=1&code=other"},
           {"http://h/p?c%6Fde=1", "canvas", "http://h/p?c%6Fde=1"},
           {"http://h/p?kind=x#frag", "canvas", "http://h/p?kind=x&code=canvas#frag"},
           {"http://h/p", "  ", "http://h/p"},
           {"http://h/p", " a b ", "http://h/p?code=a+b"},
           {"http://h/p", "a&b=c", "http://h/p?code=a%26b%3Dc"},
           {"http://h:bad/p", "canvas", "http://h:bad/p"},
       }) {
    EXPECT_EQ(WithAppCode(tc.url, tc.code), tc.want) << tc.url << " / " << tc.code;
  }
}

TEST(HomeClient, SafeURL) {
  const std::string example = "https://home.example.org";
  const std::string bad = "HOME 地址需形如 " + example;
  struct Case {
    std::string in, want;
  };
  // An empty `want` marks a refusal. The scheme is matched without regard to case but kept as
  // typed, and a path inside the base survives without its trailing slash.
  for (const auto& tc :
       std::vector<Case>{{"  https://home.example.com/ ", "https://home.example.com"},
                         {"HTTP://127.0.0.1:8080//", "HTTP://127.0.0.1:8080"},
                         {"https://h.example/base/", "https://h.example/base"},
                         {"ftp://h.example", ""},
                         {"https://", ""},
                         {"https:///path", ""},
                         {"home.example.com", ""},
                         {"", ""},
                         {"http://a b.example", ""}}) {
    auto r = SafeURL(tc.in, example);
    if (tc.want.empty()) {
      ASSERT_FALSE(r) << tc.in << " -> " << *r;
      EXPECT_EQ(r.error().message, bad);
    } else {
      ASSERT_TRUE(r) << tc.in;
      EXPECT_EQ(*r, tc.want);
    }
  }
}

TEST(HomeClient, RawMemberAndHeaderNames) {
  // The bracket inside the string must not end the array, and the blanks around the value are not
  // part of the result.
  EXPECT_EQ(RawMember(R"({"a":1,"data" : [1, {"x":"]"}] })", "data"), R"([1, {"x":"]"}])");
  EXPECT_EQ(RawMember(R"({"data":1,"data":"two"})", "data"), R"("two")");
  EXPECT_EQ(RawMember(R"({"d\u0061ta":true})", "data"), "true");
  EXPECT_EQ(RawMember(R"({"nested":{"data":1}})", "data"), std::nullopt);
  EXPECT_EQ(RawMember(R"({"s":"\"data\":2"})", "data"), std::nullopt);
  EXPECT_EQ(CanonicalHeaderKey("idempotency-key"), "Idempotency-Key");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-TYPE"), "Content-Type");
  // A space is not a token byte, so the name is returned unchanged.
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
}

}  // namespace
}  // namespace loomhall::home
