// The database: SQLite in-process or a MySQL/MariaDB server, behind one small interface.
// Statements use "?" placeholders and every value is bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/time.h"

namespace loomhall::db {

// One bound parameter or one read column. A zero Time binds as NULL.
class Value {
 public:
  using Storage = std::variant<std::monostate, int64_t, double, std::string, Time>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Time t) {
    if (!IsZero(t)) v_ = t;
  }
  Value(const std::optional<Time>& t) {
    if (t && !IsZero(*t)) v_ = *t;
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const { return v_; }

  // Conversions for reading; NULL gives the empty value of each.
  std::string text() const;
  int64_t int64() const;
  double real() const;
  bool boolean() const { return int64() != 0; }
  Time time() const;
  std::optional<Time> optTime() const;

 private:
  Storage v_;
};

using Args = std::vector<Value>;

class Row {
 public:
  Row() = default;
  explicit Row(std::vector<Value> cols) : cols_(std::move(cols)) {}
  size_t size() const { return cols_.size(); }
  const Value& operator[](size_t i) const { return cols_.at(i); }
  bool isNull(size_t i) const { return cols_.at(i).isNull(); }
  std::string text(size_t i) const { return cols_.at(i).text(); }
  int64_t int64(size_t i) const { return cols_.at(i).int64(); }
  bool boolean(size_t i) const { return cols_.at(i).boolean(); }
  Time time(size_t i) const { return cols_.at(i).time(); }
  std::optional<Time> optTime(size_t i) const { return cols_.at(i).optTime(); }

 private:
  std::vector<Value> cols_;
};

// The statement forms that differ between the two databases.
struct Dialect {
  bool mysql = false;
  // "ON CONFLICT (`a`,`b`) DO UPDATE SET " or "ON DUPLICATE KEY UPDATE ".
  std::string onConflict(const std::vector<std::string>& keys) const;
  // The value the insert proposed for `col`, inside the conflict clause.
  std::string excluded(std::string_view col) const;
  // A locking read's suffix (empty on SQLite, whose one writer connection already serialises
  // transactions).
  std::string_view forUpdate() const { return mysql ? " FOR UPDATE" : ""; }
};

// Identifiers are quoted with backticks, which both databases accept.
std::string Quote(std::string_view ident);

// Runs statements. Errors: a unique-key violation has Code::Conflict (a MariaDB deadlock too,
// since both mean a concurrent writer got there first); a done context gives ctx.err().
class Executor {
 public:
  virtual ~Executor() = default;

  // Runs a statement that returns no rows; the result is the number of rows it matched.
  Result<int64_t> exec(const Ctx& ctx, std::string_view sql, const Args& args = {},
                       std::source_location loc = std::source_location::current());
  Result<std::vector<Row>> query(const Ctx& ctx, std::string_view sql, const Args& args = {},
                                 std::source_location loc = std::source_location::current());
  // The first row, or nullopt when none.
  Result<std::optional<Row>> queryRow(const Ctx& ctx, std::string_view sql, const Args& args = {},
                                      std::source_location loc = std::source_location::current());

  virtual const Dialect& dialect() const = 0;

  struct Outcome {
    int64_t affected = 0;
    std::vector<Row> rows;
  };

 protected:
  // Runs one statement; with `wantRows` the rows are collected.
  virtual Result<Outcome> run(const Ctx& ctx, std::string_view sql, const Args& args,
                              bool wantRows) = 0;
};

class Database : public Executor {
 public:
  // "sqlite" or "mysql".
  virtual std::string_view driver() const = 0;

  // Runs fn inside one transaction: commit when it returns a value, roll back on an error (or an
  // exception, which then propagates). On SQLite the transaction holds the one writer connection,
  // so fn must use the given executor, never this database (whose queries would not see its
  // writes).
  virtual Result<void> withTx(const Ctx& ctx,
                              const std::function<Result<void>(Executor& tx)>& fn) = 0;

  // Closes the pool; statements afterwards fail.
  virtual void Close() = 0;

  // The current time as this database keeps it (milliseconds on MariaDB), so a stamped record
  // equals what is read back.
  Time now() const { return normalize(Now()); }
  Time normalize(Time t) const { return dialect().mysql ? TruncateMillis(t) : t; }
};

// Opens the database; the tables are its user's. Errors: "不支持的数据库驱动: %s",
// "打开数据库失败: <cause>".
Result<std::unique_ptr<Database>> Open(std::string_view driver, std::string_view dsn);

// Refuses a MySQL DSN that Open could never use (its form, port or parameters), without
// connecting: "MariaDB 连接串无效: <cause>".
Result<void> CheckMySQLDSN(std::string_view dsn);

// The DSN adjustments made before opening.
std::string mysqlDSN(std::string_view dsn);
std::string sqliteDSN(std::string_view dsn);

}  // namespace loomhall::db
