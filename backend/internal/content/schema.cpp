/*
 * Describes the database tables as data: each column's kind and size, the primary key and the
 * indexes. Small helpers make the columns, make assembles a table and its index names, and build
 * lists the tables in their fixed order. The list is built on first use and then shared read-only,
 * so callers may keep references and pointers into it.
 */
#include "content/schema.h"

#include <stdexcept>

#include "content/records.h"

namespace loomhall::content {
namespace {

// Varchar is the one kind here that carries a size. As with the other helpers, the column may be
// NULL and has no default unless the caller sets them afterwards.
Column vc(std::string name, int n) {
  return {std::move(name), Kind::Varchar, n};
}
Column text(std::string name) {
  return {std::move(name), Kind::Text};
}
Column longText(std::string name) {
  return {std::move(name), Kind::LongText};
}
Column integer(std::string name) {
  return {std::move(name), Kind::Integer};
}
Column boolean(std::string name) {
  return {std::move(name), Kind::Boolean};
}
Column time(std::string name) {
  return {std::move(name), Kind::Time};
}

// Single-column indexes are named idx_<table>_<column>.
Table make(std::string_view name, std::vector<Column> cols, std::vector<std::string> pk,
           std::vector<std::string> indexed, std::vector<Index> extra = {}) {
  Table t;
  t.name = name;
  t.columns = std::move(cols);
  t.primaryKey = std::move(pk);
  // Needs t.name to be set already. Table "files" with column "sha256" gives the non-unique index
  // idx_files_sha256.
  for (auto& c : indexed) t.indexes.push_back({"idx_" + t.name + "_" + c, {c}, false});
  // Extra indexes bring their own name, column list and unique flag, for cases the naming rule
  // above doesn't cover.
  for (auto& i : extra) t.indexes.push_back(std::move(i));
  return t;
}

// The order of the push_back calls is the order Tables returns, and it must stay in step with All.
std::vector<Table> build() {
  std::vector<Table> ts;
  ts.push_back(
      make(kSessions,
           {vc("token", 64), text("home_token"), vc("home_app_code", 64), vc("user_id", 64),
            vc("name", 255), vc("phone", 32), time("created_at"), time("updated_at")},
           {"token"}, {}));
  ts.push_back(
      make(kProjects,
           {vc("id", 64), vc("owner_id", 64), vc("type", 16), vc("title", 512), vc("path", 2048),
            boolean("cloud_sync"), time("last_opened_at"), time("created_at"), time("updated_at")},
           {"id"}, {"owner_id", "last_opened_at"}));
  ts.push_back(make(kCanvas,
                    {vc("id", 128), vc("owner_id", 64), vc("project_id", 64), integer("sort_order"),
                     vc("title", 512), vc("thumb", 512), time("created_at"), time("updated_at")},
                    {"id"}, {"owner_id", "project_id", "updated_at"}));
  // canvas_id is 128 wide to match the id of the canvas table. The unique index lets a canvas hold
  // a given version number once, and its leading column also serves lookups by canvas alone.
  ts.push_back(make(kCanvasVersions,
                    {vc("id", 64), vc("owner_id", 64), vc("canvas_id", 128), integer("version"),
                     integer("node_count"), time("created_at")},
                    {"id"}, {"owner_id"},
                    {{"idx_canvas_version", {"canvas_id", "version"}, true}}));
  ts.push_back(make(
      kFiles,
      {vc("id", 64), vc("owner_id", 64), vc("project_id", 64), vc("cloud_id", 64), vc("name", 512),
       integer("size"), vc("mime", 128), vc("path", 1024), vc("lib_id", 64), vc("folder_id", 64),
       vc("title", 512), text("tags"), vc("source", 128), vc("sha256", 64), vc("chunk_status", 32),
       vc("vector_status", 32), integer("chunks"), time("created_at"), time("updated_at")},
      {"id"}, {"owner_id", "project_id", "cloud_id", "lib_id", "sha256", "created_at"}));
  {
    // Built apart because integer() gives a nullable column without a default. Both settings must
    // be made before the column is copied into the list below. The default is the SQL literal 1,
    // the same start value as AppKV::version.
    Column version = integer("version");
    version.notNull = true;
    version.defaultValue = "1";
    // The key spans owner, app and key, so the same key name can exist under another app or owner.
    ts.push_back(make(kAppKV,
                      {vc("owner_id", 64), vc("app_id", 128), vc("key", 255), longText("value"),
                       version, time("updated_at")},
                      {"owner_id", "app_id", "key"}, {}));
  }
  ts.push_back(
      make(kGenerations,
           {vc("id", 64), vc("owner_id", 64), vc("type", 16), vc("model", 255), text("prompt"),
            longText("params"), longText("result"), vc("status", 16), text("error_msg"),
            vc("task_id", 64), vc("topic_id", 64), time("created_at"), time("updated_at")},
           {"id"}, {"owner_id", "type", "topic_id", "created_at"}));
  // hidden_at is the one nullable time, matching the optional field of the record. The attached
  // generation has no column, as it is filled in for replies and not stored.
  ts.push_back(make(kGenerationCards,
                    {vc("id", 64),
                     vc("owner_id", 64),
                     vc("generation_id", 64),
                     vc("type", 16),
                     integer("item_index"),
                     vc("status", 16),
                     text("error_msg"),
                     vc("file_id", 64),
                     text("url"),
                     {"hidden_at", Kind::NullableTime},
                     time("created_at"),
                     time("updated_at")},
                    {"id"}, {"owner_id", "generation_id"}));
  ts.push_back(make(kWorkflowRuns,
                    {vc("id", 64), vc("owner_id", 64), vc("project_id", 128), vc("status", 16),
                     longText("data"), time("created_at"), time("updated_at")},
                    {"id"}, {"owner_id", "project_id", "created_at"}));
  return ts;
}

}  // namespace

// Matches the exact name and returns null when there is none. The pointer refers into this table,
// so it is valid while the table lives and its columns are unchanged.
const Column* Table::column(std::string_view n) const {
  for (const auto& c : columns) {
    if (c.name == n) return &c;
  }
  return nullptr;
}

const std::vector<Table>& Tables() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const std::vector<Table> tables = build();
  return tables;
}

const Table& TableOf(std::string_view tableName) {
  for (const auto& t : Tables()) {
    if (t.name == tableName) return t;
  }
  // Takes table names such as "files", not record names such as "File". A miss is treated as a
  // programming error, so it throws instead of returning a Result.
  throw std::logic_error("unknown table " + std::string(tableName));
}

}  // namespace loomhall::content
