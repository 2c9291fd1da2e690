/*
 * Holds the parts both database drivers share: value conversions, the SQL that differs by dialect,
 * timing and logging of statements, and the opening of a connection. The public Executor methods
 * wrap the driver's run, time it and pass the outcome to Diagnose before returning it. Open
 * adjusts the DSN and then hands over to the chosen driver.
 */
#include "db/db.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "db/internal.h"

namespace loomhall::db {

// NULL gives "". A double goes through std::to_string, which prints six decimals, so 0.5 becomes
// "0.500000".
std::string Value::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return "";
        else if constexpr (std::is_same_v<T, int64_t>)
          return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>)
          return std::to_string(v);
        else if constexpr (std::is_same_v<T, std::string>)
          return v;
        else
          return FormatSQLTime(v);
      },
      v_);
}

int64_t Value::int64() const {
  return std::visit(
      [](const auto& v) -> int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int64_t>)
          return v;
        else if constexpr (std::is_same_v<T, double>)
          return static_cast<int64_t>(v);
        else if constexpr (std::is_same_v<T, std::string>) {
          // DECIMAL sums and numeric text; a fraction is cut.
          try {
            // stoll stops at the first character that isn't part of the integer, so "12.75" gives
            // 12. Text without a leading number, or out of range, throws and ends up as 0.
            return static_cast<int64_t>(std::stoll(v));
          } catch (...) {
            return 0;
          }
        } else
          return 0;
      },
      v_);
}

double Value::real() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v_)) {
    try {
      return std::stod(*s);
    } catch (...) {
    }
  }
  // Reached for NULL, for a Time and for text that stod rejects.
  return 0;
}

Time Value::time() const {
  if (auto* t = std::get_if<Time>(&v_)) return *t;
  if (auto* s = std::get_if<std::string>(&v_)) {
    auto t = ParseDBTime(*s);
    if (t) return *t;
  }
  return Time{};
}

// NULL alone gives nullopt; a value that time() can't convert comes back as a present zero Time.
std::optional<Time> Value::optTime() const {
  if (isNull()) return std::nullopt;
  return time();
}

std::string Quote(std::string_view ident) {
  std::string out = "`";
  for (char c : ident) {
    // Doubling an inner backtick keeps it part of the name: a`b becomes `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string Dialect::onConflict(const std::vector<std::string>& keys) const {
  // The MySQL form names no columns, so keys is ignored and a clash on any unique key of the table
  // triggers the update.
  if (mysql) return "ON DUPLICATE KEY UPDATE ";
  std::string s = "ON CONFLICT (";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) s += ',';
    s += Quote(keys[i]);
  }
  s += ") DO UPDATE SET ";
  return s;
}

std::string Dialect::excluded(std::string_view col) const {
  if (mysql) return "VALUES(" + Quote(col) + ")";
  return "excluded." + Quote(col);
}

namespace {

// Uses the steady clock, so a change of the system time can't distort a duration.
double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

Result<int64_t> Executor::exec(const Ctx& ctx, std::string_view sql, const Args& args,
                               std::source_location loc) {
  auto start = std::chrono::steady_clock::now();
  auto r = run(ctx, sql, args, false);
  Result<int64_t> n =
      r ? Result<int64_t>(r->affected) : Result<int64_t>(std::unexpected(r.error()));
  // Called on success and failure alike; Diagnose itself decides whether there is something to
  // print.
  detail::Diagnose(loc, millisSince(start), n, sql);
  return n;
}

Result<std::vector<Row>> Executor::query(const Ctx& ctx, std::string_view sql, const Args& args,
                                         std::source_location loc) {
  auto start = std::chrono::steady_clock::now();
  auto r = run(ctx, sql, args, true);
  // For a query the logged count is the number of rows read, not rows changed.
  Result<int64_t> n = r ? Result<int64_t>(static_cast<int64_t>(r->rows.size()))
                        : Result<int64_t>(std::unexpected(r.error()));
  detail::Diagnose(loc, millisSince(start), n, sql);
  if (!r) return Fail(r.error());
  return std::move(r->rows);
}

Result<std::optional<Row>> Executor::queryRow(const Ctx& ctx, std::string_view sql,
                                              const Args& args, std::source_location loc) {
  // Every matching row is fetched before the first is picked, so a LIMIT in the statement saves
  // work. Passing loc on makes the log name the original caller instead of this line.
  auto rows = query(ctx, sql, args, loc);
  if (!rows) return Fail(rows.error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows->front()));
}

namespace detail {

void Diagnose(std::source_location loc, double millis, const Result<int64_t>& rows,
              std::string_view sql) {
  // Exactly 1000 ms does not yet count as slow.
  bool slow = millis > 1000.0;
  if (rows && !slow) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string_view file = loc.file_name();
  // "internal/" has nine characters, so "backend/internal/db/db.cpp" is shortened to "db/db.cpp".
  if (auto p = file.rfind("internal/"); p != std::string_view::npos) file.remove_prefix(p + 9);
  std::string what = rows ? "SLOW SQL >= 1s" : rows.error().message;
  std::string count = rows ? std::to_string(*rows) : "-";
  // The string views need not end in a null byte, so their lengths are passed along. The SQL is
  // printed with its placeholders; bound values are not handed to this function.
  std::fprintf(stderr, "%s %.*s:%u %s\n[%.3fms] [rows:%s] %.*s\n", stamp,
               static_cast<int>(file.size()), file.data(), static_cast<unsigned>(loc.line()),
               what.c_str(), millis, count.c_str(), static_cast<int>(sql.size()), sql.data());
}

}  // namespace detail

Result<std::unique_ptr<Database>> Open(std::string_view driver, std::string_view dsn) {
  Result<std::unique_ptr<Database>> d;
  if (driver == "mysql") {
    d = detail::OpenMySQL(mysqlDSN(dsn));
  } else if (driver == "sqlite") {
    d = detail::OpenSQLite(sqliteDSN(dsn));
  } else {
    return Fail(Code::Invalid, "不支持的数据库驱动: " + std::string(driver));
  }
  if (!d) return Fail(Wrap("打开数据库失败", d.error()));
  return d;
}

Result<void> CheckMySQLDSN(std::string_view dsn) {
  // Checks the DSN after the same adjustment Open makes, so both judge the same string.
  if (auto ok = detail::CheckMySQL(mysqlDSN(dsn)); !ok)
    return Fail(Wrap("MariaDB 连接串无效", ok.error()));
  return {};
}

std::string mysqlDSN(std::string_view dsn) {
  std::string out(dsn);
  for (std::string_view p : {"parseTime=true", "charset=utf8mb4", "loc=Local"}) {
    // The name keeps its "=", and a parameter already in the DSN wins over the default. For
    // example, "u@/d?charset=latin1" becomes "u@/d?charset=latin1&parseTime=true&loc=Local".
    std::string name(p.substr(0, p.find('=') + 1));
    if (out.find(name) != std::string::npos) continue;
    out += out.find('?') == std::string::npos ? '?' : '&';
    out += p;
  }
  return out;
}

std::string sqliteDSN(std::string_view dsn) {
  std::string out(dsn);
  if (out.find('?') == std::string::npos) {
    out += "?_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)&_pragma=foreign_keys(1)";
  }
  return out;
}

}  // namespace loomhall::db
