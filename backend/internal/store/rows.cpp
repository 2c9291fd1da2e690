/*
 * Turns content records into positional statement values and result rows back into records, and
 * builds the SQL text around them. ColumnList, Marks and InsertSQL walk a table's columns in
 * order, and the values function of a record lists its fields in that same order, so the n-th
 * value binds to the n-th mark. The matching read takes the fields back by index from a row
 * selected with the same column list. The link is by position, not name: a column added or moved
 * in a table needs the same change in both functions of its record.
 */
#include "store/rows.h"

namespace loomhall::store::detail {

using namespace content;

// The alias goes in unquoted, so it must be a plain identifier: alias "f" over id and name gives
// f.`id`,f.`name`.
std::string ColumnList(const Table& t, std::string_view alias) {
  std::string s;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) s += ',';
    if (!alias.empty()) {
      s += alias;
      s += '.';
    }
    s += db::Quote(t.columns[i].name);
  }
  return s;
}

// The first mark has no comma before it; n = 0 gives "()".
std::string Marks(size_t n) {
  std::string s = "(";
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s + ")";
}

// Columns and marks are counted from the same table, so they agree, and the caller's values must
// be as many. The text ends open, which lets Upsert and upsertKV append their conflict clause.
std::string InsertSQL(const Table& t) {
  return "INSERT INTO " + db::Quote(t.name) + " (" + ColumnList(t) + ") VALUES " +
         Marks(t.columns.size());
}

namespace {

bool skipped(const Column& c, std::initializer_list<std::string_view> skip) {
  for (auto s : skip) {
    if (c.name == s) return true;
  }
  return false;
}

}  // namespace

// The names come back unquoted because Upsert quotes them itself. Save leaves out id and
// created_at here, so a row that already exists keeps its creation time.
std::vector<std::string> ColumnsExcept(const Table& t,
                                       std::initializer_list<std::string_view> skip) {
  std::vector<std::string> out;
  for (const auto& c : t.columns) {
    if (!skipped(c, skip)) out.push_back(c.name);
  }
  return out;
}

// Expects the full value list in column order, since index i picks both the column and its value.
// With columns id, title, updated_at and id skipped, the result is "`title` = ?, `updated_at` = ?"
// with values 1 and 2. Save then appends the id for the mark in its WHERE.
std::pair<std::string, db::Args> SetClause(const Table& t, const db::Args& values,
                                           std::initializer_list<std::string_view> skip) {
  std::string set;
  db::Args args;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (skipped(t.columns[i], skip)) continue;
    // Tests the text, not i: when column 0 is skipped, the first column written has i = 1 and must
    // still get no comma.
    if (!set.empty()) set += ", ";
    set += db::Quote(t.columns[i].name) + " = ?";
    args.push_back(values.at(i));
  }
  return {std::move(set), std::move(args)};
}

db::Args Rows<Session>::values(const Session& r) {
  return {r.token, r.homeToken, r.homeAppCode, r.userID, r.name, r.phone, r.createdAt, r.updatedAt};
}
Session Rows<Session>::read(const db::Row& w) {
  return {w.text(0), w.text(1), w.text(2), w.text(3), w.text(4), w.text(5), w.time(6), w.time(7)};
}

db::Args Rows<Project>::values(const Project& r) {
  return {r.id,        r.ownerID,      r.type,      r.title,    r.path,
          r.cloudSync, r.lastOpenedAt, r.createdAt, r.updatedAt};
}
Project Rows<Project>::read(const db::Row& w) {
  return {w.text(0),    w.text(1), w.text(2), w.text(3), w.text(4),
          w.boolean(5), w.time(6), w.time(7), w.time(8)};
}

// The cast hands db::Args a long long whatever integer type the field has.
db::Args Rows<Canvas>::values(const Canvas& r) {
  return {r.id,    r.ownerID, r.projectID, static_cast<long long>(r.sortOrder),
          r.title, r.thumb,   r.createdAt, r.updatedAt};
}
Canvas Rows<Canvas>::read(const db::Row& w) {
  return {w.text(0), w.text(1), w.text(2), w.int64(3), w.text(4), w.text(5), w.time(6), w.time(7)};
}

db::Args Rows<CanvasVersion>::values(const CanvasVersion& r) {
  return {r.id,
          r.ownerID,
          r.canvasID,
          static_cast<long long>(r.version),
          static_cast<long long>(r.nodeCount),
          r.createdAt};
}
CanvasVersion Rows<CanvasVersion>::read(const db::Row& w) {
  return {w.text(0), w.text(1), w.text(2), w.int64(3), w.int64(4), w.time(5)};
}

db::Args Rows<File>::values(const File& r) {
  return {r.id,
          r.ownerID,
          r.projectID,
          r.cloudID,
          r.name,
          static_cast<long long>(r.size),
          r.mime,
          r.path,
          r.libID,
          r.folderID,
          r.title,
          r.tags,
          r.source,
          r.sha256,
          r.chunkStatus,
          r.vectorStatus,
          static_cast<long long>(r.chunks),
          r.createdAt,
          r.updatedAt};
}
// The braces fill File by position, so the indexes must follow both the column order and the order
// of its members: size is 5, chunks 16 and the times 17 and 18.
File Rows<File>::read(const db::Row& w) {
  return {w.text(0),  w.text(1),  w.text(2),   w.text(3),  w.text(4),  w.int64(5), w.text(6),
          w.text(7),  w.text(8),  w.text(9),   w.text(10), w.text(11), w.text(12), w.text(13),
          w.text(14), w.text(15), w.int64(16), w.time(17), w.time(18)};
}

// The version here is what a new row starts with; on a conflict upsertKV ignores it and raises the
// stored one.
db::Args Rows<AppKV>::values(const AppKV& r) {
  return {r.ownerID, r.appID, r.key, r.value, static_cast<long long>(r.version), r.updatedAt};
}
AppKV Rows<AppKV>::read(const db::Row& w) {
  return {w.text(0), w.text(1), w.text(2), w.text(3), w.int64(4), w.time(5)};
}

db::Args Rows<Generation>::values(const Generation& r) {
  return {r.id,     r.ownerID,  r.type,   r.model,   r.prompt,    r.params,   r.result,
          r.status, r.errorMsg, r.taskID, r.topicID, r.createdAt, r.updatedAt};
}
Generation Rows<Generation>::read(const db::Row& w) {
  return {w.text(0), w.text(1), w.text(2), w.text(3),  w.text(4),  w.text(5), w.text(6),
          w.text(7), w.text(8), w.text(9), w.text(10), w.time(11), w.time(12)};
}

db::Args Rows<GenerationCard>::values(const GenerationCard& r) {
  return {r.id,        r.ownerID,  r.generationID, r.type, static_cast<long long>(r.index),
          r.status,    r.errorMsg, r.fileID,       r.url,  r.hiddenAt,
          r.createdAt, r.updatedAt};
}
GenerationCard Rows<GenerationCard>::read(const db::Row& w) {
  GenerationCard c;
  c.id = w.text(0);
  c.ownerID = w.text(1);
  c.generationID = w.text(2);
  c.type = w.text(3);
  c.index = w.int64(4);
  c.status = w.text(5);
  c.errorMsg = w.text(6);
  c.fileID = w.text(7);
  c.url = w.text(8);
  // optTime, unlike the time calls below, because a card that is not hidden has no time here.
  c.hiddenAt = w.optTime(9);
  c.createdAt = w.time(10);
  c.updatedAt = w.time(11);
  return c;
}

db::Args Rows<WorkflowRun>::values(const WorkflowRun& r) {
  return {r.id, r.ownerID, r.projectID, r.status, r.data, r.createdAt, r.updatedAt};
}
WorkflowRun Rows<WorkflowRun>::read(const db::Row& w) {
  return {w.text(0), w.text(1), w.text(2), w.text(3), w.text(4), w.time(5), w.time(6)};
}

}  // namespace loomhall::store::detail
