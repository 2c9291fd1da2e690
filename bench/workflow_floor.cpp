// The floor of the workflow queue's hand-over: the three row writes between one run's last
// gateway call and the next run's first, on a bare SQLite file with the service's settings (WAL,
// busy timeout, one connection, prepared once): the finished step of the ending run, its final
// status, and the first step of the next run marked running. Each write replaces the whole
// record, as the service's save does. Prints "FLOOR_MS median" over COUNT hand-overs.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A one-step run record as the service stores it, with the given statuses.
std::string record(const std::string& id, const char* run, const char* step) {
  return R"({"id":")" + id + R"(","owner":"u1","status":")" + run +
         R"(","steps":[{"id":"s1","kind":"generate","type":"image","model":"seedream-4.0",)"
         R"("prompt":"一只猫","params":{"n":1}}],"results":[{"id":"s1","status":")" +
         step +
         R"("}],"created_at":"2026-01-01T00:00:00.123456789Z","updated_at":)"
         R"("2026-01-01T00:00:00.123456789Z"})";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DB COUNT\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  sqlite3_exec(db,
               "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=1;"
               "CREATE TABLE IF NOT EXISTS workflow_runs (id text PRIMARY KEY, owner_id text, "
               "project_id text, status text, data longtext, created_at datetime, updated_at "
               "datetime);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT OR REPLACE INTO workflow_runs VALUES (?, 'u1', '', 'running', ?, "
                     "'2026-01-01 00:00:00', '2026-01-01 00:00:00')",
                     -1, &ins, nullptr);
  sqlite3_prepare_v2(db,
                     "UPDATE `workflow_runs` SET `owner_id` = 'u1', `project_id` = '', `status` = "
                     "?, `data` = ?, `created_at` = '2026-01-01 00:00:00', `updated_at` = ? "
                     "WHERE `id` = ?",
                     -1, &upd, nullptr);
  if (!ins || !upd) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  auto write = [&](const std::string& id, const char* run, const char* step) {
    std::string data = record(id, run, step);
    sqlite3_bind_text(upd, 1, run, -1, SQLITE_STATIC);
    sqlite3_bind_text(upd, 2, data.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(upd, 3, "2026-01-01 00:00:00.123456789", -1, SQLITE_STATIC);
    sqlite3_bind_text(upd, 4, id.c_str(), -1, SQLITE_TRANSIENT);
    bool ok = sqlite3_step(upd) == SQLITE_DONE;
    sqlite3_reset(upd);
    return ok;
  };
  int count = std::max(1, std::atoi(argv[2]));
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    std::string ending = "r" + std::to_string(i), next = "r" + std::to_string(i + 1);
    // The launch saves of both runs come before the hand-over and are not timed.
    for (const auto& id : {ending, next}) {
      std::string data = record(id, "running", "pending");
      sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, data.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    auto start = std::chrono::steady_clock::now();
    bool ok = write(ending, "running", "error") && write(ending, "error", "error") &&
              write(next, "running", "running");
    auto end = std::chrono::steady_clock::now();
    if (!ok) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("FLOOR_MS %.3f\n", ms[ms.size() / 2]);
  sqlite3_close(db);
  return 0;
}
