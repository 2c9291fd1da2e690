// Canvases and their versions.
#include "store/rows.h"
#include "store/store.h"

namespace loomhall::store {

using content::Canvas;
using content::CanvasVersion;
using detail::First;
using detail::List;

namespace {

// Stands for n bound values in the IN lists below. Callers must append exactly n values to their
// arguments and must not get here with n = 0, since not every SQL engine accepts an empty IN list.
std::string inList(size_t n) {
  return detail::Marks(n);
}

// Sets updated_at, and the title when one is given; ErrNotFound when no row matched.
Result<void> touchCanvas(db::Executor& ex, const Ctx& ctx, Time now, const std::string& owner,
                         std::string_view id, std::string_view title) {
  // An empty title means "keep the stored one", so this path can't blank a title. Both branches
  // match on owner and id, so a canvas of another owner counts as no match.
  Result<int64_t> n;
  if (title.empty()) {
    n = ex.exec(ctx, "UPDATE `canvas` SET `updated_at` = ? WHERE `owner_id` = ? AND `id` = ?",
                {now, owner, id});
  } else {
    n = ex.exec(
        ctx, "UPDATE `canvas` SET `title` = ?, `updated_at` = ? WHERE `owner_id` = ? AND `id` = ?",
        {title, now, owner, id});
  }
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrNotFound());
  return {};
}

// Deletes all but the `keep` newest versions inside a transaction; `removed` gets their numbers.
Result<void> pruneVersions(db::Executor& tx, const Ctx& ctx, const std::string& owner,
                           std::string_view canvasID, int keep, std::vector<int64_t>& removed) {
  // The numbers belong to this call alone; without the clear, a vector that was used before would
  // also send its old numbers back to the caller.
  removed.clear();
  // Newest first, so the first `keep` rows are the ones that stay and everything from index `keep`
  // on goes.
  auto rows = tx.query(ctx,
                       "SELECT `version` FROM `canvas_versions` WHERE `owner_id` = ? AND "
                       "`canvas_id` = ? ORDER BY `version` DESC",
                       {owner, canvasID});
  if (!rows) return Fail(rows.error());
  // With no more rows than `keep` there is nothing to delete, and leaving here also keeps the IN
  // list below from being empty. The cast needs keep >= 0, which both public callers ensure.
  if (rows->size() <= static_cast<size_t>(keep)) return {};
  db::Args args{owner, canvasID};
  // With versions 7, 6, 5, 4 and keep = 2 the loop starts at index 2, so `removed` becomes {5, 4}
  // and args holds owner, canvas, 5, 4, in the order of the placeholders.
  for (size_t i = static_cast<size_t>(keep); i < rows->size(); ++i) {
    removed.push_back((*rows)[i].int64(0));
    args.emplace_back(removed.back());
  }
  auto n = tx.exec(
      ctx,
      "DELETE FROM `canvas_versions` WHERE `owner_id` = ? AND `canvas_id` = ? AND `version` IN " +
          inList(removed.size()),
      args);
  if (!n) return Fail(n.error());
  return {};
}

}  // namespace

namespace detail {

// Takes an executor instead of opening a transaction, so that it can run inside the one its caller
// holds; Store::DeleteProjectAndRecords joins it with the deletes of files and project. Run it in
// a transaction, because it issues two dependent deletes.
Result<void> DeleteProjectCanvases(db::Executor& ex, const Ctx& ctx, const std::string& owner,
                                   std::string_view projectID) {
  auto rows = ex.query(ctx, "SELECT `id` FROM `canvas` WHERE `owner_id` = ? AND `project_id` = ?",
                       {owner, projectID});
  if (!rows) return Fail(rows.error());
  // A project without canvases is a success, and the IN lists below need at least one id.
  if (rows->empty()) return {};
  db::Args ids;
  for (const auto& r : *rows) ids.emplace_back(r.text(0));
  // Owner first, then the ids: both deletes have their placeholders in this order, so one argument
  // list serves them both.
  db::Args args{owner};
  args.insert(args.end(), ids.begin(), ids.end());
  auto v = ex.exec(
      ctx,
      "DELETE FROM `canvas_versions` WHERE `owner_id` = ? AND `canvas_id` IN " + inList(ids.size()),
      args);
  if (!v) return Fail(v.error());
  auto c = ex.exec(
      ctx, "DELETE FROM `canvas` WHERE `owner_id` = ? AND `id` IN " + inList(ids.size()), args);
  if (!c) return Fail(c.error());
  return {};
}

}  // namespace detail

Result<std::vector<Canvas>> Store::ListCanvases(const Ctx& ctx) {
  return List<Canvas>(*db_, ctx, "WHERE `owner_id` = ? ORDER BY `updated_at` DESC",
                      {OwnerFromCtx(ctx)});
}

Result<Canvas> Store::GetCanvas(const Ctx& ctx, std::string_view id) {
  return First<Canvas>(*db_, ctx, "WHERE `owner_id` = ? AND `id` = ? ORDER BY `id` LIMIT 1",
                       {OwnerFromCtx(ctx), id});
}

// Looks the id up across all owners, so an id held by someone else also counts as existing.
// GetCanvas would answer not found for the same id.
Result<bool> Store::CanvasExists(const Ctx& ctx, std::string_view id) {
  auto row = db_->queryRow(ctx, "SELECT COUNT(*) FROM `canvas` WHERE `id` = ?", {id});
  if (!row) return Fail(row.error());
  return *row && (**row).int64(0) > 0;
}

Result<void> Store::CreateCanvas(const Ctx& ctx, Canvas& c) {
  c.ownerID = OwnerFromCtx(ctx);
  detail::StampTimes(*db_, db_->now(), c.createdAt, c.updatedAt);
  return detail::Insert(*db_, ctx, c);
}

Result<void> Store::TouchCanvas(const Ctx& ctx, std::string_view id, std::string_view title) {
  return touchCanvas(*db_, ctx, db_->now(), OwnerFromCtx(ctx), id, title);
}

Result<Canvas> Store::GetCanvasAnyOwner(const Ctx& ctx, std::string_view id) {
  return First<Canvas>(*db_, ctx, "WHERE `id` = ? ORDER BY `id` LIMIT 1", {id});
}

Result<std::vector<Canvas>> Store::ListProjectCanvases(const Ctx& ctx, std::string_view projectID) {
  return List<Canvas>(
      *db_, ctx,
      "WHERE `owner_id` = ? AND `project_id` = ? ORDER BY `sort_order` ASC, `created_at` ASC",
      {OwnerFromCtx(ctx), projectID});
}

// Canvases that belong to no project, of all owners, oldest first. COALESCE makes a NULL
// project_id and an empty one count alike.
Result<std::vector<Canvas>> Store::LegacyCanvases(const Ctx& ctx) {
  return List<Canvas>(*db_, ctx, "WHERE COALESCE(`project_id`, '') = '' ORDER BY `created_at` ASC",
                      {});
}

// Builds the SET list from the map, adding each column's placeholder and its value in the same
// step so that they stay paired. Given only a title, the statement sets title and updated_at and
// binds title, now, id. An empty map still moves updated_at. The owner isn't part of the
// condition.
Result<void> Store::UpdateCanvasFields(const Ctx& ctx, std::string_view id, const Fields& fields) {
  const auto& table = detail::Rows<Canvas>::table();
  std::string sql = "UPDATE `canvas` SET ";
  db::Args args;
  bool first = true;
  // Column names cannot be bound, so only the table's own columns get into the statement.
  for (const auto& [col, value] : fields) {
    // The id is a real column but is refused as well, since it is the key that the WHERE clause
    // selects by. One bad name rejects the whole update before anything is sent.
    if (!table.column(col) || col == "id")
      return Fail(Code::Invalid, "unknown canvas column " + col);
    sql += first ? "" : ", ";
    sql += db::Quote(col) + " = ?";
    args.push_back(value);
    first = false;
  }
  // An updated_at supplied by the caller wins; adding ours too would assign the same column twice.
  if (!fields.contains("updated_at")) {
    sql += first ? "" : ", ";
    sql += "`updated_at` = ?";
    args.emplace_back(db_->now());
  }
  sql += " WHERE `id` = ?";
  args.emplace_back(id);
  auto n = db_->exec(ctx, sql, args);
  if (!n) return Fail(n.error());
  return {};
}

Result<void> Store::UpsertCanvas(const Ctx& ctx, Canvas& c) {
  c.ownerID = OwnerFromCtx(ctx);
  detail::StampTimes(*db_, db_->now(), c.createdAt, c.updatedAt);
  return detail::Upsert(*db_, ctx, c,
                        {"owner_id", "project_id", "sort_order", "title", "updated_at"});
}

Result<void> Store::DeleteCanvas(const Ctx& ctx, std::string_view id) {
  // One transaction, so a canvas row never goes while its versions stay (or the reverse).
  std::string owner = OwnerFromCtx(ctx);
  return db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    auto n = tx.exec(ctx, "DELETE FROM `canvas` WHERE `owner_id` = ? AND `id` = ?", {owner, id});
    if (!n) return Fail(n.error());
    // Deleting the canvas row first doubles as the check for existence and ownership: with no
    // match, the versions are never touched. The version delete has no such check, as a canvas may
    // have no versions.
    if (*n == 0) return Fail(ErrNotFound());
    auto v = tx.exec(ctx, "DELETE FROM `canvas_versions` WHERE `owner_id` = ? AND `canvas_id` = ?",
                     {owner, id});
    if (!v) return Fail(v.error());
    return {};
  });
}

Result<void> Store::DeleteProjectCanvases(const Ctx& ctx, std::string_view projectID) {
  std::string owner = OwnerFromCtx(ctx);
  return db_->withTx(ctx, [&](db::Executor& tx) {
    return detail::DeleteProjectCanvases(tx, ctx, owner, projectID);
  });
}

Result<CanvasVersion> Store::LatestCanvasVersion(const Ctx& ctx, std::string_view canvasID) {
  return First<CanvasVersion>(
      *db_, ctx,
      "WHERE `owner_id` = ? AND `canvas_id` = ? ORDER BY `version` DESC, `id` ASC LIMIT 1",
      {OwnerFromCtx(ctx), canvasID});
}

Result<CanvasVersion> Store::GetCanvasVersion(const Ctx& ctx, std::string_view canvasID,
                                              int64_t version) {
  return First<CanvasVersion>(
      *db_, ctx, "WHERE `owner_id` = ? AND `canvas_id` = ? AND `version` = ? ORDER BY `id` LIMIT 1",
      {OwnerFromCtx(ctx), canvasID, version});
}

Result<std::vector<CanvasVersion>> Store::ListCanvasVersions(const Ctx& ctx,
                                                             std::string_view canvasID) {
  return List<CanvasVersion>(*db_, ctx,
                             "WHERE `owner_id` = ? AND `canvas_id` = ? ORDER BY `version` DESC",
                             {OwnerFromCtx(ctx), canvasID});
}

Result<void> Store::CreateCanvasVersion(const Ctx& ctx, CanvasVersion& v) {
  v.ownerID = OwnerFromCtx(ctx);
  // A version passes only its creation time, while StampTimes takes two, so the second goes to a
  // throwaway.
  Time unused;
  detail::StampTimes(*db_, db_->now(), v.createdAt, unused);
  return detail::Insert(*db_, ctx, v);
}

Result<std::vector<int64_t>> Store::PruneCanvasVersions(const Ctx& ctx, std::string_view canvasID,
                                                        int keep) {
  // Must come before the cast to size_t in pruneVersions: -1 would turn into a huge number there
  // and nothing would be pruned. As 0 it removes every version.
  if (keep < 0) keep = 0;
  std::string owner = OwnerFromCtx(ctx);
  std::vector<int64_t> removed;
  auto r = db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    return pruneVersions(tx, ctx, owner, canvasID, keep, removed);
  });
  if (!r) return Fail(r.error());
  return removed;
}

// Saves a version, optionally touches its canvas, and prunes, returning the pruned numbers.
// touchTitle has three cases: absent leaves the canvas row alone, empty moves only updated_at, and
// text sets the title as well.
Result<std::vector<int64_t>> Store::SaveCanvasVersion(const Ctx& ctx, CanvasVersion& v,
                                                      std::optional<std::string_view> touchTitle,
                                                      int keep) {
  if (keep < 0) keep = 0;
  std::string owner = OwnerFromCtx(ctx);
  Time now = db_->now();
  // Work on a copy, so a failed save leaves the caller's v as it was; it is assigned back only
  // after the transaction succeeds.
  CanvasVersion row = v;
  row.ownerID = owner;
  Time unused;
  detail::StampTimes(*db_, now, row.createdAt, unused);
  std::vector<int64_t> removed;
  // One commit for the whole save instead of one per statement.
  auto r = db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    if (touchTitle) {
      // Touching first means a missing canvas ends the save before a version is inserted for it.
      if (auto t = touchCanvas(tx, ctx, now, owner, row.canvasID, *touchTitle); !t) return t;
    }
    if (auto i = detail::Insert(tx, ctx, row); !i) return i;
    // Pruning after the insert counts the new version too: with 1, 2, 3 stored, a new 4 and keep =
    // 3, version 1 goes. With keep = 0 even the new one is removed.
    return pruneVersions(tx, ctx, owner, row.canvasID, keep, removed);
  });
  if (!r) return Fail(r.error());
  v = row;
  return removed;
}

}  // namespace loomhall::store
