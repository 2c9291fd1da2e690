// Records to statement values and rows back to records; private to the store.
#pragma once

#include <source_location>
#include <string>
#include <vector>

#include "content/records.h"
#include "content/schema.h"
#include "db/db.h"

namespace loomhall::store::detail {

// Per record: its table, its values in column order and the record read from a row whose
// first columns are the table's columns in order.
template <class R>
struct Rows;

#define QF_ROWS(R, TABLE)                             \
  template <>                                         \
  struct Rows<content::R> {                           \
    static const content::Table& table() {            \
      static const auto& t = content::TableOf(TABLE); \
      return t;                                       \
    }                                                 \
    static db::Args values(const content::R& r);      \
    static content::R read(const db::Row& row);       \
  };

QF_ROWS(Session, content::kSessions)
QF_ROWS(Project, content::kProjects)
QF_ROWS(Canvas, content::kCanvas)
QF_ROWS(CanvasVersion, content::kCanvasVersions)
QF_ROWS(File, content::kFiles)
QF_ROWS(AppKV, content::kAppKV)
QF_ROWS(Generation, content::kGenerations)
QF_ROWS(GenerationCard, content::kGenerationCards)
QF_ROWS(WorkflowRun, content::kWorkflowRuns)
#undef QF_ROWS

// "`a`,`b`,..." (with "alias." before each when given).
std::string ColumnList(const content::Table& t, std::string_view alias = "");
// "INSERT INTO `t` (`a`,...) VALUES (?,...)"
std::string InsertSQL(const content::Table& t);
// "(?,?,?)" with n marks.
std::string Marks(size_t n);

template <class R>
std::string SelectFrom() {
  const auto& t = Rows<R>::table();
  return "SELECT " + ColumnList(t) + " FROM " + db::Quote(t.name) + " ";
}

template <class R>
Result<std::vector<R>> List(db::Executor& ex, const Ctx& ctx, std::string_view rest,
                            const db::Args& args,
                            std::source_location loc = std::source_location::current()) {
  auto rows = ex.query(ctx, SelectFrom<R>() + std::string(rest), args, loc);
  if (!rows) return Fail(rows.error());
  std::vector<R> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(Rows<R>::read(row));
  return out;
}

// The first row, or ErrNotFound.
template <class R>
Result<R> First(db::Executor& ex, const Ctx& ctx, std::string_view rest, const db::Args& args,
                std::source_location loc = std::source_location::current()) {
  auto row = ex.queryRow(ctx, SelectFrom<R>() + std::string(rest), args, loc);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NotFoundError());
  return Rows<R>::read(**row);
}

template <class R>
Result<void> Insert(db::Executor& ex, const Ctx& ctx, const R& r,
                    std::source_location loc = std::source_location::current()) {
  auto n = ex.exec(ctx, InsertSQL(Rows<R>::table()), Rows<R>::values(r), loc);
  if (!n) return Fail(n.error());
  return {};
}

// Insert that, when the primary key exists, sets `update` columns to the proposed values.
template <class R>
Result<void> Upsert(db::Executor& ex, const Ctx& ctx, const R& r,
                    const std::vector<std::string>& update,
                    std::source_location loc = std::source_location::current()) {
  const auto& t = Rows<R>::table();
  std::string sql = InsertSQL(t) + " " + ex.dialect().onConflict(t.primaryKey);
  for (size_t i = 0; i < update.size(); ++i) {
    if (i) sql += ',';
    sql += db::Quote(update[i]) + "=" + ex.dialect().excluded(update[i]);
  }
  auto n = ex.exec(ctx, sql, Rows<R>::values(r), loc);
  if (!n) return Fail(n.error());
  return {};
}

// Automatic times of an inserted record: unset ones take `now`; set ones are kept at the
// precision the database stores, so the caller's record equals what is read back.
inline void StampTimes(const db::Database& d, Time now, Time& createdAt, Time& updatedAt) {
  createdAt = IsZero(createdAt) ? now : d.normalize(createdAt);
  updatedAt = IsZero(updatedAt) ? now : d.normalize(updatedAt);
}

// The outcome of a statement whose row count does not matter.
inline Result<void> Done(const Result<int64_t>& n) {
  if (!n) return Fail(n.error());
  return {};
}
// The outcome of an update or delete that must have touched a row.
inline Result<void> DoneOrNotFound(const Result<int64_t>& n) {
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(NotFoundError());
  return {};
}

// Deletes the owner's canvases of a project with their versions, inside the caller's transaction.
Result<void> DeleteProjectCanvases(db::Executor& ex, const Ctx& ctx, const std::string& owner,
                                   std::string_view projectID);

// Columns of the table other than the given ones, in table order.
std::vector<std::string> ColumnsExcept(const content::Table& t,
                                       std::initializer_list<std::string_view> skip);

// "`a` = ?, `b` = ?" over the table's columns except `skip`, with the record's values for them.
std::pair<std::string, db::Args> SetClause(const content::Table& t, const db::Args& values,
                                           std::initializer_list<std::string_view> skip);

// Whole-record save by id (the owner already stamped): a record without id is inserted; else
// the row with that id, whoever owns it, takes every column but the id and `updated_at` = now;
// when there is no such row the record is inserted. A record whose creation time is unset keeps
// the stored one rather than wiping it.
template <class R>
Result<void> Save(db::Database& d, const Ctx& ctx, R& r) {
  const auto& t = Rows<R>::table();
  Time now = d.now();
  if (r.id.empty()) {
    StampTimes(d, now, r.createdAt, r.updatedAt);
    return Insert(d, ctx, r);
  }
  R row = r;
  row.updatedAt = now;
  row.createdAt = d.normalize(row.createdAt);
  auto [set, args] = IsZero(row.createdAt)
                         ? SetClause(t, Rows<R>::values(row), {"id", "created_at"})
                         : SetClause(t, Rows<R>::values(row), {"id"});
  args.emplace_back(row.id);
  auto n = d.exec(ctx, "UPDATE " + db::Quote(t.name) + " SET " + set + " WHERE `id` = ?", args);
  if (!n) return Fail(n.error());
  if (*n == 0) {
    StampTimes(d, now, row.createdAt, row.updatedAt);
    if (auto u = Upsert(d, ctx, row, ColumnsExcept(t, {"id", "created_at"})); !u) return u;
  }
  r = row;
  return {};
}

}  // namespace loomhall::store::detail
