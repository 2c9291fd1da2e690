// MySQL/MariaDB over libmariadb: a pool of connections, prepared statements cached per connection.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "db/internal.h"

namespace loomhall::db::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Beyond this many connections, lent and idle together, callers wait in acquire.
constexpr int kMaxOpen = 20;
constexpr size_t kMaxIdle = 5;
// Counted from when a connection was made, not from its last use, and checked when it is lent or
// returned.
constexpr auto kMaxLifetime = std::chrono::minutes(30);
// Per connection. Statements after the limit still run but are prepared and closed each time.
constexpr size_t kMaxCachedStatements = 256;

// A DSN turned into what connect() and the time conversion need. The session variables keep their
// DSN order, which is the order they are set in.
struct Settings {
  MySQLConfig cfg;
  std::string charset = "utf8mb4";
  std::string collation;
  bool utc = false;
  unsigned connectTimeout = 0, readTimeout = 0, writeTimeout = 0;  // seconds, 0 = none
  std::vector<std::pair<std::string, std::string>> sessionVars;
};

// Go durations as the driver's DSN writes them ("30s", "1m30s", "500ms"), rounded up to seconds.
Result<unsigned> durationSeconds(std::string_view s) {
  // Parts are added up in seconds: "1m30s" is 60 + 30 = 90. "500ms" is 0.5, which the end of the
  // function rounds up to 1, since 0 would mean no limit.
  double total = 0;
  size_t i = 0;
  if (s.empty()) return Fail(Code::Invalid, "invalid duration");
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    if (start == i) return Fail(Code::Invalid, "invalid duration " + std::string(s));
    double n = 0;
    auto [end, ec] = std::from_chars(s.data() + start, s.data() + i, n);
    // The number must use up all its digits and points, so "1.2.3s" fails at the second point and
    // "." fails outright.
    if (ec != std::errc() || end != s.data() + i)
      return Fail(Code::Invalid, "invalid duration " + std::string(s));
    size_t u = i;
    while (i < s.size() && !((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    std::string_view unit = s.substr(u, i - u);
    double scale = unit == "h"                    ? 3600
                   : unit == "m"                  ? 60
                   : unit == "s"                  ? 1
                   : unit == "ms"                 ? 1e-3
                   : unit == "us" || unit == "µs" ? 1e-6
                   : unit == "ns"                 ? 1e-9
                                                  : -1;
    // A number without a unit ends up here too, so a bare "30" is refused.
    if (scale < 0) return Fail(Code::Invalid, "invalid duration " + std::string(s));
    total += n * scale;
  }
  // Past this the cast below would be undefined.
  if (!(total <= std::numeric_limits<unsigned>::max() - 1))
    return Fail(Code::Invalid, "invalid duration " + std::string(s));
  unsigned secs = static_cast<unsigned>(total);
  if (secs < total) ++secs;
  return secs;
}

// Guards names that are put into SQL text without quotes, so just ASCII letters, digits and
// underscores pass.
bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// Reads the DSN without touching the network, so checking a DSN and opening it refuse the same
// parameters. An unknown name is not an error by itself: it becomes a session variable, which the
// server accepts or rejects on connecting.
Result<Settings> settingsOf(std::string_view dsn) {
  auto cfg = ParseMySQLDSN(dsn);
  if (!cfg) return Fail(cfg.error());
  Settings s;
  s.cfg = *cfg;
  for (const auto& [k, v] : cfg->params) {
    if (k == "charset") {
      // The value may be a list such as "utf8mb4,utf8", of which the first entry is used.
      s.charset = v.substr(0, v.find(','));
    } else if (k == "collation") {
      if (!identifier(v)) return Fail(Code::Invalid, "invalid collation");
      s.collation = v;
    } else if (k == "loc") {
      if (v == "UTC")
        s.utc = true;
      else if (v != "Local")
        return Fail(Code::Invalid, "unsupported time zone " + v);
    } else if (k == "timeout" || k == "readTimeout" || k == "writeTimeout") {
      auto d = durationSeconds(v);
      if (!d) return Fail(d.error());
      (k == "timeout"       ? s.connectTimeout
       : k == "readTimeout" ? s.readTimeout
                            : s.writeTimeout) = *d;
    } else if (k == "tls") {
      // Refusing is safer than silently connecting without the encryption that was asked for.
      if (v != "false") return Fail(Code::Invalid, "tls is not supported");
    } else if (k == "parseTime" || k == "clientFoundRows" || k == "allowNativePasswords" ||
               k == "interpolateParams" || k == "columnsWithAlias" || k == "maxAllowedPacket" ||
               k == "checkConnLiveness" || k == "rejectReadOnly" || k == "multiStatements" ||
               k == "allowOldPasswords" || k == "allowCleartextPasswords") {
      // Driver switches whose effect this layer has anyway (or does not need).
    } else {
      // Any other parameter is a session variable, as the driver's DSN defines it.
      if (!identifier(k)) return Fail(Code::Invalid, "invalid DSN parameter " + k);
      s.sessionVars.emplace_back(k, v);
    }
  }
  return s;
}

Error mysqlError(MYSQL* m) {
  return Error(mysql_error(m));
}

// Tells errors that leave the connection unusable from errors of a single statement. A connection
// marked this way is dropped on return to the pool.
bool connectionLost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
         code == CR_CONN_HOST_ERROR || code == CR_COMMANDS_OUT_OF_SYNC ||
         code == 4031 /* ER_CLIENT_INTERACTION_TIMEOUT */;
}

// A duplicate key and a deadlock both become Conflict, so callers can tell them from real faults.
Code codeOf(unsigned err) {
  return err == ER_DUP_ENTRY || err == ER_LOCK_DEADLOCK ? Code::Conflict : Code::Internal;
}

// One server connection with the statements prepared on it. Prepared statements belong to their
// connection, so the cache lives and dies with it. It has no lock of its own: one caller at a time
// holds it.
struct Conn {
  MYSQL* m = nullptr;
  Clock::time_point born = Clock::now();
  std::unordered_map<std::string, MYSQL_STMT*> stmts;
  // Once set, release() drops the connection and does not keep it for reuse.
  bool broken = false;

  ~Conn() {
    // The statements are closed first, while the connection they refer to still exists.
    for (auto& [sql, st] : stmts) mysql_stmt_close(st);
    if (m) mysql_close(m);
  }
  bool expired() const { return Clock::now() - born >= kMaxLifetime; }
};

// Makes a connection and applies the session settings before anyone can use it. Each early return
// destroys the half-made connection and closes it, so a caller gets one that is fully set up or an
// error.
Result<std::unique_ptr<Conn>> connect(const Settings& s) {
  auto c = std::make_unique<Conn>();
  c->m = mysql_init(nullptr);
  if (!c->m) return Fail("mysql_init failed");
  mysql_options(c->m, MYSQL_SET_CHARSET_NAME, s.charset.c_str());
  if (s.connectTimeout) mysql_options(c->m, MYSQL_OPT_CONNECT_TIMEOUT, &s.connectTimeout);
  if (s.readTimeout) mysql_options(c->m, MYSQL_OPT_READ_TIMEOUT, &s.readTimeout);
  if (s.writeTimeout) mysql_options(c->m, MYSQL_OPT_WRITE_TIMEOUT, &s.writeTimeout);
  std::string host;
  unsigned port = 0;
  const char* socket = nullptr;
  if (s.cfg.net == "unix") {
    host = "localhost";
    socket = s.cfg.addr.c_str();
  } else {
    // The last colon separates the port, so "[::1]:3307" gives "[::1]", and the brackets are then
    // removed because the client expects the bare address.
    auto colon = s.cfg.addr.rfind(':');
    host = s.cfg.addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    port = s.cfg.port;
    // "localhost" would make the client pick the socket; the DSN asked for TCP.
    unsigned proto = MYSQL_PROTOCOL_TCP;
    mysql_options(c->m, MYSQL_OPT_PROTOCOL, &proto);
  }
  // CLIENT_FOUND_ROWS makes an UPDATE report the rows it matched. Without it, writing a value a
  // row already has would count as 0 rows.
  if (!mysql_real_connect(c->m, host.c_str(), s.cfg.user.c_str(), s.cfg.password.c_str(),
                          s.cfg.dbName.empty() ? nullptr : s.cfg.dbName.c_str(), port, socket,
                          CLIENT_FOUND_ROWS)) {
    return Fail(mysqlError(c->m));
  }
  auto run = [&](const std::string& sql) -> Result<void> {
    if (mysql_real_query(c->m, sql.data(), sql.size()) != 0) return Fail(mysqlError(c->m));
    // A result has to be fetched before the next statement, or the connection would be out of
    // sync.
    if (MYSQL_RES* r = mysql_store_result(c->m)) mysql_free_result(r);
    return {};
  };
  if (!s.collation.empty()) {
    if (auto r = run("SET NAMES " + s.charset + " COLLATE " + s.collation); !r)
      return Fail(r.error());
  }
  for (const auto& [name, raw] : s.sessionVars) {
    std::string v = raw;
    // The DSN may give the value in quotes, as in sql_mode='TRADITIONAL'. They are removed because
    // the statement below adds its own.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    // Escaping can double each byte and adds a terminator, so "a'b" needs room for 7 bytes and is
    // then cut back to the 4 it uses.
    std::string esc(v.size() * 2 + 1, '\0');
    esc.resize(mysql_real_escape_string(c->m, esc.data(), v.data(), v.size()));
    if (auto r = run("SET SESSION " + name + " = '" + esc + "'"); !r) return Fail(r.error());
  }
  return c;
}

// Lends each connection to one caller at a time. A connection is taken with acquire() and handed
// back with release() even after a failure, since open_ counts it until then.
class Pool {
 public:
  explicit Pool(Settings s) : settings_(std::move(s)) {}
  ~Pool() { close(); }

  Result<std::unique_ptr<Conn>> acquire(const Ctx& ctx) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (closed_) return Fail("sql: database is closed");
      if (ctx.done()) return Fail(ctx.err());
      // The most recently returned connection goes first. Expired ones met on the way are closed
      // and give up their place in the count.
      while (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        if (!c->expired()) return c;
        --open_;
      }
      if (open_ < kMaxOpen) {
        // The place is reserved before the lock is released, so others cannot exceed the limit
        // while this one connects. Connecting happens outside the lock because it may take long.
        ++open_;
        lk.unlock();
        auto c = connect(settings_);
        if (!c) {
          lk.lock();
          // A failed attempt gives its place back and wakes a waiter that can use it.
          --open_;
          cv_.notify_one();
          return Fail(c.error());
        }
        return c;
      }
      // Nothing wakes this wait when the context ends, so it looks again every 20 ms. A cancelled
      // caller therefore leaves within about that time.
      cv_.wait_for(lk, std::chrono::milliseconds(20));
    }
  }

  void release(std::unique_ptr<Conn> c) {
    // Declared outside the locked block so that the connection is closed after the lock is
    // released, as closing may talk to the server.
    std::unique_ptr<Conn> drop;
    {
      std::lock_guard lk(mu_);
      if (closed_ || c->broken || c->expired() || idle_.size() >= kMaxIdle) {
        --open_;
        drop = std::move(c);
      } else {
        idle_.push_back(std::move(c));
      }
    }
    cv_.notify_one();
  }

  // Only idle connections are closed here. Those still lent out are dropped by release(), which
  // sees closed_. A second call finds nothing left to do.
  void close() {
    std::vector<std::unique_ptr<Conn>> drop;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      open_ -= static_cast<int>(idle_.size());
      drop = std::move(idle_);
      idle_.clear();
    }
    cv_.notify_all();
  }

  bool utc() const { return settings_.utc; }

 private:
  Settings settings_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  // Connections that are idle, lent out or just being made, not the idle ones alone.
  int open_ = 0;
  bool closed_ = false;
};

// Cuts the time to milliseconds before it is split, so the value sent fits a datetime(3) column
// and the server has nothing to round. The fraction is sent in microseconds: 123456789 ns is cut
// to 123000000 and sent as 123000.
MYSQL_TIME toMySQLTime(Time t, bool utc) {
  LocalParts p = utc ? ToUTC(TruncateMillis(t)) : ToLocal(TruncateMillis(t));
  MYSQL_TIME m{};
  m.year = static_cast<unsigned>(p.year);
  m.month = static_cast<unsigned>(p.month);
  m.day = static_cast<unsigned>(p.day);
  m.hour = static_cast<unsigned>(p.hour);
  m.minute = static_cast<unsigned>(p.minute);
  m.second = static_cast<unsigned>(p.second);
  m.second_part = static_cast<unsigned long>(p.nanos / 1000);
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
  return m;
}

Value fromMySQLTime(const MYSQL_TIME& m, bool utc) {
  // The server's zero date has no calendar day to convert, so it becomes the zero time.
  if (m.year == 0 && m.month == 0 && m.day == 0) return Value(Time{});
  LocalParts p;
  p.year = static_cast<int>(m.year);
  p.month = static_cast<int>(m.month);
  p.day = static_cast<int>(m.day);
  p.hour = static_cast<int>(m.hour);
  p.minute = static_cast<int>(m.minute);
  p.second = static_cast<int>(m.second);
  // Microseconds to nanoseconds, the reverse of the division in toMySQLTime.
  p.nanos = static_cast<long>(m.second_part) * 1000;
  return Value(utc ? FromUTC(p) : FromLocal(p));
}

// Ends statements whose context is done while they wait for the server: the client library
// blocks in the socket without a limit, so the watchdog shuts the socket down, which makes the
// waiting read fail. The connection is then discarded.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog w;
    return w;
  }

  // Watches one statement for as long as it lives.
  class Guard {
   public:
    // Keeps the address of the context, so the context has to outlive the guard. One with neither
    // a deadline nor a stop token can never end a statement and isn't registered.
    Guard(Conn& c, const Ctx& ctx) {
      if (!ctx.deadline() && !ctx.stopToken().stop_possible()) return;
      id_ = instance().add(static_cast<int>(mysql_get_socket(c.m)), &ctx);
    }
    // Waits for the watchdog's lock. Once this returns, the thread no longer touches the socket or
    // the context.
    ~Guard() {
      if (id_) instance().remove(id_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    // 0 means not watched. Real ids start at 1.
    uint64_t id_ = 0;
  };

 private:
  struct Entry {
    int fd;
    const Ctx* ctx;
    // Stops the thread from shutting the same socket again on each pass until the guard is gone.
    bool fired = false;
  };

  Watchdog() : thread_([this](std::stop_token st) { loop(st); }) {}

  uint64_t add(int fd, const Ctx* ctx) {
    std::lock_guard lk(mu_);
    uint64_t id = ++next_;
    entries_.emplace(id, Entry{fd, ctx});
    cv_.notify_one();
    return id;
  }

  void remove(uint64_t id) {
    std::lock_guard lk(mu_);
    entries_.erase(id);
  }

  void loop(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (!st.stop_requested()) {
      if (entries_.empty()) {
        // Sleeps without polling while nothing is watched. The stop token also ends this wait, so
        // the thread can be joined at exit.
        cv_.wait(lk, st, [&] { return !entries_.empty(); });
        continue;
      }
      // Under the lock, so a socket is never shut after its statement has moved on.
      for (auto& [id, e] : entries_) {
        if (!e.fired && e.ctx->done()) {
          ::shutdown(e.fd, SHUT_RDWR);
          e.fired = true;
        }
      }
      // The false predicate keeps new entries from cutting the pause short, so contexts are
      // checked every 20 ms or so. A stop request still ends it at once.
      cv_.wait_for(lk, st, std::chrono::milliseconds(20), [] { return false; });
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 0;
  // Must stay the last member: the thread starts using the others at once, and it is stopped and
  // joined before they are destroyed.
  std::jthread thread_;
};

// Runs one prepared statement on a connection.
Result<Executor::Outcome> runOn(Conn& c, bool utc, const Ctx& ctx, std::string_view sql,
                                const Args& args, bool wantRows) {
  // A context that is already done ends here, before anything is sent, so the connection stays
  // usable.
  if (ctx.done()) return Fail(ctx.err());
  MYSQL_STMT* st = nullptr;
  bool cached = false;
  // The exact SQL text is the key, so values belong in arguments. Text with values written into it
  // would fill the cache with statements used once.
  if (auto it = c.stmts.find(std::string(sql)); it != c.stmts.end()) {
    st = it->second;
    cached = true;
  } else {
    st = mysql_stmt_init(c.m);
    if (!st) return Fail(mysqlError(c.m));
    // A statement that cannot be prepared is closed here and doesn't enter the cache.
    if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
      unsigned code = mysql_stmt_errno(st);
      Error e(codeOf(code), mysql_stmt_error(st));
      mysql_stmt_close(st);
      if (connectionLost(code)) c.broken = true;
      return Fail(e);
    }
    if (c.stmts.size() < kMaxCachedStatements) {
      c.stmts.emplace(std::string(sql), st);
      cached = true;
    }
  }
  // Runs on each way out. A cached statement must give up its result before it can be executed
  // again, and one that is not cached is closed as well.
  struct Closer {
    MYSQL_STMT* st;
    bool cached;
    ~Closer() {
      mysql_stmt_free_result(st);
      if (!cached) mysql_stmt_close(st);
    }
  } closer{st, cached};
  auto fail = [&]() -> Result<Executor::Outcome> {
    // Asked first, because a socket shut by the watchdog shows up as a lost connection, while the
    // caller should get Canceled or DeadlineExceeded.
    if (ctx.done()) {
      // Cut off mid-answer: what is left on the wire is unknown, so the connection goes.
      c.broken = true;
      return Fail(ctx.err());
    }
    unsigned code = mysql_stmt_errno(st);
    if (connectionLost(code)) c.broken = true;
    return Fail(Error(codeOf(code), mysql_stmt_error(st)));
  };

  // The client library trusts the bind array to have one entry per placeholder, so a wrong count
  // has to be caught before binding.
  if (mysql_stmt_param_count(st) != args.size()) {
    return Fail(Code::Internal, "statement expects " + std::to_string(mysql_stmt_param_count(st)) +
                                    " values, got " + std::to_string(args.size()));
  }
  // Sized once and never grown, since the binds hold pointers into these vectors. They have to
  // live until the statement has been executed.
  std::vector<MYSQL_BIND> binds(args.size());
  std::vector<long long> ints(args.size());
  std::vector<double> reals(args.size());
  std::vector<MYSQL_TIME> times(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            ints[i] = v;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[i];
          } else if constexpr (std::is_same_v<T, double>) {
            reals[i] = v;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &reals[i];
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.buffer_type = MYSQL_TYPE_STRING;
            // Points into the caller's argument without copying. The cast is needed for the C
            // interface, which only reads input buffers.
            b.buffer = const_cast<char*>(v.data());
            b.buffer_length = v.size();
          } else {
            times[i] = toMySQLTime(v, utc);
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &times[i];
          }
        },
        args[i].storage());
  }
  if (!binds.empty() && mysql_stmt_bind_param(st, binds.data()) != 0) return fail();
  // Watches from just before the execute until this function returns, so sending, waiting and
  // reading the result all fall under the deadline.
  Watchdog::Guard watch(c, ctx);
  if (mysql_stmt_execute(st) != 0) return fail();

  Executor::Outcome out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  // No metadata means no result set, as for an INSERT or UPDATE, so the affected rows are the
  // answer.
  if (!meta) {
    out.affected = static_cast<int64_t>(mysql_stmt_affected_rows(st));
    return out;
  }
  struct MetaFree {
    MYSQL_RES* r;
    ~MetaFree() { mysql_free_result(r); }
  } metaFree{meta};

  my_bool update = 1;
  // Has to be set before the result is stored, since storing then records the longest value of
  // each column, which sizes the text buffers below.
  mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
  if (mysql_stmt_store_result(st) != 0) return fail();
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  enum class As { Int, Real, Time, Text };
  std::vector<As> as(n);
  std::vector<MYSQL_BIND> rb(n);
  std::vector<long long> ri(n);
  std::vector<double> rr(n);
  std::vector<MYSQL_TIME> rt(n);
  std::vector<std::string> rs(n);
  std::vector<unsigned long> lens(n);
  std::vector<my_bool> nulls(n), errs(n);
  // Picks one of four buffer kinds per column from its type. The library writes each fetched row
  // into the same buffers, so values are copied out before the next fetch.
  for (unsigned i = 0; i < n; ++i) {
    MYSQL_BIND& b = rb[i];
    b.is_null = &nulls[i];
    b.error = &errs[i];
    b.length = &lens[i];
    switch (fields[i].type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        as[i] = As::Int;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ri[i];
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        as[i] = As::Real;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &rr[i];
        break;
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
      case MYSQL_TYPE_DATE:
        as[i] = As::Time;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &rt[i];
        break;
      // Everything else is fetched as text, including DECIMAL, which is what SUM over a bigint
      // gives.
      default:
        as[i] = As::Text;
        rs[i].resize(fields[i].max_length + 1);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = rs[i].data();
        b.buffer_length = rs[i].size();
    }
  }
  if (mysql_stmt_bind_result(st, rb.data()) != 0) return fail();
  for (;;) {
    int rc = mysql_stmt_fetch(st);
    if (rc == MYSQL_NO_DATA) break;
    // 1 is an error. A truncated value has a code of its own and goes on to the length check for
    // text columns.
    if (rc == 1) return fail();
    // The rows are still fetched to the end when the caller doesn't want them.
    if (!wantRows) continue;
    std::vector<Value> cols;
    cols.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      // Checked first, because the buffer of a NULL column may still hold the value of an earlier
      // row.
      if (nulls[i]) {
        cols.emplace_back();
        continue;
      }
      switch (as[i]) {
        case As::Int:
          cols.emplace_back(ri[i]);
          break;
        case As::Real:
          cols.emplace_back(rr[i]);
          break;
        case As::Time:
          cols.push_back(fromMySQLTime(rt[i], utc));
          break;
        case As::Text: {
          if (lens[i] > rs[i].size()) {
            // Longer than the reported maximum: read the whole value.
            std::string big(lens[i], '\0');
            MYSQL_BIND one{};
            one.buffer_type = MYSQL_TYPE_STRING;
            one.buffer = big.data();
            one.buffer_length = big.size();
            if (mysql_stmt_fetch_column(st, &one, i, 0) != 0) return fail();
            cols.emplace_back(std::move(big));
          } else {
            // The buffer is longer than most values, so the length of this row decides how much is
            // copied.
            cols.emplace_back(std::string(rs[i].data(), lens[i]));
          }
        }
      }
    }
    out.rows.emplace_back(std::move(cols));
  }
  out.affected = static_cast<int64_t>(out.rows.size());
  return out;
}

// For statements that return no rows, such as those around a transaction: nothing here would fetch
// a result. They go as plain text, outside the statement cache.
Result<void> simple(Conn& c, std::string_view sql) {
  if (mysql_real_query(c.m, sql.data(), sql.size()) != 0) {
    unsigned code = mysql_errno(c.m);
    if (connectionLost(code)) c.broken = true;
    return Fail(Error(codeOf(code), mysql_error(c.m)));
  }
  return {};
}

// Runs each statement on the one connection that holds the transaction. It borrows that
// connection, so it must not be kept after the function given to withTx returns.
class MySQLTx final : public Executor {
 public:
  MySQLTx(Conn& c, bool utc, const Dialect& d) : c_(c), utc_(utc), d_(d) {}
  const Dialect& dialect() const override { return d_; }

 protected:
  Result<Outcome> run(const Ctx& ctx, std::string_view sql, const Args& args,
                      bool wantRows) override {
    return runOn(c_, utc_, ctx, sql, args, wantRows);
  }

 private:
  Conn& c_;
  bool utc_;
  const Dialect& d_;
};

class MySQLDB final : public Database {
 public:
  explicit MySQLDB(Settings s) : pool_(std::move(s)) {}
  ~MySQLDB() override { Close(); }

  std::string_view driver() const override { return "mysql"; }
  const Dialect& dialect() const override { return dialect_; }

  // Opens the first connection, which checks that the server answers.
  Result<void> ping() {
    auto c = pool_.acquire(Ctx());
    if (!c) return Fail(c.error());
    // The connection goes back as idle, so the first real statement can use it.
    pool_.release(std::move(*c));
    return {};
  }

  // Holds one connection from START TRANSACTION to the end. The function's own error comes back
  // unchanged after a rollback, and an exception is passed on after one.
  Result<void> withTx(const Ctx& ctx, const std::function<Result<void>(Executor&)>& fn) override {
    auto c = pool_.acquire(ctx);
    if (!c) return Fail(c.error());
    struct Back {
      Pool& p;
      std::unique_ptr<Conn>& c;
      // Returns the connection on each way out, exceptions included. It is declared before the
      // transaction object, so it runs after that object is gone.
      ~Back() { p.release(std::move(c)); }
    } back{pool_, *c};
    Conn& conn = **c;
    if (auto b = simple(conn, "START TRANSACTION"); !b) return b;
    MySQLTx tx(conn, pool_.utc(), dialect_);
    Result<void> r;
    try {
      r = fn(tx);
    } catch (...) {
      rollback(conn);
      throw;
    }
    if (!r) {
      rollback(conn);
      return r;
    }
    // A failed commit is rolled back as well, so the connection cannot go back to the pool with a
    // transaction still open.
    if (auto cm = simple(conn, "COMMIT"); !cm) {
      rollback(conn);
      return cm;
    }
    return {};
  }

  void Close() override { pool_.close(); }

 protected:
  Result<Outcome> run(const Ctx& ctx, std::string_view sql, const Args& args,
                      bool wantRows) override {
    // Takes a connection for this one statement, so two calls in a row may run in different
    // sessions. Statements that depend on each other's session belong in withTx.
    auto c = pool_.acquire(ctx);
    if (!c) return Fail(c.error());
    auto r = runOn(**c, pool_.utc(), ctx, sql, args, wantRows);
    pool_.release(std::move(*c));
    return r;
  }

 private:
  static void rollback(Conn& c) {
    // If the rollback fails, the state of the session is unknown and the next borrower could end
    // up inside the old transaction, so the connection is dropped.
    if (!simple(c, "ROLLBACK")) c.broken = true;
  }

  Pool pool_;
  Dialect dialect_{true};
};

}  // namespace

Result<void> CheckMySQL(std::string_view dsn) {
  auto s = settingsOf(dsn);
  if (!s) return Fail(s.error());
  return {};
}

Result<std::unique_ptr<Database>> OpenMySQL(std::string_view dsn) {
  static std::once_flag once;
  // Library initialization is not thread-safe, so it runs once, before any connection is made.
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  auto s = settingsOf(dsn);
  if (!s) return Fail(s.error());
  auto d = std::make_unique<MySQLDB>(std::move(*s));
  // Connecting here reports a wrong address or password at opening time and not at the first
  // query. On failure the new object is destroyed, which closes its pool.
  if (auto p = d->ping(); !p) return Fail(p.error());
  return std::unique_ptr<Database>(std::move(d));
}

}  // namespace loomhall::db::detail
