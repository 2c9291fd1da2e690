#include "store/store.h"

#include "base/digest.h"
#include "base/strings.h"
#include "platform/secret.h"
#include "store/rows.h"

namespace loomhall::store {

using content::Session;
using detail::Rows;

Ctx WithOwner(const Ctx& ctx, std::string owner) {
  return ctx.withOwner(std::move(owner));
}

std::string OwnerFromCtx(const Ctx& ctx) {
  return ctx.owner();
}

const Error& ErrVersionConflict() {
  static const Error e(Code::VersionConflict, "kv version conflict");
  return e;
}

namespace {

// Sessions are found by the digest of their token, so the database never holds a usable one.
std::string tokenDigest(std::string_view token) {
  return Sha256Hex(token);
}

Result<std::string> protectHomeToken(std::string_view plain) {
  if (plain.empty()) return std::string();
  return platform::Protect(plain);
}

// A value this user's key cannot open counts as no account token: the session then has to sign
// in again with the account service instead of failing every request.
std::string openHomeToken(std::string_view stored) {
  auto plain = platform::Unprotect(stored);
  return plain ? *plain : std::string();
}

}  // namespace

Result<void> Store::ReplaceSession(const Ctx& ctx, Session& s) {
  Session row = s;
  row.token = tokenDigest(s.token);
  auto home = protectHomeToken(s.homeToken);
  if (!home) return Fail(home.error());
  row.homeToken = *home;
  detail::StampTimes(*db_, db_->now(), row.createdAt, row.updatedAt);
  auto r = db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    if (auto d = tx.exec(ctx, "DELETE FROM `sessions`"); !d) return Fail(d.error());
    return detail::Insert(tx, ctx, row);
  });
  if (!r) return r;
  s.createdAt = row.createdAt;
  s.updatedAt = row.updatedAt;
  return {};
}

Result<Session> Store::GetSession(const Ctx& ctx, std::string_view token) {
  auto s = detail::First<Session>(*db_, ctx, "WHERE `token` = ? ORDER BY `token` LIMIT 1",
                                  {tokenDigest(token)});
  if (!s) return s;
  s->homeToken = openHomeToken(s->homeToken);
  s->token = std::string(token);
  return s;
}

Result<void> Store::UpdateSessionHomeToken(const Ctx& ctx, std::string_view token,
                                           std::string_view homeToken) {
  auto home = protectHomeToken(homeToken);
  if (!home) return Fail(home.error());
  auto n =
      db_->exec(ctx, "UPDATE `sessions` SET `home_token` = ?, `updated_at` = ? WHERE `token` = ?",
                {*home, db_->now(), tokenDigest(token)});
  if (!n) return Fail(n.error());
  return {};
}

Result<void> Store::DeleteSession(const Ctx& ctx, std::string_view token) {
  auto n = db_->exec(ctx, "DELETE FROM `sessions` WHERE `token` = ?", {tokenDigest(token)});
  if (!n) return Fail(n.error());
  return {};
}

Result<content::Session> Store::SignedInSession(const Ctx& ctx) {
  // Sign-in replaces every row, so there is one at most; the newest is taken all the same.
  auto s = detail::First<Session>(*db_, ctx, "ORDER BY `created_at` DESC LIMIT 1", {});
  if (!s) return s;
  s->token.clear();
  s->homeToken = openHomeToken(s->homeToken);
  return s;
}

Result<void> Store::ClearHomeToken(const Ctx& ctx, std::string_view homeToken) {
  if (homeToken.empty()) return {};
  return db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    auto rows = tx.query(
        ctx, "SELECT `token`, `home_token` FROM `sessions` WHERE COALESCE(`home_token`, '') <> ''");
    if (!rows) return Fail(rows.error());
    Time now = db_->now();
    for (const auto& row : *rows) {
      std::string stored = row.text(1);
      if (openHomeToken(stored) != homeToken) continue;
      // Matching the stored text too leaves a token written meanwhile alone.
      auto n =
          tx.exec(ctx,
                  "UPDATE `sessions` SET `home_token` = '', `updated_at` = ? WHERE `token` = ? AND "
                  "`home_token` = ?",
                  {now, row.text(0), stored});
      if (!n) return Fail(n.error());
    }
    return {};
  });
}

}  // namespace loomhall::store
