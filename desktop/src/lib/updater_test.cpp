/*
 * Runs the updater against a real HTTP server on the loopback interface, with packages signed by a
 * key made for the test. UpdateServer answers the manifest, redirect and package paths and records
 * the manifest and package requests. UpdaterTest ties server, key and package together: Offer
 * publishes a manifest whose signature may match or not, and Setup points an Updater at it.
 * InstallTest adds the install_update command on top, with events, installer and restart replaced
 * by callbacks that record what happened. The request and event lists may be filled on other
 * threads, so tests read copies made under a lock.
 */
#include "lib/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <future>
#include <mutex>
#include <thread>

#include "lib/update_commands.h"
#include "testkit/signing.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A local update server: the manifest and packages the test sets, the headers it was sent.
class UpdateServer {
 public:
  // Routes are registered before the port is bound and the thread starts; the constructor then
  // waits until the server runs, so a test can send at once. The thread captures this, so the
  // object must stay where it is.
  UpdateServer() {
    http_.Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, req.headers});
      res.status = manifestStatus;
      res.set_content(manifest, "application/json");
    });
    http_.Get("/moved.json", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/latest.json");
    });
    // Redirects from loopback to plain http on another host, which the updater has to refuse
    // before it connects.
    http_.Get("/away", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://192.0.2.1/pkg/length");
    });
    // The last path part selects the way of sending: chunked gives no length, cut stops halfway,
    // and other words such as length send it all.
    http_.Get("/pkg/(\\w+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string mode = req.matches[1];
      std::shared_ptr<const std::string> bytes;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.path, req.headers});
        // The lock covers only this pointer copy; the providers then hold their own reference
        // while the body is sent.
        bytes = package;
      }
      auto piece = [bytes](size_t offset, size_t limit, httplib::DataSink& sink) {
        size_t n = std::min<size_t>({8192, limit, bytes->size() - offset});
        return sink.write(bytes->data() + offset, n);
      };
      if (mode == "chunked") {
        res.set_chunked_content_provider("application/octet-stream",
                                         [bytes, piece](size_t offset, httplib::DataSink& sink) {
                                           if (offset >= bytes->size()) {
                                             sink.done();
                                             return true;
                                           }
                                           return piece(offset, bytes->size(), sink);
                                         });
      } else {
        // cut announces the full size but sends only half, after which the provider returns false
        // and the transfer breaks off.
        size_t stop = mode == "cut" ? bytes->size() / 2 : bytes->size();
        res.set_content_provider(
            bytes->size(), "application/octet-stream",
            [piece, stop](size_t offset, size_t length, httplib::DataSink& sink) {
              if (offset >= stop) return false;
              return piece(offset, std::min(length, stop - offset), sink);
            });
      }
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~UpdateServer() {
    http_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  struct Seen {
    std::string path;
    httplib::Headers headers;
  };
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Tests set these while no request is running; the handlers read them per request.
  int manifestStatus = 200;
  std::string manifest;
  std::shared_ptr<const std::string> package = std::make_shared<std::string>();

 private:
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // File, served bytes and signature come from the same string, so an untouched download verifies.
  // The padding of 3000000 bytes is more than five times the client's 512 KiB buffer, which makes
  // progress arrive in several steps.
  void SetUp() override {
    std::string bytes = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/../ran\"\n" +
                        std::string(3000000, '#') + "\n";
    testing::WriteFile(tmp.path() / "installer", bytes);
    server.package = std::make_shared<std::string>(bytes);
    Offer("0.3.0", "length", key.Sign(tmp.path() / "installer", "version:0.3.0"));
  }
  // sig is the plain signature text and is base64-encoded here, the form Release carries. version
  // is independent of what was signed, which lets a test offer a mismatch.
  void Offer(const std::string& version, const std::string& mode, const std::string& sig) {
    server.manifest =
        nlohmann::json{
            {"version", version},
            {"notes", "新功能"},
            {"pub_date", "2025-12-01T08:20:03Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server.url("/pkg/" + mode)}, {"signature", testing::Base64(sig)}}}}}}
            .dump();
  }
  UpdaterSetup Setup(const std::string& path = "/latest.json") {
    return UpdaterSetup{server.url(path), key.PublicKeySetting(), "0.2.21", true};
  }

  testing::TempDir tmp;
  // Declared after tmp, because its path is built from that folder.
  testing::SigningKey key{tmp.path() / "key"};
  UpdateServer server;
};

TEST_F(UpdaterTest, IdentityHeadersAreSentWhenGiven) {
  struct Case {
    RequestIdentity id;
    httplib::Headers want;  // of the three identity headers
  };
  const Case cases[] = {
      {{}, {}},
      {{"", "", ""}, {}},
      {{"inst-1", "0", "beta"},
       {{"X-Install-Id", "inst-1"}, {"X-Account-Id", "0"}, {"X-Channel", "beta"}}},
      {{"inst-2", std::nullopt, std::nullopt}, {{"X-Install-Id", "inst-2"}}},
  };
  for (const auto& c : cases) {
    auto u = Updater::Build(Setup(), c.id);
    ASSERT_TRUE(u) << u.error();
    // The request list keeps growing over the cases, so its size before Check is the index of the
    // new request.
    size_t before = server.Requests().size();
    ASSERT_TRUE(u->Check());
    auto seen = server.Requests().at(before).headers;
    httplib::Headers got;
    for (const auto& [k, v] : seen)
      if (k.starts_with("X-")) got.emplace(k, v);
    EXPECT_EQ(got, c.want);
  }
  // A line break in the value would inject a second header, so Build fails and names the header.
  auto bad = Updater::Build(Setup(), {"a\r\nX-Evil: 1", std::nullopt, std::nullopt});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "请求头 X-Install-Id 的值无效");
}

TEST_F(UpdaterTest, BuildRefusesWhatCannotBeChecked) {
  struct Case {
    UpdaterSetup setup;
    std::string error;
  };
  // Each setup passes the steps before the one it tests: Build looks at the endpoint, then its
  // scheme, then the key. The third differs from a working one only in the loopback flag.
  const Case cases[] = {
      {{"", key.PublicKeySetting(), "0.2.21", true}, "未配置更新服务器地址"},
      {{"http://updates.example/x.json", key.PublicKeySetting(), "0.2.21", true},
       "更新服务器地址必须使用 https: http://updates.example/x.json"},
      {{server.url("/latest.json"), key.PublicKeySetting(), "0.2.21", false},
       "更新服务器地址必须使用 https: " + server.url("/latest.json")},
      {{server.url("/latest.json"), "", "0.2.21", true}, "更新公钥不是 minisign 公钥文件"},
  };
  for (const auto& c : cases) {
    auto u = Updater::Build(c.setup, {});
    ASSERT_FALSE(u) << c.error;
    EXPECT_EQ(u.error(), c.error);
  }
  EXPECT_TRUE(UpdateUrlAllowed("https://u.example/a", false));
  EXPECT_FALSE(UpdateUrlAllowed("http://127.0.0.1@evil.example/a", true));
  EXPECT_TRUE(UpdateUrlAllowed("http://[::1]:8/a", true));
  EXPECT_FALSE(UpdateUrlAllowed("ftp://127.0.0.1/a", true));
}

TEST_F(UpdaterTest, CheckAnswersTheNewerReleaseOrNothing) {
  auto u = Updater::Build(Setup(), {});
  ASSERT_TRUE(u);
  auto r = u->Check();
  ASSERT_TRUE(r && *r) << (r ? "" : r.error());
  // Comparing the text and not the JSON value also pins the order of the keys.
  EXPECT_EQ(
      UpdateInfoJson(**r, "0.2.21").dump(),
      R"({"version":"0.3.0","current_version":"0.2.21","notes":"新功能","date":"2025-12-01 8:20:03.0 +00:00:00"})");
  // Followed through a redirect on the same loopback server.
  auto moved = Updater::Build(Setup("/moved.json"), {});
  ASSERT_TRUE(moved && moved->Check() && *moved->Check());

  // An empty body is not valid JSON, so this passes only if 204 is handled before parsing.
  server.manifestStatus = 204;
  server.manifest = "";
  r = u->Check();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  server.manifestStatus = 500;
  r = u->Check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "获取更新清单失败: 服务器返回状态 500");
}

TEST_F(UpdaterTest, DownloadHashesVerifiesAndReportsEachPiece) {
  auto u = Updater::Build(Setup(), {"inst-9", std::nullopt, std::nullopt});
  ASSERT_TRUE(u);
  // With chunked no Content-Length is sent and total stays empty; with length it equals the
  // package size.
  for (const char* mode : {"length", "chunked"}) {
    SCOPED_TRACE(mode);
    Offer("0.3.0", mode, key.Sign(tmp.path() / "installer", "version:0.3.0"));
    auto r = u->Check();
    ASSERT_TRUE(r && *r);
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> progress;
    auto pkg = u->Download(**r, [&](uint64_t d, std::optional<uint64_t> t) {
      progress.push_back({d, t});
    });
    ASSERT_TRUE(pkg) << pkg.error();
    EXPECT_EQ(testing::ReadFile(pkg->file()), *server.package);
    // Access is limited to the owner: 0600 for the file and 0700 for the folder.
    EXPECT_EQ(fs::status(pkg->file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fs::path(pkg->file()).parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back().first, server.package->size());
    for (size_t i = 1; i < progress.size(); ++i)
      EXPECT_GT(progress[i].first, progress[i - 1].first);
    std::optional<uint64_t> total;
    if (std::string(mode) == "length") total = server.package->size();
    EXPECT_EQ(progress.back().second, total);
    EXPECT_EQ(server.Requests().back().headers.find("X-Install-Id")->second, "inst-9");
    // Saved before the move empties pkg; the destructor of the moved-to object then has to remove
    // the folder.
    std::string dir = fs::path(pkg->file()).parent_path();
    { auto gone = std::move(*pkg); }
    EXPECT_FALSE(fs::exists(dir)) << "the private folder stays behind";
  }
}

TEST_F(UpdaterTest, DownloadFailsOnCutBodiesAndBadSignatures) {
  auto u = Updater::Build(Setup(), {});
  ASSERT_TRUE(u);
  // Downloads go to private folders under TMPDIR; none may stay behind a failure.
  fs::path downloads = tmp.path() / "downloads";
  fs::create_directories(downloads);
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied, because setenv may invalidate the pointer getenv gave; oldTmp is later used only to
  // tell set from unset.
  std::string keptTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", downloads.c_str(), 1);
  testing::SigningKey other(tmp.path() / "other");
  struct Case {
    const char* name;
    std::string version, mode, sig;
    std::string error;
  };
  const std::string good = key.Sign(tmp.path() / "installer", "version:0.3.0");
  // The cut case leaves the text open, as it depends on where the transfer fails. The downgraded
  // one is signed with the right key but for version 0.2.1, so it is the version test that has to
  // refuse it.
  const Case cases[] = {
      {"cut", "0.3.0", "cut", good, ""},
      {"other key", "0.3.0", "length", other.Sign(tmp.path() / "installer", "version:0.3.0"),
       "签名所用的密钥不是更新公钥"},
      {"downgraded", "0.3.0", "length", key.Sign(tmp.path() / "installer", "version:0.2.1"),
       "签名不属于版本 0.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Offer(c.version, c.mode, c.sig);
    auto r = u->Check();
    ASSERT_TRUE(r && *r);
    uint64_t got = 0;
    bool inDownloads = false;
    auto pkg = u->Download(**r, [&](uint64_t d, std::optional<uint64_t>) {
      got = d;
      // Shows that TMPDIR was really used; otherwise the folder being empty at the end would prove
      // nothing.
      inDownloads = inDownloads || !fs::is_empty(downloads);
    });
    EXPECT_TRUE(inDownloads);
    ASSERT_FALSE(pkg);
    EXPECT_GT(got, 0u) << "no progress before the failure";
    if (!c.error.empty()) {
      EXPECT_EQ(pkg.error(), c.error);
    }
  }
  // A redirect off loopback to plain http is not followed.
  Release away{"0.3.0", std::nullopt, std::nullopt, server.url("/away"), testing::Base64(good)};
  auto pkg = u->Download(away, nullptr);
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error(), "重定向到了不允许的地址: http://192.0.2.1/pkg/length");
  if (oldTmp) {
    setenv("TMPDIR", keptTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(fs::is_empty(downloads)) << "a refused download left its folder";
}

// install_update with the system's parts replaced: events, installer, restart.
class InstallTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    UpdateSystem sys;
    sys.emitAll = [this](std::string_view e, const nlohmann::json& p) {
      std::lock_guard lock(mu);
      events.push_back({std::string(e), p});
    };
    sys.install = [this](const std::string& package) -> std::expected<void, std::string> {
      std::lock_guard lock(mu);
      // Signal 0 sends nothing and only asks whether the process exists. An ended child that has
      // not been reaped still counts, so it must be both stopped and reaped before the installer
      // runs.
      installedWhileLoomhall = loomhallPid > 0 && ::kill(loomhallPid, 0) == 0;
      installed = testing::ReadFile(package);
      if (installFails) return std::unexpected(std::string("安装程序退出码 3"));
      return {};
    };
    sys.restart = [this] { restarted.set_value(); };
    sys.writeStderr = log.Writer();
    RegisterUpdateCommands(
        commands, runtime, sidecar, [this] { return Setup(); }, sys);
    // A real process plays loomhall. Its pid is noted before the handle moves into sidecar.
    auto child = platform::SpawnChild("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    loomhallPid = child->handle->Pid();
    sidecar.child = std::move(child->handle);
  }
  // The runtime goes first, while the members its callbacks use still exist; the child is then
  // ended if a test left it running.
  void TearDown() override {
    runtime.Shutdown();
    KillBackendChild(sidecar);
  }

  // Gives a future instead of blocking, so a test can check that a command has not answered yet.
  std::future<Answer> Call(const char* name, nlohmann::json args = nlohmann::json::object()) {
    auto p = std::make_shared<std::promise<Answer>>();
    // Kept here: a call that never answers must not read as a broken promise.
    promises.push_back(p);
    static const CallOrigin origin{"main", "app://localhost/"};
    commands.Find(name)->handler(
        CommandCall{args, origin, [p](Answer a) { p->set_value(std::move(a)); }});
    return p->get_future();
  }
  std::vector<std::pair<std::string, nlohmann::json>> Events() {
    std::lock_guard lock(mu);
    return events;
  }

  CommandRegistry commands;
  Sidecar sidecar;
  Runtime runtime;
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::string installed;
  // Starts as true, so the test passes only if the installer callback ran and found the process
  // gone.
  bool installedWhileLoomhall = true;
  bool installFails = false;
  int loomhallPid = 0;
  std::promise<void> restarted;
  testing::LineLog log;
  std::vector<std::shared_ptr<std::promise<Answer>>> promises;
};

TEST_F(InstallTest, GoodPackageStopsLoomhallInstallsAndRestarts) {
  auto first = Call("install_update", {{"installId", "i-1"}});
  auto second = Call("install_update");
  // The second is refused at once: no request, no event.
  ASSERT_EQ(second.wait_for(testing::Patience()), std::future_status::ready);
  EXPECT_EQ(second.get(), std::unexpected(std::string("已有更新正在安装")));
  ASSERT_EQ(restarted.get_future().wait_for(testing::Patience()), std::future_status::ready);
  // A successful install ends in a restart, so the promise is still pending when restart is
  // called.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "install_update answered";
  EXPECT_EQ(installed, *server.package);
  EXPECT_FALSE(installedWhileLoomhall) << "loomhall still ran when the installer did";
  auto ev = Events();
  // Found, at least one progress event, downloaded, installed: four at the least, with the last
  // progress third from the end.
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev.front(), std::make_pair(std::string(kStatusEvent),
                                       nlohmann::json("发现新版本 0.3.0，开始下载…")));
  EXPECT_EQ(ev[ev.size() - 2],
            std::make_pair(std::string(kStatusEvent), nlohmann::json("下载完成，正在安装…")));
  EXPECT_EQ(ev.back(),
            std::make_pair(std::string(kStatusEvent), nlohmann::json("安装完成，即将重启…")));
  auto lastProgress = ev[ev.size() - 3];
  EXPECT_EQ(lastProgress.first, kProgressEvent);
  EXPECT_EQ(lastProgress.second, (nlohmann::json{{"downloaded", server.package->size()},
                                                 {"total", server.package->size()}}));
  size_t downloads = 0;
  // starts_with adds 1 or 0, which counts the package requests; the refused second call must not
  // add one.
  for (const auto& r : server.Requests()) downloads += r.path.starts_with("/pkg/");
  EXPECT_EQ(downloads, 1u);
}

TEST_F(InstallTest, FailingInstallerIsReportedAndRestartsAllTheSame) {
  installFails = true;
  auto call = Call("install_update");
  ASSERT_EQ(restarted.get_future().wait_for(testing::Patience()), std::future_status::ready);
  // The failure is written to the log; the last event stays the one sent before the installer ran.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[updater] install failed: 安装程序退出码 3"});
  EXPECT_EQ(Events().back().second, "下载完成，正在安装…");
}

TEST_F(InstallTest, RefusedPackageLeavesLoomhallRunningAndAllowsARetry) {
  Offer("0.3.0", "length", key.Sign(tmp.path() / "installer", "version:0.2.0"));
  auto call = Call("install_update");
  ASSERT_EQ(call.wait_for(testing::Patience()), std::future_status::ready);
  auto a = call.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "下载更新失败: 签名不属于版本 0.3.0");
  EXPECT_EQ(::kill(loomhallPid, 0), 0) << "loomhall was stopped";
  EXPECT_TRUE(installed.empty());
  // A progress event in last place means the install step was not announced.
  EXPECT_EQ(Events().back().first, kProgressEvent);

  // Nothing newer: false and no event; check_update answers null.
  server.manifestStatus = 204;
  size_t before = Events().size();
  // Also shows that the failed attempt released the install: otherwise this would answer that one
  // is already running.
  EXPECT_EQ(Call("install_update").get(), Answer(false));
  EXPECT_EQ(Call("check_update").get(), Answer(nullptr));
  EXPECT_EQ(Events().size(), before);
}

}  // namespace
}  // namespace quillfen::shell
