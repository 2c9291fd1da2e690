// Per-app key-value entries.
#include "store/rows.h"
#include "store/store.h"

namespace loomhall::store {

using content::AppKV;

namespace {

constexpr std::string_view kWhereKey = " WHERE `owner_id` = ? AND `app_id` = ? AND `key` = ?";

Result<void> upsertKV(db::Executor& ex, const Ctx& ctx, const AppKV& kv) {
  const auto& d = ex.dialect();
  const auto& t = detail::Rows<AppKV>::table();
  // The increment is the database's, inside the conflicting insert, so no transaction is needed.
  std::string sql =
      detail::InsertSQL(t) + " " + d.onConflict(t.primaryKey) + "`value` = " + d.excluded("value") +
      ", `version` = `app_kv`.`version` + 1, `updated_at` = " + d.excluded("updated_at");
  auto n = ex.exec(ctx, sql, detail::Rows<AppKV>::values(kv));
  if (!n) return Fail(n.error());
  return {};
}

}  // namespace

Result<std::map<std::string, std::string>> Store::KVList(const Ctx& ctx, std::string_view appID) {
  auto rows =
      db_->query(ctx, "SELECT `key`, `value` FROM `app_kv` WHERE `owner_id` = ? AND `app_id` = ?",
                 {OwnerFromCtx(ctx), appID});
  if (!rows) return Fail(rows.error());
  std::map<std::string, std::string> out;
  for (const auto& r : *rows) out[r.text(0)] = r.text(1);
  return out;
}

Result<KVEntry> Store::KVGet(const Ctx& ctx, std::string_view appID, std::string_view key) {
  if (ctx.done()) return Fail(ctx.err());
  auto row = db_->queryRow(ctx, "SELECT `value`, `version` FROM `app_kv`" + std::string(kWhereKey),
                           {OwnerFromCtx(ctx), appID, key});
  if (!row) return Fail(row.error());
  KVEntry e;
  if (*row) e = KVEntry{(**row).text(0), (**row).int64(1), true};
  return e;
}

Result<void> Store::KVSet(const Ctx& ctx, std::string_view appID, std::string_view key,
                          std::string_view value) {
  AppKV kv{OwnerFromCtx(ctx), std::string(appID), std::string(key), std::string(value), 1,
           db_->now()};
  // MariaDB runs writers side by side; its commits need no company.
  if (db_->dialect().mysql) return upsertKV(*db_, ctx, kv);
  if (ctx.done()) return Fail(ctx.err());

  // On SQLite every commit waits for the disk. Sets that arrive while a batch of them commits
  // wait for it and then go together, so one wait serves them all.
  auto& q = kvSets_;
  KVSetQueue::Item me{&ctx, &kv};
  std::unique_lock lk(q.mu);
  q.pending.push_back(&me);
  while (!me.done) {
    if (q.committing) {
      q.cv.wait(lk);
      continue;
    }
    q.committing = true;
    std::vector<KVSetQueue::Item*> batch;
    batch.swap(q.pending);
    lk.unlock();
    commitKVSets(batch);
    lk.lock();
    for (auto* it : batch) it->done = true;
    q.committing = false;
    q.cv.notify_all();
  }
  return me.result;
}

void Store::commitKVSets(const std::vector<KVSetQueue::Item*>& batch) noexcept {
  std::vector<KVSetQueue::Item*> live;
  for (auto* it : batch) {
    if (it->ctx->done())
      it->result = Fail(it->ctx->err());
    else
      live.push_back(it);
  }
  try {
    if (live.size() > 1) {
      // Each set is already one statement; the batch only shares the commit, so nobody's
      // request ending stops the others'.
      auto r = db_->withTx(Ctx(), [&](db::Executor& tx) -> Result<void> {
        for (auto* it : live) {
          if (auto u = upsertKV(tx, Ctx(), *it->row); !u) return u;
        }
        return {};
      });
      if (r) {
        for (auto* it : live) it->result = {};
        return;
      }
    }
    // Alone, or after the batch failed and was rolled back: one at a time, each with its own
    // result.
    for (auto* it : live) it->result = upsertKV(*db_, *it->ctx, *it->row);
  } catch (const std::exception& e) {
    for (auto* it : live) it->result = Fail(e.what());
  }
}

Result<int64_t> Store::KVSetCAS(const Ctx& ctx, std::string_view appID, std::string_view key,
                                std::string_view value, int64_t baseVersion) {
  std::string owner = OwnerFromCtx(ctx);
  int64_t newVersion = 0;
  auto r = db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    auto row = tx.queryRow(ctx,
                           "SELECT `version` FROM `app_kv`" + std::string(kWhereKey) +
                               std::string(tx.dialect().forUpdate()),
                           {owner, appID, key});
    if (!row) return Fail(row.error());
    Time now = db_->now();
    if (!*row) {
      if (baseVersion != 0) return Fail(ErrVersionConflict());
      AppKV kv{owner, std::string(appID), std::string(key), std::string(value), 1, now};
      if (auto ins = detail::Insert(tx, ctx, kv); !ins) return ins;
      newVersion = 1;
      return {};
    }
    if ((**row).int64(0) != baseVersion) return Fail(ErrVersionConflict());
    auto n = tx.exec(ctx,
                     "UPDATE `app_kv` SET `value` = ?, `version` = ?, `updated_at` = ?" +
                         std::string(kWhereKey) + " AND `version` = ?",
                     {value, baseVersion + 1, now, owner, appID, key, baseVersion});
    if (!n) return Fail(n.error());
    if (*n != 1) return Fail(ErrVersionConflict());
    newVersion = baseVersion + 1;
    return {};
  });
  if (!r) {
    // A writer that created the row first (duplicate key) or a deadlock between two such
    // writers is the same lost race as a changed version.
    if (r.error().is(Code::Conflict)) return Fail(ErrVersionConflict());
    return Fail(r.error());
  }
  return newVersion;
}

Result<void> Store::KVDelete(const Ctx& ctx, std::string_view appID, std::string_view key) {
  auto n = db_->exec(ctx, "DELETE FROM `app_kv`" + std::string(kWhereKey),
                     {OwnerFromCtx(ctx), appID, key});
  if (!n) return Fail(n.error());
  return {};
}

}  // namespace loomhall::store
