// The floor of POST /api/generations: a bare cpp-httplib server that stores the same rows (one
// generation and its 4 cards, then their closing update) in SQLite with the service's settings
// and answers 201 with the record. Prints "FLOOR_READY url".
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

// Each request turns into two SQLite transactions: the first inserts one generation and four
// cards, the second updates those same five rows. Up to 64 pool threads share one connection and
// four prepared statements, so a handler holds `mu` from its first bind to its last commit. The
// tables must exist before the statements are prepared, and the statements before the server
// starts to listen.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DB\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  // The busy timeout comes first so that the switch to WAL and the table creation can already wait
  // for a lock held by another process.
  sqlite3_exec(db,
               "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"
               "CREATE TABLE IF NOT EXISTS generations (id text PRIMARY KEY, owner_id text, type "
               "text, model text, prompt text, params text, result text, status text, error_msg "
               "text, topic_id text, created_at datetime, updated_at datetime);"
               "CREATE TABLE IF NOT EXISTS generation_cards (id text PRIMARY KEY, owner_id text, "
               "generation_id text, type text, item_index integer, status text, created_at "
               "datetime, updated_at datetime);",
               nullptr, nullptr, nullptr);
  std::mutex mu;
  // Atomic because handlers take their number before they lock `mu`.
  std::atomic<long> seq{0};
  httplib::Server srv;
  srv.new_task_queue = [] { return new httplib::ThreadPool(64); };
  srv.set_tcp_nodelay(true);
  // Prepared once, used under `mu`: the record and its cards made in one transaction, then their
  // closing update in a second one, as a run that ends at once writes them.
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    return st;
  };
  sqlite3_stmt* insGen = prepare(
      "INSERT INTO generations VALUES (?, 'u1', 'image', 'm', 'p', ?, '', 'pending', '', '', "
      "datetime('now'), datetime('now'))");
  sqlite3_stmt* insCard = prepare(
      "INSERT INTO generation_cards VALUES (?, 'u1', ?, 'image', ?, 'pending', datetime('now'), "
      "datetime('now'))");
  sqlite3_stmt* updGen = prepare(
      "UPDATE generations SET status = 'success', result = '{\"data\":[]}', updated_at = "
      "datetime('now') WHERE owner_id = 'u1' AND id = ?");
  sqlite3_stmt* updCard = prepare(
      "UPDATE generation_cards SET status = 'failed', updated_at = datetime('now') WHERE owner_id "
      "= 'u1' AND id = ?");
  // A statement must be reset before it can be bound again, and a reset keeps the old bindings, so
  // they are cleared separately.
  auto step = [](sqlite3_stmt* st) {
    sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  };
  srv.Post("/api/generations", [&](const httplib::Request& req, httplib::Response& res) {
    std::string id = "g" + std::to_string(seq++);
    // A connection has only one open transaction at a time, so the lock spans both of them;
    // otherwise two requests would mix their rows and overwrite each other's bindings.
    std::lock_guard lock(mu);
    // IMMEDIATE takes the write lock here, so waiting for another writer happens before any row is
    // touched.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insGen, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insGen, 2, req.body.c_str(), -1, SQLITE_TRANSIENT);
    step(insGen);
    // Generation g7 gets cards g7-0 to g7-3; the update loop below rebuilds the same ids to find
    // them.
    for (int i = 0; i < 4; ++i) {
      std::string cid = id + "-" + std::to_string(i);
      sqlite3_bind_text(insCard, 1, cid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insCard, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insCard, 3, i);
      step(insCard);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(updGen, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    step(updGen);
    for (int i = 0; i < 4; ++i) {
      std::string cid = id + "-" + std::to_string(i);
      sqlite3_bind_text(updCard, 1, cid.c_str(), -1, SQLITE_TRANSIENT);
      step(updCard);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    res.status = 201;
    // The reply gives the status the row was inserted with, although the stored row already says
    // success.
    res.set_content("{\"id\":\"" + id + "\",\"type\":\"image\",\"status\":\"pending\"}\n",
                    "application/json; charset=utf-8");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::printf("FLOOR_READY http://127.0.0.1:%d\n", port);
  // Flushed by hand because a piped stdout is block-buffered and the next call blocks while the
  // server runs.
  std::fflush(stdout);
  srv.listen_after_bind();
}
