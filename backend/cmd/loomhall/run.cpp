#include "run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "api/httpserver.h"
#include "api/server.h"
#include "base/log.h"
#include "config/config.h"
#include "db/db.h"
#include "logging.h"
#include "parent_watch.h"
#include "store/schema.h"
#include "store/store.h"
#include "toolpath.h"

namespace loomhall::cmd {
namespace {

// Cancelled by the first signal, the parent's end or the end of run; safe to call repeatedly.
class StopContext {
 public:
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    source_.request_stop();
    cv_.notify_all();
  }
  void serveEnded(Result<void> r) {
    {
      std::lock_guard lock(mu_);
      serveResult_ = std::move(r);
    }
    cv_.notify_all();
  }
  // Blocks until stopped or serving ended; returns the serving result when that came first.
  std::optional<Result<void>> wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_ || serveResult_.has_value(); });
    if (serveResult_ && !stopped_) return serveResult_;
    return std::nullopt;
  }
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::optional<Result<void>> serveResult_;
  std::stop_source source_;
};

// Every open connection is a descriptor; the usual soft limit of 1,024 would refuse clients
// long before the workers run out. Only the soft limit moves, within what the system allows.
void raiseOpenFileLimit() {
  constexpr rlim_t kWanted = 65536;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= kWanted) return;
  lim.rlim_cur = std::min(lim.rlim_max, kWanted);
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

void writeReadiness(const std::string& url) {
  std::string line = "LOOMHALL_READY " + url + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
  (void)ignored;
}

// Everything that serves lives until the process ends: request and background threads may
// still hold it while the process exits.
struct Service {
  std::shared_ptr<config::Config> cfg;
  std::unique_ptr<db::Database> database;
  std::unique_ptr<store::Store> repo;
  std::unique_ptr<api::ContentAPI> api;
  std::unique_ptr<api::Mux> mux;
  std::unique_ptr<api::HttpServer> server;
  StopContext stop;
};

}  // namespace

Result<void> run(const std::vector<std::string>& args) {
  // Read before the slow start-up steps, so a parent that dies during them is still known.
  const int64_t startParent = ::getppid();
  // Signals are taken by one thread through sigwait; every later thread inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto loaded = config::Load(args);
  if (!loaded) return Fail(loaded.error());
  // Deliberately never freed, see Service; held in a static so the leak check at the end of
  // the process sees it in use.
  static Service* const svc = new Service();
  svc->cfg = std::make_shared<config::Config>(std::move(*loaded));
  const auto& cfg = *svc->cfg;

  setupLogging(cfg.dataDir);
  ensureToolPath();

  auto database = store::OpenDatabase(cfg.db.driver, cfg.db.dsn);
  if (!database) return Fail(database.error());
  svc->database = std::move(*database);
  svc->repo = std::make_unique<store::Store>(*svc->database);

  auto contentAPI = api::ContentAPI::New(svc->cfg, *svc->repo);
  if (!contentAPI) return Fail(contentAPI.error());
  svc->api = std::move(*contentAPI);
  // Before listening, so no request meets a canvas halfway through its move or a write's
  // temporary is taken for one under way; never fatal.
  config::SweepTemporaries(cfg.dataDir);
  svc->api->SweepTemporaries(Ctx());
  svc->api->MigrateLegacyCanvases(Ctx());
  svc->api->RestoreProjectFiles(Ctx());
  svc->api->FailUnfinishedGenerations(Ctx());

  raiseOpenFileLimit();
  svc->mux = svc->api->Router();
  svc->server = std::make_unique<api::HttpServer>(*svc->mux);
  auto bound = svc->server->listen(cfg.addr);
  if (!bound) return Fail(Wrap("监听 " + cfg.addr + " 失败", bound.error()));
  std::string baseURL = "http://" + *bound;

  StopContext& stop = svc->stop;
  std::thread([sigs, &stop] {
    int sig = 0;
    sigwait(&sigs, &sig);
    stop.stop();
  }).detach();

  if (cfg.parentPID > 0) {
    int64_t pid = cfg.parentPID;
    std::thread([&stop, pid, startParent] {
      watchParent(
          stop.token(), pid, [&stop] { stop.stop(); }, startParent);
    }).detach();
  }

  api::HttpServer* server = svc->server.get();
  std::thread([server, &stop] { stop.serveEnded(server->serve()); }).detach();

  svc->api->StartBackfill();
  svc->api->ResumeCloudSync();

  log::Info(
      "loomhall started",
      {{"addr", baseURL}, {"data_dir", cfg.dataDir}, {"db", cfg.db.driver}, {"home", cfg.homeURL}});
  writeReadiness(baseURL);

  if (auto served = stop.wait(); served && !served->has_value()) {
    stop.stop();
    return Fail(served->error());
  }
  server->shutdown(std::chrono::seconds(5));
  svc->api->StopBackground();
  svc->database->Close();
  stop.stop();
  return {};
}

}  // namespace loomhall::cmd
