// The service killed with SIGKILL at random moments of saves, imports, moves into projects and
// the start-up migration, restarted on the same data folder and checked after every start.
//
// QF_CRASH_SEED sets the seed (printed on every run); QF_CRASH_KILLS the number of kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/time.h"
#include "db/db.h"
#include "testkit/api.h"
#include "testkit/testkit.h"

namespace {

using namespace std::chrono_literals;
using testkit::Api;
using testkit::Child;
using testkit::Reply;
using testkit::Service;
using testkit::TempDir;
namespace fs = std::filesystem;

constexpr const char* kUser = "crash-user";
constexpr int kWorkers = 3;
constexpr int kFullCheckEvery = 10;

uint64_t envNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

// What the client knows of one canvas: the documents that may be on disk (the last one answered
// 200, then every later one whose answer was cut), and whether it exists for sure.
struct CanvasModel {
  std::string id, title;
  std::vector<std::string> docs;
  bool known = false;
  bool touched = false;  // saved since the last check
};

// Faults seen over the whole run, each item once.
struct Figures {
  std::set<std::string> unopenable, stranded, emptyProjects, temporaries, noProjectFile;
  std::set<std::string> orphanDocs, spools, unexpected;
  std::vector<std::string> notes;
  void note(const std::string& s) {
    if (notes.size() < 40) notes.push_back(s);
  }
};

class Worker {
 public:
  Worker(int n, uint64_t seed) : n_(n), rng_(seed) {}

  std::map<std::string, CanvasModel> canvases;
  std::vector<std::string> cutImportDocs;  // sources of imports whose answer was cut
  std::vector<std::string> unexpected;

  // Runs operations until the service stops answering.
  void run(const Service& svc, const std::string& token, const std::atomic<bool>& stop) {
    Api api(svc, token);
    api.client().set_read_timeout(20s);
    while (!stop.load()) {
      std::uniform_real_distribution<double> pick(0, 1);
      double r = pick(rng_);
      bool ok;
      if (canvases.empty() || r < 0.08) {
        ok = save(api, newCanvas());
      } else if (r < 0.11) {
        ok = importOne(api);
      } else {
        ok = save(api, anyCanvas());
      }
      if (!ok) return;
    }
  }

  CanvasModel& newCanvas() {
    std::string id = "w" + std::to_string(n_) + "-" + std::to_string(next_++);
    return adopt(id);
  }

  CanvasModel& adopt(const std::string& id) {
    auto& c = canvases[id];
    c.id = id;
    // Few titles, so project folders meet their "name (n)" forms.
    c.title = "Draft-" + std::to_string(std::uniform_int_distribution<int>(1, 4)(rng_));
    return c;
  }

  CanvasModel& anyCanvas() {
    auto it = canvases.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, canvases.size() - 1)(rng_));
    return it->second;
  }

  std::string document() {
    loomhall::Json nodes = loomhall::Json::array();
    int count = std::uniform_int_distribution<int>(1, 4)(rng_);
    for (int i = 0; i < count; ++i) nodes.push_back({{"id", "n" + std::to_string(i)}});
    return loomhall::DumpJSON(loomhall::Json{
        {"nodes", nodes}, {"seq", "w" + std::to_string(n_) + "-" + std::to_string(seq_++)}});
  }

  // False when the service is gone.
  bool save(Api& api, CanvasModel& c) {
    std::string doc = document();
    std::string path = "/api/canvas/" + c.id;
    if (!c.known) path += "?title=" + c.title;
    Reply rep = api.send("PUT", path, doc, "application/json");
    c.touched = true;
    if (rep.status == 200) {
      c.docs = {doc};
      c.known = true;
      return true;
    }
    // Cut or failed: the document may or may not have landed.
    c.docs.push_back(doc);
    if (rep.status == 0) return false;
    unexpected.push_back("PUT " + path + " " + std::to_string(rep.status) + " " + rep.body);
    return true;
  }

  bool importOne(Api& api) {
    std::vector<CanvasModel*> sure;
    for (auto& [id, c] : canvases) {
      if (c.known && c.docs.size() == 1) sure.push_back(&c);
    }
    if (sure.empty()) return save(api, newCanvas());
    CanvasModel& src = *sure[std::uniform_int_distribution<size_t>(0, sure.size() - 1)(rng_)];
    Reply zip = api.get("/api/canvas/" + src.id + "/export");
    if (zip.status == 0) return false;
    if (zip.status != 200) {
      unexpected.push_back("GET export " + src.id + " " + std::to_string(zip.status));
      return true;
    }
    std::string title = "Imp-" + std::to_string(std::uniform_int_distribution<int>(1, 3)(rng_));
    Reply rep = api.send("POST", "/api/canvas/import?title=" + title, zip.body, "application/zip");
    if (rep.status == 200) {
      std::string id = rep.json().value("id", "");
      auto& c = canvases[id];
      c.id = id;
      c.title = title;
      c.docs = src.docs;
      c.known = c.touched = true;
      return true;
    }
    cutImportDocs.push_back(src.docs.front());
    if (rep.status == 0) return false;
    unexpected.push_back("POST import " + std::to_string(rep.status) + " " + rep.body);
    return true;
  }

 private:
  int n_;
  std::mt19937_64 rng_;
  uint64_t next_ = 0, seq_ = 0;
};

bool isOurTemporary(const std::string& name) {
  if (name.starts_with(".upload-")) return true;
  if (name.ends_with(".tmp")) return true;
  auto at = name.rfind(".tmp-");
  return at != std::string::npos && name.size() - at == 5 + 6;
}

class CrashRun {
 public:
  // Projects go to `projectsRoot`, or into the data folder when it is empty.
  CrashRun(uint64_t seed, const fs::path& projectsRoot) : rng_(seed), seed_(seed) {
    projects_ = (projectsRoot.empty() ? data_.path() : projectsRoot) / "projects";
    for (int i = 0; i < kWorkers; ++i)
      workers_.emplace_back(i, seed * 7919 + static_cast<uint64_t>(i));
  }

  Figures figures;
  int kills = 0, startKills = 0, planted = 0;

  std::vector<std::string> args() const { return {"--projects-dir", projects_.string()}; }
  std::map<std::string, std::string> env() const { return {{"TMPDIR", tmp_.path().string()}}; }

  std::unique_ptr<Service> start() {
    auto t0 = std::chrono::steady_clock::now();
    auto svc = Service::Start({.args = args(), .env = env(), .dataDir = data_.path().string()});
    readyTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    return svc;
  }

  // One cycle: work under load, kill, maybe kill again during the next start, then check.
  bool cycle(bool fullCheck) {
    auto svc = start();
    if (!svc) return false;
    if (token_.empty()) token_ = testkit::AddSession(*svc, kUser);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& w : workers_) {
      threads.emplace_back([&w, &svc, this, &stop] { w.run(*svc, token_, stop); });
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 400)(rng_)));
    svc->child().signal(SIGKILL);
    svc->child().wait(10s);
    stop = true;
    for (auto& t : threads) t.join();
    svc.reset();
    ++kills;

    // Old canvases without project, then a kill while the start moves them into projects.
    if (std::uniform_int_distribution<int>(0, 3)(rng_) == 0) {
      plantLegacy(std::uniform_int_distribution<int>(1, 3)(rng_));
      killDuringStart();
    }

    svc = start();
    if (!svc) return false;
    check(*svc, fullCheck);
    return true;
  }

  void plantLegacy(int count) {
    auto database = loomhall::db::Open("sqlite", (data_.path() / "canvas.db").string());
    ASSERT_TRUE(database) << database.error().message;
    auto& w =
        workers_[static_cast<size_t>(std::uniform_int_distribution<int>(0, kWorkers - 1)(rng_))];
    for (int i = 0; i < count; ++i) {
      auto& c = w.adopt("legacy-" + std::to_string(planted++));
      std::string doc = w.document();
      fs::create_directories(data_.path() / "canvas" / c.id);
      ASSERT_TRUE(loomhall::WriteFileAtomic(data_.path() / "canvas" / c.id / "canvas.json", doc));
      auto now = loomhall::Now();
      auto r = (*database)->exec(
          loomhall::Ctx(),
          "INSERT INTO canvas (id, owner_id, project_id, sort_order, title, thumb, "
          "created_at, updated_at) VALUES (?, ?, '', 0, ?, '', ?, ?)",
          {c.id, kUser, c.title, now, now});
      ASSERT_TRUE(r) << r.error().message;
      c.docs = {doc};
      c.known = c.touched = true;
    }
    (*database)->Close();
  }

  void killDuringStart() {
    auto a = args();
    a.insert(a.begin(), {"--addr", "127.0.0.1:0", "--data-dir", data_.path().string()});
    auto e = env();
    e["HOME"] = (data_.path() / "home").string();
    auto child = Child::Spawn(LOOMHALL_BIN, a, e);
    ASSERT_TRUE(child);
    int limit = static_cast<int>(readyTime_.count()) + 20;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, limit)(rng_)));
    child->signal(SIGKILL);
    child->wait(10s);
    ++startKills;
  }

  void check(const Service& svc, bool full) {
    Api api(svc, token_);
    checkCanvases(api, full);
    checkFolders();
  }

  void checkCanvases(Api& api, bool full) {
    Reply list = api.get("/api/canvas");
    ASSERT_EQ(list.status, 200) << list.body;
    std::set<std::string> listed;
    std::set<std::string> cutImports;
    for (auto& w : workers_) cutImports.insert(w.cutImportDocs.begin(), w.cutImportDocs.end());
    std::map<std::string, CanvasModel*> model;
    for (auto& w : workers_) {
      for (auto& [id, c] : w.canvases) model[id] = &c;
      for (auto& u : w.unexpected) figures.unexpected.insert(u);
      w.unexpected.clear();
    }
    for (const auto& e : list.json()) {
      std::string id = e.value("id", "");
      listed.insert(id);
      auto it = model.find(id);
      bool look = full || it == model.end() || it->second->touched;
      if (!look) continue;
      Reply doc = api.get("/api/canvas/" + id);
      if (doc.status != 200) {
        if (figures.unopenable.insert(id).second)
          figures.note("(1) " + id + " answers " + std::to_string(doc.status) + " " + doc.body);
        continue;
      }
      if (it == model.end()) {
        // An import whose answer was cut.
        if (!cutImports.count(doc.body) && figures.unopenable.insert(id).second)
          figures.note("(1) " + id + " is no canvas the client made: " + doc.body);
        continue;
      }
      auto& docs = it->second->docs;
      if (std::find(docs.begin(), docs.end(), doc.body) == docs.end()) {
        if (figures.unopenable.insert(id).second)
          figures.note("(1) " + id + " holds " + doc.body + ", not its last answered document");
        continue;
      }
      docs = {doc.body};
      it->second->known = true;
      it->second->touched = false;
    }
    for (auto& [id, c] : model) {
      if (c->known && !listed.count(id) && figures.unopenable.insert(id).second)
        figures.note("(1) " + id + " was saved but is not listed");
      c->touched = false;
    }
  }

  // Folders as the rows name them, against the documents and temporaries found on disk.
  void checkFolders() {
    auto database = loomhall::db::Open("sqlite", (data_.path() / "canvas.db").string());
    ASSERT_TRUE(database) << database.error().message;
    loomhall::Ctx ctx;
    auto projects = (*database)->query(ctx, "SELECT id, path, title FROM projects");
    auto rows = (*database)->query(ctx, "SELECT id, project_id FROM canvas");
    auto empty = (*database)->query(ctx,
                                    "SELECT p.id, p.title FROM projects p WHERE NOT EXISTS "
                                    "(SELECT 1 FROM canvas c WHERE c.project_id = p.id)");
    (*database)->Close();
    ASSERT_TRUE(projects && rows && empty);
    std::map<std::string, fs::path> projectPath;
    for (const auto& p : *projects) {
      projectPath[p.text(0)] = p.text(1);
      if (!fs::exists(fs::path(p.text(1)) / "project.qcanvas") &&
          figures.noProjectFile.insert(p.text(0)).second)
        figures.note("(5) project " + p.text(2) + " (" + p.text(0) + ") has no project file");
    }
    std::map<std::string, fs::path> expected;
    for (const auto& r : *rows) {
      auto p = projectPath.find(r.text(1));
      expected[r.text(0)] = p == projectPath.end() ? data_.path() / "canvas" / r.text(0)
                                                   : p->second / "canvases" / r.text(0);
    }
    for (const auto& p : *empty) {
      if (figures.emptyProjects.insert(p.text(0)).second)
        figures.note("(3) project " + p.text(1) + " (" + p.text(0) + ") has no canvas");
    }

    std::vector<fs::path> canvasParents{data_.path() / "canvas"};
    std::error_code ec;
    for (fs::directory_iterator it(projects_, ec), end; !ec && it != end; it.increment(ec)) {
      canvasParents.push_back(it->path() / "canvases");
    }
    for (const auto& parent : canvasParents) {
      for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!fs::exists(it->path() / "canvas.json")) continue;
        std::string id = it->path().filename().string();
        auto want = expected.find(id);
        if (want == expected.end()) {
          figures.orphanDocs.insert(it->path().string());
        } else if (want->second != it->path() &&
                   figures.stranded.insert(it->path().string()).second) {
          figures.note("(2) " + it->path().string() + " but its row names " +
                       want->second.string());
        }
      }
      ec.clear();
    }
    for (const auto& root : {data_.path(), projects_}) {
      for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (isOurTemporary(it->path().filename().string()) &&
            figures.temporaries.insert(it->path().string()).second)
          figures.note("(4) " + it->path().string());
      }
      ec.clear();
    }
    // Import bodies spooled in the system's temporary folder, which the service cannot sweep.
    for (fs::directory_iterator it(tmp_.path(), ec), end; !ec && it != end; it.increment(ec)) {
      figures.spools.insert(it->path().filename().string());
    }
  }

  uint64_t seed() const { return seed_; }

 private:
  TempDir data_{"qf-crash-"};
  TempDir tmp_{"qf-crash-tmp-"};
  fs::path projects_;
  std::mt19937_64 rng_;
  uint64_t seed_;
  std::vector<Worker> workers_;
  std::string token_;
  std::chrono::milliseconds readyTime_{300};
};

void runCrash(int defaultKills, const fs::path& projectsRoot) {
  uint64_t seed = envNumber("QF_CRASH_SEED", std::random_device{}());
  int kills = static_cast<int>(envNumber("QF_CRASH_KILLS", static_cast<uint64_t>(defaultKills)));
  std::cout << "crash test: seed " << seed << " (QF_CRASH_SEED), " << kills
            << " kills (QF_CRASH_KILLS)" << std::endl;
  CrashRun run(seed, projectsRoot);
  for (int i = 0; i < kills; ++i) {
    bool ok = run.cycle((i + 1) % kFullCheckEvery == 0 || i + 1 == kills);
    ASSERT_TRUE(ok) << "the service did not start again after kill " << i + 1;
    if (::testing::Test::HasFatalFailure()) return;
  }
  const auto& f = run.figures;
  for (const auto& n : f.notes) std::cout << "  " << n << "\n";
  for (const auto& u : f.unexpected) std::cout << "  unexpected reply: " << u << "\n";
  std::cout << "crash test: " << run.kills << " kills under load, " << run.startKills
            << " during start, " << run.planted << " canvases without project planted\n"
            << "  (1) listed canvases that do not open or lost their last saved document: "
            << f.unopenable.size() << "\n"
            << "  (2) documents outside the folder their row names: " << f.stranded.size() << "\n"
            << "  (3) projects without canvas: " << f.emptyProjects.size() << "\n"
            << "  (4) temporary files left after the next start: " << f.temporaries.size() << "\n"
            << "  (5) projects without project file: " << f.noProjectFile.size() << "\n"
            << "  not counted: documents without any row " << f.orphanDocs.size()
            << ", import bodies left in the temporary folder " << f.spools.size() << std::endl;
  EXPECT_EQ(f.unopenable.size(), 0u) << "seed " << seed;
  EXPECT_EQ(f.stranded.size(), 0u) << "seed " << seed;
  EXPECT_EQ(f.emptyProjects.size(), 0u) << "seed " << seed;
  EXPECT_EQ(f.temporaries.size(), 0u) << "seed " << seed;
  EXPECT_EQ(f.noProjectFile.size(), 0u) << "seed " << seed;
}

TEST(Crash, KilledAtRandomMomentsEveryCanvasStaysWhole) {
  runCrash(100, {});
}

// Projects on another file system, where a canvas folder moves by copy and removal. Run by hand
// (QF_CRASH_ACROSS=1) until it has stayed at zero over many more runs than the default case.
TEST(Crash, KilledWhileCanvasFoldersAreCopiedAcrossFileSystems) {
  if (const char* on = std::getenv("QF_CRASH_ACROSS"); !on || std::string_view(on) != "1")
    GTEST_SKIP() << "set QF_CRASH_ACROSS=1 to kill moves across file systems";
  std::string tmpl = "/dev/shm/qf-crash-projects-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !::mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm";
  struct stat a {
  }, b{};
  if (::stat(tmpl.c_str(), &a) != 0 || ::stat(fs::temp_directory_path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    fs::remove_all(tmpl);
    GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
  }
  runCrash(60, tmpl);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
