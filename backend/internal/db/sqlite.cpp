// SQLite: one writer connection for the whole process, on which every write and transaction
// takes turns, and a few read-only connections for plain queries.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "base/fs.h"
#include "base/strings.h"
#include "db/internal.h"

namespace loomhall::db::detail {
namespace {

constexpr size_t kMaxCachedStatements = 256;
constexpr auto kSpin = std::chrono::microseconds(10);
// Read-only connections of a WAL database: queries from this many threads run at once.
constexpr int kReaders = 4;

bool pragmaText(std::string_view s, bool allowDigits) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (allowDigits && ((c >= '0' && c <= '9') || c == '-'));
    if (!ok) return false;
  }
  return true;
}

// Database files hold the user's records: readable by the user only. The journal files that
// SQLite makes later take the mode of the database file.
Result<void> prepareFile(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return {};
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);
  return {};
}

// Most statements take microseconds, less than putting a waiter to sleep and waking it costs,
// so a waiter first tries for a short while before it blocks.
bool spinFor(std::unique_lock<std::timed_mutex>& lk) {
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (lk.try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
  }
}

// Takes mu for one statement or transaction; gives up when the context ends.
Result<std::unique_lock<std::timed_mutex>> lockFor(const Ctx& ctx, std::timed_mutex& mu) {
  std::unique_lock lk(mu, std::defer_lock);
  if (spinFor(lk)) return lk;
  if (!ctx.stopToken().stop_possible() && !ctx.deadline()) {
    lk.lock();
    return lk;
  }
  while (!lk.try_lock_for(std::chrono::milliseconds(20))) {
    if (ctx.done()) return Fail(ctx.err());
  }
  return lk;
}

// Only plain queries may go to a reader; anything else (PRAGMA settings are per connection)
// stays on the writer.
bool startsAsQuery(std::string_view sql) {
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string_view::npos) return false;
  std::string word = ToLowerASCII(sql.substr(i, 6));
  return word == "select" || word.starts_with("with");
}

// One connection with its prepared statements. Used by one thread at a time: whoever holds mu
// may touch everything else here.
class Conn {
 public:
  explicit Conn(sqlite3* h) : h_(h) { ::sqlite3_progress_handler(h_, 1000, &Conn::progress, this); }
  ~Conn() { close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  std::timed_mutex mu;

  void close() {
    if (!h_) return;
    for (auto& [sql, st] : cache_) ::sqlite3_finalize(st);
    cache_.clear();
    ::sqlite3_close_v2(h_);
    h_ = nullptr;
  }

  // The prepared statement and whether it lives in the cache.
  Result<std::pair<sqlite3_stmt*, bool>> statement(std::string_view sql) {
    if (!h_) return Fail("sql: database is closed");
    if (auto it = cache_.find(sql); it != cache_.end()) return std::pair{it->second, true};
    sqlite3_stmt* s = nullptr;
    bool keep = cache_.size() < kMaxCachedStatements;
    int rc = ::sqlite3_prepare_v3(h_, sql.data(), static_cast<int>(sql.size()),
                                  keep ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
    if (rc != SQLITE_OK) return Fail(::sqlite3_errmsg(h_));
    if (!s) return Fail("empty statement");
    if (keep) cache_.emplace(std::string(sql), s);
    return std::pair{s, keep};
  }

  Result<Executor::Outcome> run(const Ctx& ctx, std::string_view sql, const Args& args,
                                bool wantRows) {
    if (!h_) return Fail("sql: database is closed");
    if (ctx.done()) return Fail(ctx.err());
    auto st = statement(sql);
    if (!st) return Fail(st.error());
    return step(ctx, st->first, st->second, args, wantRows);
  }

  // Binds and runs a statement of this connection, then resets it (finalizes an uncached one).
  Result<Executor::Outcome> step(const Ctx& ctx, sqlite3_stmt* s, bool cached, const Args& args,
                                 bool wantRows) {
    for (size_t i = 0; i < args.size(); ++i) {
      int idx = static_cast<int>(i + 1);
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              ::sqlite3_bind_null(s, idx);
            else if constexpr (std::is_same_v<T, int64_t>)
              ::sqlite3_bind_int64(s, idx, v);
            else if constexpr (std::is_same_v<T, double>)
              ::sqlite3_bind_double(s, idx, v);
            else if constexpr (std::is_same_v<T, std::string>)
              ::sqlite3_bind_text64(s, idx, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
            else {
              std::string text = FormatSQLTime(v);
              ::sqlite3_bind_text64(s, idx, text.data(), text.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
            }
          },
          args[i].storage());
    }

    Executor::Outcome out;
    current_ = &ctx;
    int rc;
    while ((rc = ::sqlite3_step(s)) == SQLITE_ROW) {
      if (!wantRows) continue;
      int n = ::sqlite3_column_count(s);
      std::vector<Value> cols;
      cols.reserve(n);
      for (int c = 0; c < n; ++c) {
        switch (::sqlite3_column_type(s, c)) {
          case SQLITE_INTEGER:
            cols.emplace_back(static_cast<long long>(::sqlite3_column_int64(s, c)));
            break;
          case SQLITE_FLOAT:
            cols.emplace_back(::sqlite3_column_double(s, c));
            break;
          case SQLITE_NULL:
            cols.emplace_back();
            break;
          default: {
            auto* p = reinterpret_cast<const char*>(::sqlite3_column_text(s, c));
            int len = ::sqlite3_column_bytes(s, c);
            cols.emplace_back(std::string(p ? p : "", p ? len : 0));
          }
        }
      }
      out.rows.emplace_back(std::move(cols));
    }
    current_ = nullptr;
    Result<Executor::Outcome> result;
    if (rc == SQLITE_DONE) {
      out.affected = wantRows ? static_cast<int64_t>(out.rows.size()) : ::sqlite3_changes64(h_);
      result = std::move(out);
    } else if (rc == SQLITE_INTERRUPT && ctx.done()) {
      result = Fail(ctx.err());
    } else {
      int ext = ::sqlite3_extended_errcode(h_);
      Code code = (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
                      ? Code::Conflict
                      : Code::Internal;
      result = Fail(code, ::sqlite3_errmsg(h_));
    }
    // The reset also ends the statement's read transaction, so the next one sees every commit.
    ::sqlite3_reset(s);
    ::sqlite3_clear_bindings(s);
    if (!cached) ::sqlite3_finalize(s);
    return result;
  }

 private:
  static int progress(void* self) {
    const Ctx* c = static_cast<Conn*>(self)->current_;
    return c && c->done() ? 1 : 0;
  }

  sqlite3* h_;
  const Ctx* current_ = nullptr;
  // Looked up by the statement text as given, without copying it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
};

class SQLiteDB;

class SQLiteTx final : public Executor {
 public:
  explicit SQLiteTx(SQLiteDB& d) : d_(d) {}
  const Dialect& dialect() const override;

 protected:
  Result<Outcome> run(const Ctx& ctx, std::string_view sql, const Args& args,
                      bool wantRows) override;

 private:
  SQLiteDB& d_;
};

// Used from every thread. Writes and transactions take turns on the one writer connection
// (writer_.mu). A database in WAL mode also has read-only connections, each guarded by its own
// mu, that run plain queries beside each other and beside the writer; each query sees every
// transaction committed before it began, so nothing read is older than the last commit.
class SQLiteDB final : public Database {
 public:
  explicit SQLiteDB(sqlite3* h) : writer_(h) {}
  ~SQLiteDB() override { Close(); }

  std::string_view driver() const override { return "sqlite"; }
  const Dialect& dialect() const override { return dialect_; }

  Conn& addReader(sqlite3* h) { return *readers_.emplace_back(std::make_unique<Conn>(h)); }

  Result<void> withTx(const Ctx& ctx, const std::function<Result<void>(Executor&)>& fn) override {
    auto lk = lockFor(ctx, writer_.mu);
    if (!lk) return Fail(lk.error());
    if (auto b = writer_.run(ctx, "BEGIN IMMEDIATE", {}, false); !b) return Fail(b.error());
    SQLiteTx tx(*this);
    Result<void> r;
    try {
      r = fn(tx);
    } catch (...) {
      rollback();
      throw;
    }
    if (!r) {
      rollback();
      return r;
    }
    if (auto c = writer_.run(Ctx(), "COMMIT", {}, false); !c) {
      rollback();
      return Fail(c.error());
    }
    return {};
  }

  void Close() override {
    {
      std::lock_guard lk(writer_.mu);
      writer_.close();
    }
    for (auto& r : readers_) {
      std::lock_guard lk(r->mu);
      r->close();
    }
  }

  // A statement inside the transaction that holds the writer.
  Result<Outcome> runInTx(const Ctx& ctx, std::string_view sql, const Args& args, bool wantRows) {
    return writer_.run(ctx, sql, args, wantRows);
  }

 protected:
  Result<Outcome> run(const Ctx& ctx, std::string_view sql, const Args& args,
                      bool wantRows) override {
    if (!readers_.empty() && startsAsQuery(sql)) {
      if (ctx.done()) return Fail(ctx.err());
      auto r = reader(ctx);
      if (!r) return Fail(r.error());
      auto st = r->first->statement(sql);
      if (!st) return Fail(st.error());
      if (::sqlite3_stmt_readonly(st->first))
        return r->first->step(ctx, st->first, st->second, args, wantRows);
      if (!st->second) ::sqlite3_finalize(st->first);
    }
    auto lk = lockFor(ctx, writer_.mu);
    if (!lk) return Fail(lk.error());
    return writer_.run(ctx, sql, args, wantRows);
  }

 private:
  // A free reader, or else the next one in turn once it is free; held until the lock goes.
  using Held = std::pair<Conn*, std::unique_lock<std::timed_mutex>>;
  Result<Held> reader(const Ctx& ctx) {
    size_t n = readers_.size();
    size_t first = next_.fetch_add(1, std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) {
      Conn* c = readers_[(first + i) % n].get();
      std::unique_lock lk(c->mu, std::try_to_lock);
      if (lk) return Held{c, std::move(lk)};
    }
    Conn* c = readers_[first % n].get();
    auto lk = lockFor(ctx, c->mu);
    if (!lk) return Fail(lk.error());
    return Held{c, std::move(*lk)};
  }

  void rollback() { (void)writer_.run(Ctx(), "ROLLBACK", {}, false); }

  Conn writer_;
  std::vector<std::unique_ptr<Conn>> readers_;  // filled before first use, never resized after
  std::atomic<size_t> next_{0};
  Dialect dialect_{false};
};

const Dialect& SQLiteTx::dialect() const {
  return d_.dialect();
}

Result<Executor::Outcome> SQLiteTx::run(const Ctx& ctx, std::string_view sql, const Args& args,
                                        bool wantRows) {
  return d_.runInTx(ctx, sql, args, wantRows);
}

Result<sqlite3*> openConnection(const std::string& path, int flags) {
  sqlite3* h = nullptr;
  if (int rc = ::sqlite3_open_v2(path.c_str(), &h, flags, nullptr); rc != SQLITE_OK) {
    std::string msg = h ? ::sqlite3_errmsg(h) : ::sqlite3_errstr(rc);
    ::sqlite3_close_v2(h);
    return Fail(msg);
  }
  ::sqlite3_extended_result_codes(h, 1);
  return h;
}

}  // namespace

Result<std::unique_ptr<Database>> OpenSQLite(std::string_view dsn) {
  std::string path(dsn.substr(0, dsn.find('?')));
  std::vector<std::pair<std::string, std::string>> pragmas;
  if (auto q = dsn.find('?'); q != std::string_view::npos) {
    for (const auto& kv : Split(dsn.substr(q + 1), '&')) {
      if (kv.empty()) continue;
      auto eq = kv.find('=');
      auto key = QueryUnescape(kv.substr(0, eq));
      auto val = QueryUnescape(eq == std::string::npos ? "" : kv.substr(eq + 1));
      if (!key || !val) return Fail(Code::Invalid, "invalid DSN parameter");
      if (*key != "_pragma") continue;
      auto open = val->find('(');
      if (open == std::string::npos || val->back() != ')')
        return Fail(Code::Invalid, "invalid _pragma " + *val);
      std::string name = val->substr(0, open), arg = val->substr(open + 1, val->size() - open - 2);
      // Pragma names and values cannot be bound; only plain words get through.
      if (!pragmaText(name, false) || !pragmaText(arg, true))
        return Fail(Code::Invalid, "invalid _pragma " + *val);
      pragmas.emplace_back(std::move(name), std::move(arg));
    }
  }
  if (path.empty()) return Fail(Code::Invalid, "empty database path");
  if (auto p = prepareFile(path); !p) return Fail(p.error());

  // Each connection is used under its own lock, so SQLite's own per-call locking is not needed.
  auto writer = openConnection(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
  if (!writer) return Fail(writer.error());
  auto d = std::make_unique<SQLiteDB>(*writer);
  for (const auto& [name, arg] : pragmas) {
    if (auto r = d->query(Ctx(), "PRAGMA " + name + " = " + arg); !r) return Fail(r.error());
  }
  auto mode = d->queryRow(Ctx(), "PRAGMA journal_mode");
  if (!mode) return Fail(mode.error());
  // Readers beside the writer need WAL; in the other modes a reader would hold writers off.
  if (*mode && ToLowerASCII((**mode).text(0)) == "wal") {
    for (int i = 0; i < kReaders; ++i) {
      auto r = openConnection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
      if (!r) return Fail(r.error());
      Conn& c = d->addReader(*r);
      std::lock_guard lk(c.mu);
      for (const auto& [name, arg] : pragmas) {
        if (name == "journal_mode") continue;
        if (auto p = c.run(Ctx(), "PRAGMA " + name + " = " + arg, {}, true); !p)
          return Fail(p.error());
      }
    }
  }
  return std::unique_ptr<Database>(std::move(d));
}

}  // namespace loomhall::db::detail
