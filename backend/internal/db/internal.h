// Pieces shared by the two backends; not part of the unit's interface.
#pragma once

#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace loomhall::db::detail {

// Diagnostics on standard error: failed statements and slow ones (over 1 s), showing the
// statement with its placeholders, never the bound values.
void Diagnose(std::source_location loc, double millis, const Result<int64_t>& rows,
              std::string_view sql);

Result<std::unique_ptr<Database>> OpenSQLite(std::string_view dsn);
Result<std::unique_ptr<Database>> OpenMySQL(std::string_view dsn);
// What OpenMySQL checks before it connects.
Result<void> CheckMySQL(std::string_view dsn);

// A DSN in the Go MySQL driver form: user:pass@proto(addr)/dbname?k=v&k=v.
struct MySQLConfig {
  std::string user, password;
  std::string net = "tcp";  // "tcp" or "unix"
  std::string addr;         // host:port or a socket path
  unsigned port = 0;        // the port of a "tcp" address
  std::string dbName;
  std::vector<std::pair<std::string, std::string>> params;  // URL-decoded, in order

  std::string param(std::string_view name) const;
  bool has(std::string_view name) const;
};
Result<MySQLConfig> ParseMySQLDSN(std::string_view dsn);

// "a%20b" -> "a b" ("+" stays, as in a query value decoded by the Go driver it means a blank).
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace loomhall::db::detail
