/*
 * Checks the schema step against live databases by reading their catalogs back. The SchemaTest
 * cases work on the fixture's database: they compare its tables, columns and indexes with fixed
 * lists, or alter it, reopen it through OpenDatabase and look again. The test parameter is the
 * driver name, and the helpers pick the catalog query to match. The last two tests need no fixture
 * and use SQLite files in a temporary directory.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "store/store_fixture.h"
#include "testkit/testkit.h"

namespace loomhall::store {
namespace {

// The helpers return sets, so the order in which a catalog lists its entries does not affect a
// comparison.
class SchemaTest : public testing::StoreFixture {
 protected:
  // Closes and frees the old handle first, then runs the migration again over the same data. A
  // failed ASSERT leaves only this helper, not the calling test, and database is then empty.
  void reopen() {
    database->Close();
    database.reset();
    auto o = OpenDatabase(GetParam(), dsn);
    ASSERT_TRUE(o) << o.error().message;
    database = std::move(*o);
  }

  // Uses EXPECT because ASSERT works only in functions returning void. After a failed query the
  // result is an empty set.
  std::set<std::string> strings(std::string_view sql, const db::Args& args = {}) {
    auto rows = database->query(Ctx(), sql, args);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    std::set<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.insert(r.text(0));
    }
    return out;
  }
  std::set<std::string> tables() {
    return mysql() ? strings(
                         "SELECT table_name FROM information_schema.tables WHERE table_schema = "
                         "DATABASE()")
                   : strings("SELECT name FROM sqlite_master WHERE type = 'table'");
  }
  // Leaves out the indexes the database makes by itself for keys: PRIMARY on MariaDB, names
  // starting with sqlite_ on SQLite.
  std::set<std::string> indexes() {
    return mysql() ? strings(
                         "SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                         "table_schema = DATABASE() AND index_name <> 'PRIMARY'")
                   : strings(
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                         "'sqlite_%'");
  }
  std::set<std::string> columns(std::string_view table) {
    return mysql() ? strings(
                         "SELECT column_name FROM information_schema.columns WHERE table_schema = "
                         "DATABASE() AND table_name = ?",
                         {table})
                   : strings("SELECT name FROM pragma_table_info(?)", {table});
  }
  // Everything the schema step could have changed.
  std::vector<std::string> schemaText() {
    // SQLite stores no SQL for its automatic indexes, so COALESCE puts their name in its place.
    if (!mysql()) {
      auto s = strings("SELECT COALESCE(sql, name) FROM sqlite_master");
      return {s.begin(), s.end()};
    }
    // tables() is sorted, so two calls list the statements in the same order and can be compared
    // directly. SHOW CREATE TABLE returns the table name first and the statement second, hence
    // text(1).
    std::vector<std::string> out;
    for (const auto& t : tables()) {
      auto row = database->queryRow(Ctx(), "SHOW CREATE TABLE " + db::Quote(t));
      EXPECT_TRUE(row && *row);
      if (row && *row) out.push_back((**row).text(1));
    }
    return out;
  }
};

// The sets must match exactly, so a table or index added to the schema fails here until it is
// listed. The key-value and session tables have no index besides their primary key.
TEST_P(SchemaTest, NewDatabaseHasTheNineTablesAndTheirIndexes) {
  EXPECT_EQ(database->driver(), GetParam());
  EXPECT_EQ(tables(),
            (std::set<std::string>{"sessions", "projects", "canvas", "canvas_versions", "files",
                                   "app_kv", "generations", "generation_cards", "workflow_runs"}));
  EXPECT_EQ(indexes(), (std::set<std::string>{
                           "idx_projects_owner_id",
                           "idx_projects_last_opened_at",
                           "idx_canvas_owner_id",
                           "idx_canvas_project_id",
                           "idx_canvas_updated_at",
                           "idx_canvas_versions_owner_id",
                           "idx_canvas_version",
                           "idx_files_owner_id",
                           "idx_files_project_id",
                           "idx_files_cloud_id",
                           "idx_files_lib_id",
                           "idx_files_sha256",
                           "idx_files_created_at",
                           "idx_generations_owner_id",
                           "idx_generations_type",
                           "idx_generations_topic_id",
                           "idx_generations_created_at",
                           "idx_generation_cards_owner_id",
                           "idx_generation_cards_generation_id",
                           "idx_workflow_runs_owner_id",
                           "idx_workflow_runs_project_id",
                           "idx_workflow_runs_created_at",
                       }));
  EXPECT_EQ(columns("generation_cards"),
            (std::set<std::string>{"id", "owner_id", "generation_id", "type", "item_index",
                                   "status", "error_msg", "file_id", "url", "hidden_at",
                                   "created_at", "updated_at"}));
  // The same 19 that Rows<File> writes and reads by position. The count catches a column added on
  // one side, not a changed order.
  EXPECT_EQ(columns("files").size(), 19u);
}

// Column widths and table options exist on MariaDB only.
class MySQLSchemaTest : public SchemaTest {};

// Compares what the server reports, which is not always the text columnType wrote: boolean comes
// back as tinyint(1) and bigint with a display width. The second word is nullability, so
// "bigint(20) NO" shows that NOT NULL arrived.
TEST_P(MySQLSchemaTest, ColumnTypesAndTableOptions) {
  auto type = [&](std::string table, std::string col) {
    auto row = database->queryRow(
        Ctx(),
        "SELECT column_type, is_nullable FROM information_schema.columns WHERE table_schema = "
        "DATABASE() AND table_name = ? AND column_name = ?",
        {table, col});
    // Dereferences the row unchecked, so each table and column asked for below must exist.
    return (**row).text(0) + " " + (**row).text(1);
  };
  EXPECT_EQ(type("files", "name"), "varchar(512) YES");
  EXPECT_EQ(type("files", "tags"), "text YES");
  EXPECT_EQ(type("app_kv", "value"), "longtext YES");
  EXPECT_EQ(type("app_kv", "version"), "bigint(20) NO");
  EXPECT_EQ(type("projects", "cloud_sync"), "tinyint(1) YES");
  EXPECT_EQ(type("canvas", "created_at"), "datetime(3) YES");
  EXPECT_EQ(type("generation_cards", "hidden_at"), "datetime(3) YES");
  auto opts = database->query(Ctx(),
                              "SELECT engine, table_collation FROM information_schema.tables "
                              "WHERE table_schema = DATABASE()");
  ASSERT_TRUE(opts);
  // Covers every table in the database, so the engine and collation checks below hold for all
  // nine.
  ASSERT_EQ(opts->size(), 9u);
  for (const auto& r : *opts) {
    EXPECT_EQ(r.text(0), "InnoDB");
    EXPECT_EQ(r.text(1), "utf8mb4_unicode_ci");
  }
}

// An existing complete schema must come out of a second migration with identical definitions, not
// merely the same names.
TEST_P(SchemaTest, SecondOpenChangesNothing) {
  auto before = schemaText();
  reopen();
  EXPECT_EQ(schemaText(), before);
}

// Removes one thing of each kind that Migrate can add, an index, a column and a table, then
// reopens. The inserted row shows that the table was completed in place and not made anew.
TEST_P(SchemaTest, OpeningAddsWhatIsMissingAndKeepsRows) {
  ASSERT_TRUE(database->exec(Ctx(), "INSERT INTO `files` (`id`, `name`, `chunks`) VALUES (?, ?, ?)",
                             {"f1", "kept", 3}));
  // MariaDB needs the table named when an index is dropped; SQLite finds the index by its name
  // alone.
  ASSERT_TRUE(database->exec(Ctx(), mysql() ? "DROP INDEX `idx_files_sha256` ON `files`"
                                            : "DROP INDEX `idx_files_sha256`"));
  // No index covers this column, which matters on SQLite: it refuses to drop an indexed one.
  ASSERT_TRUE(database->exec(Ctx(), "ALTER TABLE `files` DROP COLUMN `chunks`"));
  ASSERT_TRUE(database->exec(Ctx(), "DROP TABLE `workflow_runs`"));
  reopen();
  EXPECT_TRUE(columns("files").contains("chunks"));
  EXPECT_TRUE(indexes().contains("idx_files_sha256"));
  EXPECT_TRUE(tables().contains("workflow_runs"));
  // Only the name is checked, since the value in chunks went with the dropped column.
  EXPECT_EQ(strings("SELECT `name` FROM `files` WHERE `id` = 'f1'"), std::set<std::string>{"kept"});
}

// Only the tests declared on MySQLSchemaTest run here. Those of SchemaTest are not inherited by a
// derived suite and are instantiated separately below.
INSTANTIATE_TEST_SUITE_P(MariaDB, MySQLSchemaTest, ::testing::Values("mysql"),
                         testing::BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, SchemaTest, ::testing::Values("sqlite", "mysql"),
                         testing::BackendName);

// Covers both sources of error: a migration failure carries the prefix, while an unknown driver is
// reported by db::Open without it.
TEST(OpenDatabase, SchemaFailureIsReported) {
  testkit::TempDir dir;
  auto path = (dir / "canvas.db").string();
  {
    // The block destroys the first handle before the same file is opened again.
    auto d = OpenDatabase("sqlite", path + "?");
    ASSERT_TRUE(d);
    ASSERT_TRUE((*d)->exec(Ctx(), "DROP TABLE `projects`"));
    // The view takes the name of the dropped table. Migrate finds no table called projects, tries
    // to create it and fails because the name is in use.
    ASSERT_TRUE((*d)->exec(Ctx(), "CREATE VIEW `projects` AS SELECT 1 AS `id`"));
  }
  auto again = OpenDatabase("sqlite", path);
  ASSERT_FALSE(again);
  // Only the prefix is compared, as the rest is the database's own wording.
  EXPECT_TRUE(again.error().message.starts_with("迁移表结构失败: ")) << again.error().message;

  auto driver = OpenDatabase("postgres", "x");
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message, "不支持的数据库驱动: postgres");
}

// Shows that the tables come from the migration in OpenDatabase: a database opened through
// db::Open alone stays empty, with a count of 0.
TEST(OpenDatabase, ThePlainLayerMakesNoTables) {
  testkit::TempDir dir;
  auto d = db::Open("sqlite", (dir / "plain.db").string());
  ASSERT_TRUE(d) << d.error().message;
  auto n = (*d)->queryRow(Ctx(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((**n).int64(0), 0);
}

}  // namespace
}  // namespace loomhall::store
