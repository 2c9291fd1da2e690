// The application's tables in a database: made when missing, completed when a column or index
// is missing, never dropped.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "db/db.h"

namespace loomhall::store {

// Makes missing tables, columns and indexes.
Result<void> Migrate(db::Database& d);

// Opens the database and makes the tables. Errors: those of db::Open,
// "迁移表结构失败: <cause>".
Result<std::unique_ptr<db::Database>> OpenDatabase(std::string_view driver, std::string_view dsn);

}  // namespace loomhall::store
