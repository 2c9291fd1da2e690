// Making the tables: what is missing is added, nothing is ever dropped.
#include "store/schema.h"

#include <set>

#include "content/schema.h"

namespace loomhall::store {
namespace {

using db::Args;
using db::Database;
using db::Quote;

using content::Column;
using content::Kind;
using content::Table;

// Added only when a table is created on MariaDB. The _ci collation compares text without regard to
// case, keys included, while SQLite by default compares bytes.
constexpr std::string_view kMySQLTableOptions =
    "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// Gives the type for one column, used both by CREATE TABLE and by the ALTER that adds a missing
// column, so the two ways of making a column agree.
std::string columnType(const Column& c, bool mysql) {
  std::string t;
  switch (c.kind) {
    case Kind::Varchar:
      t = mysql ? "varchar(" + std::to_string(c.size) + ")" : "text";
      break;
    case Kind::Text:
      t = "text";
      break;
    case Kind::LongText:
      // One name serves both databases: SQLite treats a type name containing "text" as text.
      t = "longtext";
      break;
    case Kind::Integer:
      t = mysql ? "bigint" : "integer";
      break;
    case Kind::Boolean:
      t = mysql ? "boolean" : "numeric";
      break;
    case Kind::Time:
    case Kind::NullableTime:
      // The (3) keeps milliseconds; a plain datetime on MariaDB holds whole seconds.
      t = mysql ? "datetime(3) NULL" : "datetime";
      break;
  }
  if (c.notNull) t += " NOT NULL";
  // The default is pasted in as SQL, so a string default must carry its own quotes. SQLite adds a
  // NOT NULL column to an existing table only with a non-null default.
  if (!c.defaultValue.empty()) t += " DEFAULT " + c.defaultValue;
  return t;
}

std::string columnList(const std::vector<std::string>& cols) {
  std::string s = "(";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) s += ',';
    s += Quote(cols[i]);
  }
  return s + ")";
}

// Produces a single statement; the comma before PRIMARY KEY relies on the table having at least
// one column.
std::string createTable(const Table& t, bool mysql) {
  std::string s = "CREATE TABLE " + Quote(t.name) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) s += ',';
    s += Quote(t.columns[i].name) + " " + columnType(t.columns[i], mysql);
  }
  s += ",PRIMARY KEY " + columnList(t.primaryKey);
  // SQLite has no index clause inside CREATE TABLE, so Migrate makes its indexes with separate
  // statements afterwards.
  if (mysql) {
    for (const auto& ix : t.indexes) {
      s += std::string(",") + (ix.unique ? "UNIQUE INDEX " : "INDEX ") + Quote(ix.name) + " " +
           columnList(ix.columns);
    }
  }
  s += ")";
  if (mysql) s += " " + std::string(kMySQLTableOptions);
  return s;
}

std::string createIndex(const Table& t, const content::Index& ix) {
  return std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + Quote(ix.name) +
         " ON " + Quote(t.name) + columnList(ix.columns);
}

// Collects the first column of each row. Later lookups in the set are exact, case included.
Result<std::set<std::string>> names(Database& d, std::string_view sql, const Args& args) {
  auto rows = d.query(Ctx(), sql, args);
  if (!rows) return Fail(rows.error());
  std::set<std::string> out;
  for (const auto& r : *rows) out.insert(r.text(0));
  return out;
}

}  // namespace

// Takes each table through three checks: the table, its columns, its indexes. The steps share no
// explicit transaction, so a failure can leave earlier ones in place; the next run looks at what
// exists and goes on from there. Only names are compared, so a changed type or index definition in
// an existing table goes unnoticed.
Result<void> Migrate(Database& d) {
  bool mysql = d.dialect().mysql;
  Ctx ctx;
  for (const Table& t : content::Tables()) {
    // Only real tables count. A view with the table's name is taken as a missing table, and the
    // CREATE TABLE that follows fails on the name.
    auto exists =
        mysql ? d.queryRow(ctx,
                           "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
                           "DATABASE() AND table_name = ? AND table_type = 'BASE TABLE'",
                           {t.name})
              : d.queryRow(ctx,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                           {t.name});
    if (!exists) return Fail(exists.error());
    if (!*exists || (**exists).int64(0) == 0) {
      if (auto r = d.exec(ctx, createTable(t, mysql)); !r) return Fail(r.error());
      if (!mysql) {
        for (const auto& ix : t.indexes) {
          if (auto r = d.exec(ctx, createIndex(t, ix)); !r) return Fail(r.error());
        }
      }
      // A table just made already has its columns and indexes.
      continue;
    }

    auto cols =
        mysql ? names(d,
                      "SELECT column_name FROM information_schema.columns WHERE table_schema = "
                      "DATABASE() AND table_name = ?",
                      {t.name})
              : names(d, "SELECT name FROM pragma_table_info(?)", {t.name});
    if (!cols) return Fail(cols.error());
    // Columns come before indexes because a missing index may cover a column added here. An added
    // column lands at the end of the table, which does no harm to reads that name their columns,
    // as ColumnList does.
    for (const auto& c : t.columns) {
      if (cols->contains(c.name)) continue;
      auto sql =
          "ALTER TABLE " + Quote(t.name) + " ADD " + Quote(c.name) + " " + columnType(c, mysql);
      if (auto r = d.exec(ctx, sql); !r) return Fail(r.error());
    }

    // DISTINCT because MariaDB lists an index once per column it covers. The primary key's own
    // index may appear too and is simply never asked for.
    auto idx =
        mysql ? names(d,
                      "SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                      "table_schema = DATABASE() AND table_name = ?",
                      {t.name})
              : names(d, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?",
                      {t.name});
    if (!idx) return Fail(idx.error());
    for (const auto& ix : t.indexes) {
      if (idx->contains(ix.name)) continue;
      if (auto r = d.exec(ctx, createIndex(t, ix)); !r) return Fail(r.error());
    }
  }
  return {};
}

// An error from db::Open passes through unchanged, while one from Migrate gets the prefix. The
// database is closed before a failed migration is reported, so the caller gets either a database
// with its tables or no handle at all.
Result<std::unique_ptr<db::Database>> OpenDatabase(std::string_view driver, std::string_view dsn) {
  auto d = db::Open(driver, dsn);
  if (!d) return Fail(d.error());
  if (auto m = Migrate(**d); !m) {
    (*d)->Close();
    return Fail(Wrap("迁移表结构失败", m.error()));
  }
  return d;
}

}  // namespace loomhall::store
