// The floor of a canvas save: the same document bytes written to a temporary file, fsynced and
// renamed over the target, plus one row inserted into a bare SQLite file with the service's
// settings (WAL, busy timeout, one connection shared by all writers). Each of THREADS writers
// saves its own target for SECONDS; prints saves per second over all writers.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool writeAtomic(const std::string& target, const std::string& bytes) {
  std::string tmp = target + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) return false;
    off += static_cast<size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), target.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DOC DIR THREADS SECONDS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string doc((std::istreambuf_iterator<char>(in)), {});
  std::string dir = argv[2];
  int threads = std::atoi(argv[3]);
  double seconds = std::atof(argv[4]);

  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/floor.db").c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=1;", nullptr,
               nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS canvas_versions (id text PRIMARY KEY, owner_id text, canvas_id "
               "text, version integer, node_count integer, created_at datetime)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO canvas_versions (id, owner_id, canvas_id, version, node_count, "
                     "created_at) VALUES (?, 'u1', ?, ?, 500, '2026-01-01 00:00:00+00:00')",
                     -1, &st, nullptr);
  // Ids unique across runs on the same file, about as long as the service's UUIDs.
  std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  std::mutex dbMu;
  std::atomic<long> total{0};
  std::atomic<bool> failed{false};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::string target = dir + "/doc-" + std::to_string(t) + ".json";
      std::string canvas = "c" + std::to_string(t);
      for (long n = 0;; ++n) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) break;
        if (!writeAtomic(target, doc)) {
          failed = true;
          return;
        }
        std::lock_guard lock(dbMu);
        std::string id = run + "-" + canvas + "-" + std::to_string(n);
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, canvas.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, n + 1);
        if (sqlite3_step(st) != SQLITE_DONE) failed = true;
        sqlite3_reset(st);
        ++total;
      }
    });
  }
  for (auto& th : pool) th.join();
  double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return 1;
  std::printf("%.1f\n", total / el);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
