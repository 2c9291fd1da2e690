// Generations, their cards and workflow runs.
#include "store/rows.h"
#include "store/store.h"

namespace loomhall::store {

using content::Generation;
using content::GenerationCard;
using content::WorkflowRun;
using detail::First;
using detail::List;

namespace {

// Shared by UpdateGeneration and WriteGenerationOutcome. Only the outcome columns change, so edits
// to other fields of a Generation aren't saved through it. Both callers must bind values in
// exactly this order, ending with owner and id.
constexpr std::string_view kUpdateGeneration =
    "UPDATE `generations` SET `status` = ?, `error_msg` = ?, `result` = ?, `updated_at` = ? WHERE "
    "`owner_id` = ? AND `id` = ?";
// Shared by UpdateGenerationCard and WriteGenerationOutcome, with the same binding rule. hidden_at
// isn't in the list, so updating a card never hides it or brings it back.
constexpr std::string_view kUpdateCard =
    "UPDATE `generation_cards` SET `status` = ?, `error_msg` = ?, `file_id` = ?, `url` = ?, "
    "`updated_at` = ? WHERE `owner_id` = ? AND `id` = ?";

// Writes go through `ex`, so they join the caller's transaction; `d` serves only for the clock and
// the time stamps. It stops at the first failed insert with the earlier cards already sent, so it
// relies on that transaction to undo them. An empty vector succeeds.
Result<void> insertCards(db::Executor& ex, const db::Database& d, const Ctx& ctx,
                         const std::string& owner, std::vector<GenerationCard>& cards) {
  // Read once, so all cards of a batch are stamped from the same moment.
  Time now = d.now();
  for (auto& c : cards) {
    c.ownerID = owner;
    detail::StampTimes(d, now, c.createdAt, c.updatedAt);
    if (auto r = detail::Insert(ex, ctx, c); !r) return r;
  }
  return {};
}

}  // namespace

// Empty filters are left out of the query. Each filter adds its placeholder and its value
// together: with no type and topic t1, the condition has two placeholders and args holds owner,
// t1.
Result<std::vector<Generation>> Store::ListGenerations(const Ctx& ctx, std::string_view type,
                                                       std::string_view topicID) {
  std::string where = "WHERE `owner_id` = ?";
  db::Args args{OwnerFromCtx(ctx)};
  if (!type.empty()) {
    where += " AND `type` = ?";
    args.emplace_back(type);
  }
  if (!topicID.empty()) {
    where += " AND `topic_id` = ?";
    args.emplace_back(topicID);
  }
  return List<Generation>(*db_, ctx, where + " ORDER BY `created_at` DESC", args);
}

Result<Generation> Store::GetGeneration(const Ctx& ctx, std::string_view id) {
  return First<Generation>(*db_, ctx, "WHERE `owner_id` = ? AND `id` = ? ORDER BY `id` LIMIT 1",
                           {OwnerFromCtx(ctx), id});
}

Result<void> Store::CreateGeneration(const Ctx& ctx, Generation& g) {
  g.ownerID = OwnerFromCtx(ctx);
  detail::StampTimes(*db_, db_->now(), g.createdAt, g.updatedAt);
  return detail::Insert(*db_, ctx, g);
}

Result<void> Store::UpdateGeneration(const Ctx& ctx, Generation& g) {
  Time now = db_->now();
  auto r = detail::Done(db_->exec(ctx, kUpdateGeneration,
                                  {g.status, g.errorMsg, g.result, now, OwnerFromCtx(ctx), g.id}));
  // The caller's copy takes the new time only when the statement succeeded, so it doesn't claim an
  // update that failed.
  if (r) g.updatedAt = now;
  return r;
}

// Sends a delete for the generation row only; DeleteGenerationAndCards also removes the cards.
Result<void> Store::DeleteGeneration(const Ctx& ctx, std::string_view id) {
  return detail::Done(db_->exec(ctx, "DELETE FROM `generations` WHERE `owner_id` = ? AND `id` = ?",
                                {OwnerFromCtx(ctx), id}));
}

// Hidden cards are always left out here; ListGenerationCardsByGeneration lets the caller choose.
Result<std::vector<GenerationCard>> Store::ListGenerationCards(const Ctx& ctx,
                                                               std::string_view type,
                                                               std::string_view topicID) {
  return listGenerationCards(ctx, type, topicID, "", false);
}

Result<std::vector<GenerationCard>> Store::ListGenerationCardsByGeneration(
    const Ctx& ctx, std::string_view generationID, bool includeHidden) {
  return listGenerationCards(ctx, "", "", generationID, includeHidden);
}

// Common query behind both public card lists; an empty string switches a filter off. The topic is
// stored on the generation, not the card, which is why the join is needed.
Result<std::vector<GenerationCard>> Store::listGenerationCards(const Ctx& ctx,
                                                               std::string_view type,
                                                               std::string_view topicID,
                                                               std::string_view generationID,
                                                               bool includeHidden) {
  const auto& t = detail::Rows<GenerationCard>::table();
  // Columns carry the gc prefix because both tables have names such as owner_id and created_at.
  // The LEFT JOIN keeps cards whose generation row is gone; an inner join would drop them.
  std::string sql =
      "SELECT " + detail::ColumnList(t, "gc") +
      " FROM `generation_cards` gc LEFT JOIN `generations` g ON g.`id` = gc.`generation_id`"
      " WHERE gc.`owner_id` = ?";
  db::Args args{OwnerFromCtx(ctx)};
  if (!type.empty()) {
    sql += " AND gc.`type` = ?";
    args.emplace_back(type);
  }
  if (!topicID.empty()) {
    // A card without its generation row has a NULL topic here, so it drops out as soon as a topic
    // is asked for.
    sql += " AND g.`topic_id` = ?";
    args.emplace_back(topicID);
  }
  if (!generationID.empty()) {
    sql += " AND gc.`generation_id` = ?";
    args.emplace_back(generationID);
  }
  if (!includeHidden) sql += " AND gc.`hidden_at` IS NULL";
  // Across generations, the newest generation comes first and its cards follow by item_index: with
  // A at 10:00 and B at 11:00, two cards each, the order is B0, B1, A0, A1. A card without a
  // generation sorts by its own time. Within a single generation the first key would be equal for
  // all cards, so it is left out.
  sql += generationID.empty() ? " ORDER BY COALESCE(g.`created_at`, gc.`created_at`) DESC, "
                                "gc.`item_index` ASC, gc.`created_at` ASC"
                              : " ORDER BY gc.`item_index` ASC, gc.`created_at` ASC";
  auto rows = db_->query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  std::vector<GenerationCard> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(detail::Rows<GenerationCard>::read(r));
  return out;
}

Result<void> Store::CreateGenerationCard(const Ctx& ctx, GenerationCard& c) {
  c.ownerID = OwnerFromCtx(ctx);
  detail::StampTimes(*db_, db_->now(), c.createdAt, c.updatedAt);
  // An unset hiddenAt must stay unset, since NULL is what marks a card as visible in the lists.
  if (c.hiddenAt) c.hiddenAt = db_->normalize(*c.hiddenAt);
  return detail::Insert(*db_, ctx, c);
}

Result<void> Store::UpdateGenerationCard(const Ctx& ctx, GenerationCard& c) {
  Time now = db_->now();
  auto r = detail::Done(db_->exec(
      ctx, kUpdateCard, {c.status, c.errorMsg, c.fileID, c.url, now, OwnerFromCtx(ctx), c.id}));
  if (r) c.updatedAt = now;
  return r;
}

// Hiding keeps the row: the card leaves the default lists but can still be read with
// includeHidden. Hiding it again replaces the earlier hidden_at.
Result<void> Store::HideGenerationCard(const Ctx& ctx, std::string_view id) {
  Time now = db_->now();
  return detail::Done(db_->exec(ctx,
                                "UPDATE `generation_cards` SET `hidden_at` = ?, `updated_at` = ? "
                                "WHERE `owner_id` = ? AND `id` = ?",
                                {now, now, OwnerFromCtx(ctx), id}));
}

Result<void> Store::DeleteGenerationCardsByGeneration(const Ctx& ctx,
                                                      std::string_view generationID) {
  return detail::Done(
      db_->exec(ctx, "DELETE FROM `generation_cards` WHERE `owner_id` = ? AND `generation_id` = ?",
                {OwnerFromCtx(ctx), generationID}));
}

// Stores a generation and its cards together or not at all. Owner and time stamps are filled in
// here, but the link isn't: each card must already carry the generation's id.
Result<void> Store::CreateGenerationWithCards(const Ctx& ctx, Generation& g,
                                              std::vector<GenerationCard>& cards) {
  std::string owner = OwnerFromCtx(ctx);
  return db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    g.ownerID = owner;
    detail::StampTimes(*db_, db_->now(), g.createdAt, g.updatedAt);
    if (auto r = detail::Insert(tx, ctx, g); !r) return r;
    return insertCards(tx, *db_, ctx, owner, cards);
  });
}

// Writes the result of a run in one transaction: the generation, then changed cards, then new
// ones. A null g skips the first step, and either vector may be empty.
Result<void> Store::WriteGenerationOutcome(const Ctx& ctx, Generation* g,
                                           std::vector<GenerationCard>& updates,
                                           std::vector<GenerationCard>& creates) {
  std::string owner = OwnerFromCtx(ctx);
  return db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    Time now = db_->now();
    if (g) {
      // Unlike the card updates below, this one uses DoneOrNotFound, so a generation that no
      // longer exists ends the write before any card is touched.
      auto n = detail::DoneOrNotFound(
          tx.exec(ctx, kUpdateGeneration, {g->status, g->errorMsg, g->result, now, owner, g->id}));
      if (!n) return n;
      g->updatedAt = now;
    }
    for (auto& c : updates) {
      auto r = detail::Done(
          tx.exec(ctx, kUpdateCard, {c.status, c.errorMsg, c.fileID, c.url, now, owner, c.id}));
      if (!r) return r;
      c.updatedAt = now;
    }
    return insertCards(tx, *db_, ctx, owner, creates);
  });
}

Result<void> Store::DeleteGenerationAndCards(const Ctx& ctx, std::string_view id) {
  std::string owner = OwnerFromCtx(ctx);
  return db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    // Cards go before their generation, and the shared transaction keeps a failure in the second
    // delete from leaving a generation stripped of its cards.
    if (auto c = detail::Done(tx.exec(
            ctx, "DELETE FROM `generation_cards` WHERE `owner_id` = ? AND `generation_id` = ?",
            {owner, id}));
        !c)
      return c;
    return detail::Done(
        tx.exec(ctx, "DELETE FROM `generations` WHERE `owner_id` = ? AND `id` = ?", {owner, id}));
  });
}

// Marks everything still pending as failed, for all owners, and stores the message on each row.
// Rows with another status stay as they are.
Result<int64_t> Store::FailPendingGenerations(const Ctx& ctx, std::string_view message) {
  int64_t changed = 0;
  auto r = db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    Time now = db_->now();
    auto g = tx.exec(ctx,
                     "UPDATE `generations` SET `status` = 'failed', `error_msg` = ?, "
                     "`updated_at` = ? WHERE `status` = 'pending'",
                     {message, now});
    if (!g) return Fail(g.error());
    // Counts generations only: two pending generations with five pending cards return 2.
    changed = *g;
    // Cards are chosen by their own status, not their generation's, so a finished card keeps its
    // file and url even when its generation fails here, and a pending card of a finished
    // generation fails too.
    return detail::Done(tx.exec(ctx,
                                "UPDATE `generation_cards` SET `status` = 'failed', `error_msg` = "
                                "?, `file_id` = '', `url` = '', `updated_at` = ? WHERE `status` = "
                                "'pending'",
                                {message, now}));
  });
  if (!r) return Fail(r.error());
  return changed;
}

Result<void> Store::SaveWorkflowRun(const Ctx& ctx, WorkflowRun& r) {
  r.ownerID = OwnerFromCtx(ctx);
  return detail::Save(*db_, ctx, r);
}

Result<WorkflowRun> Store::GetWorkflowRun(const Ctx& ctx, std::string_view id) {
  return First<WorkflowRun>(*db_, ctx, "WHERE `owner_id` = ? AND `id` = ? ORDER BY `id` LIMIT 1",
                            {OwnerFromCtx(ctx), id});
}

// Newest runs first. An empty projectID covers all of the owner's projects.
Result<std::vector<WorkflowRun>> Store::ListWorkflowRuns(const Ctx& ctx, std::string_view projectID,
                                                         int limit) {
  std::string where = "WHERE `owner_id` = ?";
  db::Args args{OwnerFromCtx(ctx)};
  if (!projectID.empty()) {
    where += " AND `project_id` = ?";
    args.emplace_back(projectID);
  }
  where += " ORDER BY `created_at` DESC";
  // Zero or a negative limit means no limit, unlike FilesMissingHash, where it selects nothing.
  // The value is bound last because LIMIT ends the statement.
  if (limit > 0) {
    where += " LIMIT ?";
    args.emplace_back(limit);
  }
  return List<WorkflowRun>(*db_, ctx, where, args);
}

}  // namespace loomhall::store
