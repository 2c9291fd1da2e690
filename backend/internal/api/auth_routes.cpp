// Sign-in, the one local session, sign-out, bridge tokens and the settings in config.json.
#include <openssl/rand.h>

#include "api/account_routes.h"
#include "api/auth_routes.h"
#include "api/helpers.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "config/config.h"
#include "content/session_ctx.h"
#include "db/db.h"
#include "home/client.h"

namespace loomhall::api {
namespace {

constexpr std::string_view kMsgBadPhone = "请输入正确的 11 位手机号";
constexpr std::string_view kMsgNoPassword = "请输入密码";
constexpr std::string_view kMsgNoCode = "请输入验证码";
constexpr std::string_view kMsgNoCredentials = "缺少登录凭据或账号";
constexpr std::string_view kMsgWrongCredentials = "账号或密码错误";
constexpr std::string_view kMsgCredentialsGone = "登录凭据已失效";
constexpr std::string_view kMsgAccountMismatch = "登录凭据和账号对不上";
constexpr std::string_view kMsgNeedDSN = "请填写 MariaDB 连接串";
constexpr std::string_view kMsgBadDriver = "数据库类型仅支持 sqlite / mysql";
// Written by maskDSN and looked for by putSettings: a DSN holding these six asterisks counts as
// the masked form sent back, not as a new password.
constexpr std::string_view kMaskedPassword = "******";

// 32 random bytes as 64 lower-case hex characters.
Result<std::string> newSessionToken() {
  unsigned char b[32];
  // RAND_bytes reports success as 1. On other results the buffer must not be used, since it may
  // still be uninitialised.
  if (RAND_bytes(b, sizeof b) != 1) return Fail("random source failed");
  return HexEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// A mobile number: exactly 11 ASCII digits starting with "1".
bool phoneValid(std::string_view phone) {
  // The length test comes first, so phone[0] is not read on an empty text. Sizes are in bytes: a
  // full-width digit takes three in UTF-8, so such numbers fail here.
  if (phone.size() != 11 || phone[0] != '1') return false;
  for (char c : phone) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// False means the 400 reply is already written and the handler must simply return.
bool validPhone(Response& w, std::string_view phone) {
  if (phoneValid(phone)) return true;
  writeError(w, 400, kMsgBadPhone);
  return false;
}

// Used for password and SMS sign-in alike, so a wrong SMS code gets the same 401 text as a wrong
// password. Other failures pass the client's message on with 400.
void loginError(Response& w, const Error& err) {
  if (home::IsUnauthorized(err)) {
    writeError(w, 401, kMsgWrongCredentials);
    return;
  }
  writeError(w, 400, err.message);
}

// completeLogin and me share this, so both replies give the user in one shape. Neither token of
// the session goes in.
Json authUserJSON(const content::Session& s) {
  Json u = Json::object();
  u["id"] = s.userID;
  u["name"] = s.name;
  u["phone"] = s.phone;
  return u;
}

// The sign-in check's replies carry no line end, unlike writeJSON.
void writeBareJSONError(Response& w, int status, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(message);
  w.write(status, DumpJSON(j), std::string(kJSONContentType));
}

}  // namespace

// The span is half-open. For "canvas:s3cr@t-pass@tcp(h)/x" start is 7 and end is 18, so "canvas:"
// and "@tcp(h)/x" stay around the asterisks. Without a password span the text comes back
// unchanged.
std::string maskDSN(const std::string& dsn) {
  size_t start = 0, end = 0;
  if (!config::DSNPasswordSpan(dsn, start, end)) return dsn;
  return dsn.substr(0, start) + std::string(kMaskedPassword) + dsn.substr(end);
}

// The three sign-ins and the SMS request are registered without signedIn, because their callers
// have no session yet. The other handlers rely on that chain to put the session into r.ctx.
void AuthRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  mux.handle("POST", "/api/auth/login/password", route(this, &AuthRoutes::loginPassword));
  mux.handle("POST", "/api/auth/login/sms", route(this, &AuthRoutes::loginSMS));
  mux.handle("POST", "/api/auth/login/token", route(this, &AuthRoutes::loginToken));
  mux.handle("POST", "/api/auth/sms/send", route(this, &AuthRoutes::sendSMS));
  mux.handle("GET", "/api/auth/me", route(this, &AuthRoutes::me), signedIn);
  mux.handle("POST", "/api/auth/logout", route(this, &AuthRoutes::logout), signedIn);
  mux.handle("GET", "/api/settings", route(this, &AuthRoutes::getSettings), signedIn);
  mux.handle("PUT", "/api/settings", route(this, &AuthRoutes::putSettings), signedIn);
  mux.handle("POST", "/api/apps/:app_id/bridge-token", route(this, &AuthRoutes::mintAppToken),
             signedIn);
}

void AuthRoutes::requireAuth(Response& w, Request& r, const std::function<void()>& next) {
  std::string token = r.header("Authorization");
  // The prefix is matched with this exact case and single space. A header without it is taken
  // whole as the token.
  if (token.starts_with("Bearer ")) token = token.substr(7);
  token = std::string(TrimSpace(token));
  if (token.empty()) {
    writeBareJSONError(w, 401, kMsgNotSignedIn);
    return;
  }
  auto session = repo.GetSession(r.ctx, token);
  bool usable = session.has_value();
  // The account token was obtained under the app code stored with the session. After a change of
  // app code the row is deleted, and the caller gets the same 401 as for an expired session.
  if (usable && session->homeAppCode != home.AppCode()) {
    log::Info("discard session from another HOME app code",
              {{"session_app_code", session->homeAppCode}, {"app_code", home.AppCode()}});
    (void)repo.DeleteSession(r.ctx, token);
    usable = false;
  }
  // An empty homeToken is the mark me leaves after a refused refresh: the row exists but no longer
  // signs anyone in. The order matters, as session may hold no value when usable is false.
  if (!usable || session->homeToken.empty()) {
    writeBareJSONError(w, 401, kMsgSessionExpired);
    return;
  }
  // Copied out first because the next line moves the session in the same call, where the order of
  // evaluating arguments is not fixed.
  std::string owner = session->userID;
  r.ctx = content::withSession(r.ctx.withOwner(std::move(owner)), std::move(*session));
  next();
}

// Last step of all three sign-ins. The session is replaced only after the account lookup, the
// account check and the token creation succeed, so a failed sign-in leaves the existing session
// working.
void AuthRoutes::completeLogin(const Ctx& ctx, Response& w, const std::string& homeToken,
                               const std::string& accountID) {
  auto user = home.UserDetail(ctx, homeToken);
  if (!user) {
    // A refused token is the caller's problem and gives 401. Any other lookup failure is the
    // remote side's and gives 502.
    if (home::IsUnauthorized(user.error())) {
      writeError(w, 401, kMsgCredentialsGone);
    } else {
      writeError(w, 502, user.error().message);
    }
    return;
  }
  std::string userID = std::to_string(user->id);
  // Compared as text, so "010001" does not match id 10001. Password and SMS sign-in pass an empty
  // accountID and skip the check.
  if (!accountID.empty() && userID != accountID) {
    writeError(w, 403, kMsgAccountMismatch);
    return;
  }
  auto token = newSessionToken();
  if (!token) {
    writeError(w, 500, token.error().message);
    return;
  }
  content::Session s;
  s.token = *token;
  s.homeToken = homeToken;
  // Kept so that requireAuth can tell later whether the session belongs to the app code then in
  // use.
  s.homeAppCode = home.AppCode();
  s.userID = userID;
  std::string_view name = TrimSpace(user->name);
  // A name that is empty or only blanks is replaced by the phone, so clients have something to
  // show.
  s.name = name.empty() ? user->phone : std::string(name);
  s.phone = user->phone;
  if (auto res = repo.ReplaceSession(ctx, s); !res) {
    fail(w, res.error());
    return;
  }
  Json j = Json::object();
  j["token"] = s.token;
  j["user"] = authUserJSON(s);
  writeJSON(w, 200, j);
}

// Missing members leave their strings empty, so a body without a phone ends in the phone error.
// The phone is trimmed before its check, the password is not.
void AuthRoutes::loginPassword(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string phone, password;
  if (!readTextMembers(w, body, {{"phone", &phone}, {"password", &password}})) return;
  phone = std::string(TrimSpace(phone));
  if (!validPhone(w, phone)) return;
  // Only an empty password is missing; blanks are the user's to send.
  if (password.empty()) {
    writeError(w, 400, kMsgNoPassword);
    return;
  }
  auto homeToken = home.LoginPassword(r.ctx, phone, password);
  if (!homeToken) {
    loginError(w, homeToken.error());
    return;
  }
  completeLogin(r.ctx, w, *homeToken, "");
}

void AuthRoutes::loginSMS(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string phone, code;
  if (!readTextMembers(w, body, {{"phone", &phone}, {"code", &code}})) return;
  phone = std::string(TrimSpace(phone));
  code = std::string(TrimSpace(code));
  if (!validPhone(w, phone)) return;
  if (code.empty()) {
    writeError(w, 400, kMsgNoCode);
    return;
  }
  auto homeToken = home.LoginSMS(r.ctx, phone, code);
  if (!homeToken) {
    loginError(w, homeToken.error());
    return;
  }
  completeLogin(r.ctx, w, *homeToken, "");
}

// The account is required here, which makes completeLogin compare it with the token's real owner.
void AuthRoutes::loginToken(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string token, account;
  if (!readTextMembers(w, body, {{"token", &token}, {"account", &account}})) return;
  token = std::string(TrimSpace(token));
  account = std::string(TrimSpace(account));
  if (token.empty() || account.empty()) {
    writeError(w, 400, kMsgNoCredentials);
    return;
  }
  completeLogin(r.ctx, w, token, account);
}

void AuthRoutes::sendSMS(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string phone;
  if (!readTextMembers(w, body, {{"phone", &phone}})) return;
  phone = std::string(TrimSpace(phone));
  if (!validPhone(w, phone)) return;
  // Unlike loginError, a refusal by the remote service is 400 here too: no credentials were
  // offered that could be wrong.
  if (auto sent = home.SendSMS(r.ctx, phone); !sent) {
    writeError(w, 400, sent.error().message);
    return;
  }
  writeJSON(w, 200, Json{{"ok", true}});
}

void AuthRoutes::me(Response& w, Request& r) {
  auto s = content::sessionFromCtx(r.ctx);
  if (!s) {
    writeError(w, 401, kMsgSessionExpired);
    return;
  }
  // The age counts from the last stored update, so within refreshAfter this handler answers
  // without a remote call.
  if (Now() - s->updatedAt > kAccountTimes.refreshAfter) {
    auto fresh = home.Refresh(r.ctx, s->homeToken);
    // The account token is blanked instead of deleting the row, and requireAuth then turns the
    // session away. The write uses a fresh Ctx, so it does not depend on the request's.
    if (!fresh && home::IsUnauthorized(fresh.error())) {
      (void)repo.UpdateSessionHomeToken(Ctx(), s->token, "");
      writeError(w, 401, kMsgSessionExpired);
      return;
    }
    // Any other failure changes nothing; the next `me` tries again.
    if (fresh) (void)repo.UpdateSessionHomeToken(r.ctx, s->token, *fresh);
  }
  // s still holds the values from before a refresh. That is enough, since a refresh changes the
  // token and not the user fields shown.
  Json j = Json::object();
  j["user"] = authUserJSON(*s);
  writeJSON(w, 200, j);
}

void AuthRoutes::logout(Response& w, Request& r) {
  // The result of the delete is ignored; the reply is 204 either way.
  if (auto s = content::sessionFromCtx(r.ctx)) (void)repo.DeleteSession(r.ctx, s->token);
  w.write(204, "", "");
}

void AuthRoutes::mintAppToken(Response& w, Request& r) {
  auto s = content::sessionFromCtx(r.ctx);
  // Floored to whole seconds for the reply: with a life of 3600 s, a call at 1000.9 gives 4600.
  auto expires = std::chrono::floor<std::chrono::seconds>(Now() + kAccountTimes.bridgeTokenLife);
  Json j = Json::object();
  j["expires_at"] = static_cast<int64_t>(expires.time_since_epoch().count());
  j["token"] = s ? s->token : "";
  writeJSON(w, 200, j);
}

// Shows what config.json holds, which applies after a restart, with the running values under the
// active_ names. Running values fill in where the file is unreadable or silent.
void AuthRoutes::getSettings(Response& w, Request& r) {
  std::string homeURL = cfg.homeURL, driver = cfg.db.driver;
  std::string dsn = cfg.db.driver == "mysql" ? maskDSN(cfg.db.dsn) : "";
  if (auto fc = config::ReadFile(cfg.dataDir)) {
    if (!fc->homeURL.empty()) homeURL = fc->homeURL;
    // Driver and DSN are taken as a pair. A file that says sqlite gives an empty DSN even while
    // the service runs on mysql.
    if (!fc->db.driver.empty()) {
      driver = fc->db.driver;
      dsn = driver == "mysql" ? maskDSN(fc->db.dsn) : "";
    }
  }
  Json view = Json::object();
  view["home_url"] = homeURL;
  view["db_driver"] = driver;
  view["db_dsn"] = dsn;
  view["data_dir"] = cfg.dataDir;
  view["active_home_url"] = cfg.homeURL;
  view["active_db_driver"] = cfg.db.driver;
  writeJSON(w, 200, view);
}

// Merges the request into the stored file: blank members keep what is there. The single write
// comes after all checks, so a refused request changes nothing.
void AuthRoutes::putSettings(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string homeURL, driverIn, dsnIn;
  if (!readTextMembers(w, body,
                       {{"home_url", &homeURL}, {"db_driver", &driverIn}, {"db_dsn", &dsnIn}})) {
    return;
  }
  config::FileConfig fc;
  if (auto read = config::ReadFile(cfg.dataDir)) fc = std::move(*read);

  if (!IsBlank(homeURL)) {
    auto safe = home::SafeURL(homeURL, config::kDefaultHomeURL);
    if (!safe) {
      writeError(w, 400, safe.error().message);
      return;
    }
    fc.homeURL = *safe;
  }

  // Blanks and case are dropped, so " MariaDB " is accepted; it is stored as "mysql".
  std::string driver = ToLowerASCII(TrimSpace(driverIn));
  if (driver == "sqlite") {
    fc.db.driver = "sqlite";
    fc.db.dsn.clear();
  } else if (driver == "mysql" || driver == "mariadb") {
    std::string dsn(TrimSpace(dsnIn));
    // An empty or masked DSN means "keep the current one". The whole text is replaced, so edits
    // around the asterisks are dropped. The stored DSN wins over the running one.
    if (dsn.empty() || dsn.find(kMaskedPassword) != std::string::npos) {
      if (fc.db.driver == "mysql") {
        dsn = fc.db.dsn;
      } else if (cfg.db.driver == "mysql") {
        dsn = cfg.db.dsn;
      }
    }
    if (dsn.empty()) {
      writeError(w, 400, kMsgNeedDSN);
      return;
    }
    // Checked before saving, because a bad DSN would otherwise show up only at the next start.
    if (auto usable = db::CheckMySQLDSN(dsn); !usable) {
      writeError(w, 400, usable.error().message);
      return;
    }
    fc.db.driver = "mysql";
    // With an empty driver this whole branch is skipped, and a db_dsn sent alone has no effect.
    fc.db.dsn = dsn;
  } else if (!driver.empty()) {
    writeError(w, 400, kMsgBadDriver);
    return;
  }

  // Whatever DSN is written keeps its password protected; one already protected stays as is.
  auto protectedDSN = config::ProtectDSN(fc.db.dsn);
  if (!protectedDSN) {
    fail(w, protectedDSN.error());
    return;
  }
  fc.db.dsn = *protectedDSN;
  if (auto res = config::WriteFile(cfg.dataDir, fc); !res) {
    fail(w, res.error());
    return;
  }
  Json j = Json::object();
  j["ok"] = true;
  // cfg is read-only here and keeps the values from the start, so the saved ones wait for a
  // restart.
  j["restart_required"] = true;
  writeJSON(w, 200, j);
}

}  // namespace loomhall::api
