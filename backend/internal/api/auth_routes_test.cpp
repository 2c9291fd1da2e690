#include <cstdlib>

#include "api/account_fixture_test.h"
#include "base/fs.h"
#include "config/config.h"

namespace loomhall::api::testing {
namespace {

// The text requireAuth gives for a replaced or emptied session, and me for a refused refresh.
constexpr const char* kGone = "登录已失效,请重新登录";

// Upper-case digits fail too, which pins the form newSessionToken produces: 32 bytes as 64
// characters.
bool hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

using AuthTest = AccountTest;

// Runs the three sign-ins one after another on the same service without signing out between them,
// so each one also has to replace the session before it.
TEST_F(AuthTest, EverySignInGivesASessionWhoseBearerWorks) {
  struct Case {
    std::string name, path;
    Json body;
    Json user;
  };
  const Json user1 = {{"id", "10001"}, {"name", "演示用户"}, {"phone", kPhone1}};
  // The second account has no name: the phone stands in.
  const Json user2 = {{"id", "10002"}, {"name", kPhone2}, {"phone", kPhone2}};
  // The padded phone, code, token and account check that the handlers trim them. The password
  // carries no padding, as it is passed on untrimmed.
  const std::vector<Case> cases = {
      {"password",
       "/api/auth/login/password",
       {{"phone", std::string(" ") + kPhone1 + " "}, {"password", kPassword1}},
       user1},
      {"sms",
       "/api/auth/login/sms",
       {{"phone", kPhone2}, {"code", std::string(" ") + kSMSCode + " "}},
       user2},
      {"token",
       "/api/auth/login/token",
       {{"token", " demo-token-10001 "}, {"account", " 10001 "}},
       user1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string token = r.json["token"];
    EXPECT_TRUE(hex64(token)) << token;
    // The whole object is compared, so an extra member, such as a leaked account token, would fail
    // as well.
    EXPECT_EQ(r.json["user"], c.user);
    Reply me = get("/api/auth/me", token);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json, (Json{{"user", c.user}}));
    // Stays at 1 in each round, although up to three sign-ins have happened by then.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions"), "1");
  }
}

// The same account signs in twice, so the test shows that replacement does not depend on a change
// of user.
TEST_F(AuthTest, ASecondSignInReplacesTheFirstAndLogoutEndsIt) {
  std::string first = signIn();
  std::string second = signIn();
  ASSERT_NE(first, second);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions"), "1");
  // The first token was valid a moment ago; it fails because its row was replaced, not because of
  // its form.
  Reply old = get("/api/auth/me", first);
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(errorOf(old), kGone);
  EXPECT_EQ(get("/api/auth/me", second).status, 200);
  // The database holds neither token in clear.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions WHERE token = '" + second + "'"), "0");

  Reply out = call("POST", "/api/auth/logout", second);
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.body, "");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions"), "0");
  // The token is refused at once after sign-out, so no copy of the session outlives its row.
  EXPECT_EQ(get("/api/auth/me", second).status, 401);
}

// Each row must fail with its own status and text, and none may disturb the session made at the
// start. A row that wrongly got as far as ReplaceSession would break the two checks at the end.
TEST_F(AuthTest, BadInputGetsItsTextAndKeepsTheSession) {
  std::string session = signIn();
  standin->reset();
  struct Case {
    std::string name, path, body;
    int status;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  const std::string pw = "/api/auth/login/password", sms = "/api/auth/login/sms",
                    tok = "/api/auth/login/token", send = "/api/auth/sms/send";
  const std::string badPhone = "请输入正确的 11 位手机号";
  // The phone rows sit on both sides of the limit, with 10 and 12 digits. The full-width row has
  // 11 characters but 29 bytes: nine digits of three bytes and two of one. The blank password gets
  // 401, not 400, which shows that it reached the remote check.
  const std::vector<Case> cases = {
      {"ten digits", pw, R"({"phone":"1380000000","password":"x"})", 400, badPhone},
      {"twelve digits", pw, R"({"phone":"138000000011","password":"x"})", 400, badPhone},
      {"first digit 2", pw, R"({"phone":"23800000001","password":"x"})", 400, badPhone},
      {"full-width digits", pw, R"({"phone":"１３８００００００01","password":"x"})", 400,
       badPhone},
      {"no phone", pw, R"({"password":"x"})", 400, badPhone},
      {"empty password", pw, R"({"phone":"13800000001","password":""})", 400, "请输入密码"},
      {"wrong password", pw, R"({"phone":"13800000001","password":"wrong"})", 401,
       "账号或密码错误"},
      {"blank password is sent", pw, R"({"phone":"13800000001","password":" "})", 401,
       "账号或密码错误"},
      {"sms bad phone", sms, R"({"phone":"1380000000a","code":"1"})", 400, badPhone},
      {"sms blank code", sms, R"({"phone":"13800000001","code":"  "})", 400, "请输入验证码"},
      {"sms wrong code", sms, R"({"phone":"13800000001","code":"000000"})", 401, "账号或密码错误"},
      {"token blank", tok, R"({"token":"  ","account":"10001"})", 400, "缺少登录凭据或账号"},
      {"account blank", tok, R"({"token":"demo-token-10001"})", 400, "缺少登录凭据或账号"},
      {"account with a leading zero", tok, R"({"token":"demo-token-10001","account":"010001"})",
       403, "登录凭据和账号对不上"},
      {"other account", tok, R"({"token":"demo-token-10001","account":"10002"})", 403,
       "登录凭据和账号对不上"},
      {"unknown token", tok, R"({"token":"nope","account":"10001"})", 401, "登录凭据已失效"},
      {"send bad phone", send, R"({"phone":"12345"})", 400, badPhone},
      {"send unknown phone", send, R"({"phone":"13899999999"})", 400, "手机号未注册"},
      {"not JSON", pw, "{phone", 400, "请求体不是合法的 JSON: "},
      {"empty body", sms, "", 400, "请求体不是合法的 JSON: "},
      {"phone as a number", pw, R"({"phone":13800000001,"password":"x"})", 400,
       "请求体不是合法的 JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty third argument means no bearer token: sign-in must work, and fail properly,
    // without one.
    Reply r = call("POST", c.path, "", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // A text that ends with ": " is followed by details of the parse error, so only its fixed
    // start is compared.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(errorOf(r).starts_with(c.error)) << r.body;
    } else {
      EXPECT_EQ(errorOf(r), c.error);
    }
  }
  // The blank password went out as it was.
  bool sawBlank = false;
  for (const auto& req : standin->requests("/api/v1/auth/login/password")) {
    if (testkit::ParseBody(req["body"])["password"] == " ") sawBlank = true;
  }
  EXPECT_TRUE(sawBlank);
  EXPECT_EQ(get("/api/auth/me", session).status, 200);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions"), "1");
}

// Breaks the remote side at each stage of signing in. Failures of the sign-in call give 400, those
// of the user lookup after it give 502 or 401, and in all cases the earlier session must go on
// working.
TEST_F(AuthTest, RemoteFailuresDuringSignInLeaveTheSession) {
  std::string session = signIn();
  struct Case {
    std::string name, method, path;
    Json script;
    std::string signInPath;
    Json body;
    int status;
    std::string error;
  };
  const Json pwBody = {{"phone", kPhone1}, {"password", kPassword1}};
  // Each row names the remote call to spoil, the scripted answer, and the local request that
  // triggers it. The padded message in the second row must come back trimmed. The last row has the
  // remote side answer 401, which still becomes 400 when sending an SMS.
  const std::vector<Case> cases = {
      {"sign-in answers an HTML page",
       "POST",
       "/api/v1/auth/login/password",
       {{"status", 502}, {"body", "<html>bad gateway</html>"}},
       "/api/auth/login/password",
       pwBody,
       400,
       "HOME 响应异常(HTTP 502)"},
      {"sign-in refused in the envelope",
       "POST",
       "/api/v1/auth/login/password",
       {{"envelope", {{"code", 1002}, {"msg", " 账号已冻结 "}}}},
       "/api/auth/login/password",
       pwBody,
       400,
       "账号已冻结"},
      {"sign-in token missing",
       "POST",
       "/api/v1/auth/login/password",
       {{"envelope", {{"code", 0}, {"data", {{"token", ""}}}}}},
       "/api/auth/login/password",
       pwBody,
       400,
       "HOME 登录响应异常(缺少 token)"},
      {"user detail fails with 500",
       "GET",
       "/api/v1/user/detail",
       {{"status", 500}, {"body", "oops"}},
       "/api/auth/login/password",
       pwBody,
       502,
       "HOME 响应异常(HTTP 500)"},
      {"user detail refuses",
       "GET",
       "/api/v1/user/detail",
       {{"status", 401}, {"body", "{}"}},
       "/api/auth/login/token",
       {{"token", "demo-token-10002"}, {"account", "10002"}},
       401,
       "登录凭据已失效"},
      {"SMS send refused",
       "POST",
       "/api/v1/auth/sms/send",
       {{"status", 401}, {"body", "{}"}},
       "/api/auth/sms/send",
       {{"phone", kPhone1}},
       400,
       "HOME 登录已失效,请重新登录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A scripted answer serves one request. The user lookup rows depend on this: their password
    // sign-in has to succeed again after the rows that spoiled it.
    standin->script(c.method, c.path, c.script);
    Reply r = post(c.signInPath, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(errorOf(r), c.error);
    // Checked inside the loop, so a lost session is reported under the row that lost it.
    EXPECT_EQ(get("/api/auth/me", session).status, 200);
  }
  // The same request that was refused in the last row now passes, so the failure left nothing
  // behind.
  Reply sent = post("/api/auth/sms/send", {{"phone", kPhone1}});
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.json, (Json{{"ok", true}}));
}

// Separates a remote service that cannot be reached from one that answers badly, and shows which
// routes still work without it.
TEST_F(AuthTest, AnUnreachableServiceIsAConnectionFailure) {
  // A service of its own, stopped once the session exists.
  auto own = testkit::Standin::Start();
  ASSERT_NE(own, nullptr);
  auto local = testkit::Service::Start({.args = {"--home-url", own->base()}});
  ASSERT_NE(local, nullptr);
  auto c = local->client();
  auto r = c->Post("/api/auth/login/password",
                   DumpJSON({{"phone", kPhone1}, {"password", kPassword1}}), "application/json");
  ASSERT_TRUE(r && r->status == 200);
  std::string token = testkit::ParseBody(r->body)["token"];
  own.reset();

  httplib::Headers bearer{{"Authorization", "Bearer " + token}};
  // The very request that succeeded before, so the lost connection is the only difference.
  r = c->Post("/api/auth/login/password", DumpJSON({{"phone", kPhone1}, {"password", kPassword1}}),
              "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(
      testkit::ParseBody(r->body)["error"].get<std::string>().starts_with("连接 HOME 失败: "));
  r = c->Get("/api/credit/summary", bearer);
  ASSERT_TRUE(r);
  // The same connection failure is 502 on this route but 400 for sign-in, where loginError passes
  // on everything except a refusal as 400.
  EXPECT_EQ(r->status, 502);
  std::string err = testkit::ParseBody(r->body)["error"];
  EXPECT_TRUE(err.starts_with("连接 HOME 失败: ")) << err;
  EXPECT_EQ(err.find("code=canvas"), std::string::npos) << "no query in error texts";
  // Within a day of the sign-in, `me` needs no remote call.
  r = c->Get("/api/auth/me", bearer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c->Get("/api/storage", bearer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json view = testkit::ParseBody(r->body);
  // Storage still answers with 200 and reports the cloud part as unavailable. The quota is 10 <<
  // 30, or 10737418240 bytes.
  EXPECT_EQ(view["cloud_available"], false);
  EXPECT_EQ(view["quota_bytes"], int64_t{10} << 30);
  EXPECT_EQ(view["local_bytes"], 0);
}

// Takes one session through the outcomes of me in turn: too young to refresh, refreshed, refresh
// failed, refresh refused. The order matters, because each stage starts from the row the previous
// one left.
TEST_F(AuthTest, MeRefreshesADayOldAccountToken) {
  std::string token = signIn();
  ASSERT_EQ(get("/api/auth/me", token).status, 200);
  // The session was just made, so its age is below the limit and no remote call may happen.
  EXPECT_EQ(remoteCalls("/api/v1/auth/refresh"), 0u);

  // Any date far enough back would do; the year 2000 is also easy to recognise in the checks
  // below.
  const std::string aged = "UPDATE sessions SET updated_at = '2000-01-01 00:00:00+00:00'";
  sql(aged);
  // The row was changed behind the service's back, so it is started again to work from the edited
  // row.
  restart();
  std::string before = sql("SELECT home_token FROM sessions");
  ASSERT_EQ(get("/api/auth/me", token).status, 200);
  EXPECT_EQ(remoteCalls("/api/v1/auth/refresh"), 1u);
  EXPECT_NE(sql("SELECT home_token FROM sessions"), before);
  // A successful refresh must move updated_at as well. If only the token changed, each later me
  // would refresh again.
  EXPECT_NE(sql("SELECT updated_at FROM sessions").substr(0, 4), "2000");
  ASSERT_EQ(get("/api/auth/me", token).status, 200);
  EXPECT_EQ(remoteCalls("/api/v1/auth/refresh"), 1u) << "the next refresh is a day away";

  // A failing refresh changes nothing and is tried again next time.
  sql(aged);
  restart();
  before = sql("SELECT home_token FROM sessions");
  standin->script("GET", "/api/v1/auth/refresh", {{"status", 503}, {"body", "busy"}});
  ASSERT_EQ(get("/api/auth/me", token).status, 200);
  EXPECT_EQ(sql("SELECT home_token FROM sessions"), before);
  // The old date staying in place is what makes the next me try again, and the refused refresh
  // below relies on it.
  EXPECT_EQ(sql("SELECT updated_at FROM sessions").substr(0, 4), "2000");

  // A refused refresh keeps the row with an empty account token.
  standin->script("GET", "/api/v1/auth/refresh", {{"status", 401}, {"body", "{}"}});
  Reply r = get("/api/auth/me", token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(errorOf(r), kGone);
  // The row count shows that the session was emptied, not deleted.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions WHERE home_token = ''"), "1");
  // A different route is refused as well, because requireAuth rejects the empty account token
  // before the handler runs.
  EXPECT_EQ(get("/api/settings", token).status, 401);
}

TEST_F(AuthTest, BridgeTokenIsTheSessionToken) {
  std::string token = signIn();
  // Taken before the request, so the expiry should be 3600 s after this moment or slightly later.
  // The 5 s on either side allow for rounding and a slow run.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  Reply r = post("/api/apps/quillfen-coding/bridge-token", Json::object(), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["token"], token);
  int64_t expires = r.json["expires_at"];
  EXPECT_GE(expires, now + 3600 - 5);
  EXPECT_LE(expires, now + 3600 + 5);
}

// Adds access to the service's config.json, so tests can compare the file itself and not only what
// GET reports.
class SettingsTest : public AccountTest {
 protected:
  fs::path configFile() const { return svc->dataDir() / "config.json"; }
  std::string configText() const {
    auto t = ReadWholeFile(configFile());
    // A missing or unreadable file gives a marker text, so a comparison fails with something
    // readable.
    return t ? *t : "<missing>";
  }
  // Takes raw text, not Json, so that a body which is not JSON can be sent too.
  Reply put(const std::string& token, const std::string& body) {
    return call("PUT", "/api/settings", token, body);
  }
};

// Follows one DSN through saving, the file, the masked view and back again, and ends with the
// switch to sqlite.
TEST_F(SettingsTest, RoundTripsWithoutTheDSNPasswordInClear) {
  std::string token = signIn();
  Reply r = get("/api/settings", token);
  ASSERT_EQ(r.status, 200) << r.body;
  // Nothing has been saved yet, so the stored and active values agree.
  EXPECT_EQ(r.json, (Json{{"home_url", standin->base()},
                          {"db_driver", "sqlite"},
                          {"db_dsn", ""},
                          {"data_dir", svc->dataDir().string()},
                          {"active_home_url", standin->base()},
                          {"active_db_driver", "sqlite"}}));

  // The "@" inside the password checks that it ends at the last "@" of the DSN, not at the first.
  const std::string password = "s3cr@t-pass";
  const std::string dsn = "canvas:" + password + "@tcp(127.0.0.1:3306)/canvas?parseTime=true";
  r = put(token, DumpJSON({{"home_url", " https://home.example.test/ "},
                           {"db_driver", " MariaDB "},
                           {"db_dsn", dsn}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (Json{{"ok", true}, {"restart_required", true}}));
  std::string stored = configText();
  EXPECT_EQ(stored.find(password), std::string::npos) << stored;
  // Looks for the part before the inner "@" too, which the search for the whole password would
  // miss if only the rest were protected.
  EXPECT_EQ(stored.find("s3cr"), std::string::npos) << stored;
  auto file = config::ReadFile(svc->dataDir().string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->homeURL, "https://home.example.test");
  EXPECT_EQ(file->db.driver, "mysql");
  // Only the password may change in the file; the user, address and options stay readable around
  // it.
  EXPECT_TRUE(file->db.dsn.starts_with("canvas:")) << file->db.dsn;
  EXPECT_TRUE(file->db.dsn.ends_with("@tcp(127.0.0.1:3306)/canvas?parseTime=true")) << file->db.dsn;
  {
    // The protection opens again with loomhall's own key (its HOME is inside the data folder).
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied because changing the environment can invalidate the pointer from getenv. Later xdg
    // itself serves only to tell whether the variable was set.
    std::string oldXdg = xdg ? xdg : "";
    ::setenv("HOME", (svc->dataDir() / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    auto plain = config::UnprotectDSN(file->db.dsn);
    ::setenv("HOME", oldHome.c_str(), 1);
    if (xdg) ::setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
    // Checked after the environment is restored: a failed ASSERT leaves the test at once and would
    // otherwise pass the changed HOME on to later tests.
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, dsn);
  }

  r = get("/api/settings", token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["home_url"], "https://home.example.test");
  // The saved address differs from the active one, as the running service keeps its start values
  // until a restart.
  EXPECT_EQ(r.json["active_home_url"], standin->base());
  EXPECT_EQ(r.json["db_driver"], "mysql");
  EXPECT_EQ(r.json["active_db_driver"], "sqlite");
  EXPECT_EQ(r.json["db_dsn"], "canvas:******@tcp(127.0.0.1:3306)/canvas?parseTime=true");

  // The masked form that GET shows keeps the stored DSN; so does an empty object.
  for (const std::string& body :
       {DumpJSON({{"db_driver", "mysql"}, {"db_dsn", r.json["db_dsn"]}}), std::string("{}"),
        DumpJSON({{"db_driver", "MARIADB"}, {"db_dsn", "  "}})}) {
    SCOPED_TRACE(body);
    Reply again = put(token, body);
    ASSERT_EQ(again.status, 200) << again.body;
    // Equality of the whole text also shows that a DSN already protected is not protected a second
    // time.
    EXPECT_EQ(configText(), stored);
  }

  // With sqlite the DSN sent along is dropped and the stored one cleared, while the home address,
  // not mentioned here, stays.
  r = put(token, DumpJSON({{"db_driver", "sqlite"}, {"db_dsn", "ignored"}}));
  ASSERT_EQ(r.status, 200);
  file = config::ReadFile(svc->dataDir().string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->db.driver, "sqlite");
  EXPECT_EQ(file->db.dsn, "");
  EXPECT_EQ(file->homeURL, "https://home.example.test");
}

// Each request has one fault and must give 400 without touching the file.
TEST_F(SettingsTest, RefusedUpdatesLeaveConfigJSONAlone) {
  std::string token = signIn();
  // Saves a valid address first, so there is real content that a wrong write would change.
  ASSERT_EQ(put(token, R"({"home_url":"http://127.0.0.1:9"})").status, 200);
  const std::string before = configText();
  const std::string example = std::string("HOME 地址需形如 ") + config::kDefaultHomeURL;
  struct Case {
    std::string body;
    std::string error;
  };
  // The third row pairs a valid address with a bad driver: the address is accepted first, yet must
  // not be saved when the driver fails. The DSN rows have an empty port, a port that is not a
  // number and a timeout that cannot be parsed.
  for (const auto& c : std::vector<Case>{
           {R"({"home_url":"ftp://h.example"})", example},
           {R"({"home_url":"home.example.com"})", example},
           {R"({"home_url":"https://ok.example","db_driver":"oracle"})",
            "数据库类型仅支持 sqlite / mysql"},
           {R"({"db_driver":"mysql","db_dsn":""})", "请填写 MariaDB 连接串"},
           // A DSN that the next start could not open is refused now, not at that start.
           {R"({"db_driver":"mysql","db_dsn":"u:p@tcp(127.0.0.1:)/x"})", "MariaDB 连接串无效: "},
           {R"({"db_driver":"mariadb","db_dsn":"u:p@tcp(127.0.0.1:abc)/x"})",
            "MariaDB 连接串无效: "},
           {R"({"db_driver":"mysql","db_dsn":"u:p@tcp(h:3306)/x?timeout=."})",
            "MariaDB 连接串无效: "},
           {"not json", "请求体不是合法的 JSON: "},
       }) {
    SCOPED_TRACE(c.body);
    Reply r = put(token, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(errorOf(r).starts_with(c.error)) << r.body;
    } else {
      EXPECT_EQ(errorOf(r), c.error);
    }
    // Compared after each request, so the row that caused a write is the one reported.
    EXPECT_EQ(configText(), before);
  }
}

}  // namespace
}  // namespace loomhall::api::testing
