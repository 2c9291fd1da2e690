// The floor of a key-value write: the same upsert on a bare SQLite file with the service's
// settings (WAL, busy timeout), one connection, prepared once. Prints writes per second.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// One prepared upsert runs in a loop until the time is up, cycling through 64 keys, so the table
// stays small and most of a long run measures updates rather than inserts. No transaction is
// opened, so each write commits by itself.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DB SECONDS\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=1;",
               nullptr, nullptr, nullptr);
  sqlite3_exec(
      db,
      "CREATE TABLE IF NOT EXISTS app_kv (owner_id text, app_id text, `key` text, value longtext, "
      "version "
      "integer NOT NULL DEFAULT 1, updated_at datetime, PRIMARY KEY (owner_id, app_id, `key`))",
      nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO app_kv (owner_id, app_id, `key`, value, version, updated_at) VALUES (?, ?, ?, "
      "?, 1, "
      "?) ON CONFLICT (owner_id, app_id, `key`) DO UPDATE SET value = excluded.value, version = "
      "app_kv.version + 1, updated_at = excluded.updated_at",
      -1, &st, nullptr);
  std::string value(256, 'v');
  double seconds = std::atof(argv[2]);
  auto start = std::chrono::steady_clock::now();
  long n = 0;
  // The clock is read before each write, so the last one may end a little past the limit.
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
         seconds) {
    sqlite3_bind_text(st, 1, "u1", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "bench", -1, SQLITE_STATIC);
    // On a new file n = 0 to 63 insert k0 to k63; n = 64 returns to k0 and raises its version to
    // 2.
    std::string key = "k" + std::to_string(n % 64);
    // SQLite copies the key because the string dies with this iteration, while the value outlives
    // the loop and can be bound without a copy.
    sqlite3_bind_text(st, 3, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, value.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, "2026-01-01 00:00:00+00:00", -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) return 1;
    sqlite3_reset(st);
    ++n;
  }
  // The rate divides by the time really spent, which includes any overrun of the last write.
  double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.0f\n", n / el);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
