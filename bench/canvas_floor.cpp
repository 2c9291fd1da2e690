// The floor of a canvas save: the same document bytes written to a temporary file, fsynced and
// renamed over the target, plus one row inserted into a bare SQLite file with the service's
// settings (WAL, busy timeout, one connection shared by all writers).
//   canvas_floor DOC DIR THREADS SECONDS   each of THREADS writers saves its own target for
//                                          SECONDS; prints saves per second over all writers.
//   canvas_floor --serve DIR               the same save behind a bare cpp-httplib server, one
//                                          per PUT /api/canvas/<id> of the body; prints its URL,
//                                          so the load script can drive it as it drives loomhall.
#include <fcntl.h>
#include <httplib.h>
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

// The row store of the floor: one connection, one prepared insert, one writer at a time.
class Rows {
 public:
  explicit Rows(const std::string& dir) {
    if (sqlite3_open((dir + "/floor.db").c_str(), &db_) != SQLITE_OK) std::exit(1);
    sqlite3_exec(db_, "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=1;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(
        db_,
        "CREATE TABLE IF NOT EXISTS canvas_versions (id text PRIMARY KEY, owner_id text, canvas_id "
        "text, version integer, node_count integer, created_at datetime)",
        nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO canvas_versions (id, owner_id, canvas_id, version, node_count, "
                       "created_at) VALUES (?, 'u1', ?, ?, 500, '2026-01-01 00:00:00+00:00')",
                       -1, &st_, nullptr);
  }
  ~Rows() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }

  bool insert(const std::string& canvas, long version) {
    std::lock_guard lock(mu_);
    std::string id = run_ + "-" + canvas + "-" + std::to_string(version);
    sqlite3_bind_text(st_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st_, 2, canvas.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st_, 3, version);
    bool ok = sqlite3_step(st_) == SQLITE_DONE;
    sqlite3_reset(st_);
    return ok;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  std::mutex mu_;
  // Ids unique across runs on the same file, about as long as the service's UUIDs.
  std::string run_ = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
};

int serve(const std::string& dir) {
  Rows rows(dir);
  std::atomic<long> version{0};
  httplib::Server svr;
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1u << 30);
  svr.set_keep_alive_timeout(300);
  svr.set_payload_max_length(64u << 20);
  svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
  svr.Put(R"(/api/canvas/([A-Za-z0-9_-]+))", [&](const httplib::Request& req,
                                                 httplib::Response& res) {
    std::string canvas = req.matches[1];
    if (!writeAtomic(dir + "/" + canvas + ".json", req.body) || !rows.insert(canvas, ++version)) {
      res.status = 500;
      return;
    }
    res.set_content("{\"id\":\"" + canvas + "\",\"status\":\"ok\"}\n",
                    "application/json; charset=utf-8");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::printf("FLOOR_READY http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return svr.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(argv[2]);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DOC DIR THREADS SECONDS | --serve DIR\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string doc((std::istreambuf_iterator<char>(in)), {});
  std::string dir = argv[2];
  int threads = std::atoi(argv[3]);
  double seconds = std::atof(argv[4]);

  Rows rows(dir);
  std::atomic<long> total{0};
  std::atomic<bool> failed{false};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::string target = dir + "/doc-" + std::to_string(t) + ".json";
      std::string canvas = "c" + std::to_string(t);
      for (long n = 0;; ++n) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
            seconds)
          break;
        if (!writeAtomic(target, doc) || !rows.insert(canvas, n + 1)) {
          failed = true;
          return;
        }
        ++total;
      }
    });
  }
  for (auto& th : pool) th.join();
  double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return 1;
  std::printf("%.1f\n", total / el);
}
