// The plugin with a fake window port: setup, the card's life, the commands, the road of a
// request to the front end and back, page loads and exit.
#include "lib/kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/temp_dir_test.h"
#include "testkit/raw_http.h"

namespace quillfen::kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The main web view as the kit sees it; events are kept for the test to answer.
class FakePort : public KitPort {
 public:
  // These switches are read on whatever thread runs the host call, so hasMain, emitWorks and
  // focused are atomics; mu guards only events.
  bool HasMainView() override { return hasMain; }
  bool EmitToMain(std::string_view event, const json& payload) override {
    // A refused event returns before it is recorded, so events holds delivered ones only. In the
    // failure test two calls fail and the third is sent, and that third one is Event(0).
    if (!emitWorks) return false;
    std::lock_guard lock(mu);
    events.push_back({{"event", std::string(event)}, {"payload", payload}});
    cv.notify_all();
    return true;
  }
  void FocusMain() override { ++focused; }

  // The n-th event (from 0), waiting for it to come.
  json Event(size_t n) {
    // The result is a copy made under the lock, so the caller can read it while other threads push
    // more events. If nothing comes within Patience the result is a null json rather than a
    // failure, which is why tests check is_null before using it.
    std::unique_lock lock(mu);
    cv.wait_for(lock, testkit::Patience(), [&] { return events.size() > n; });
    return events.size() > n ? events[n] : json();
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return events.size();
  }

  std::atomic<bool> hasMain{true};
  std::atomic<bool> emitWorks{true};
  std::atomic<int> focused{0};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> events;
};

// Parses without exceptions: a missing, empty or half-written file gives a discarded value instead
// of a throw.
json ReadCard(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return json::parse(s.str(), nullptr, false);
}

// A test's kit is a local of the test body, so it is destroyed before the fixture members that its
// callbacks use, such as log.
class KitTest : public ::testing::Test {
 protected:
  KitOptions Options(bool withCardDir = true) {
    KitOptions o;
    // Short limits let a test reach a real deadline in 0.4 seconds.
    o.timeouts = {.call = 400ms, .signIn = 400ms};
    o.log = [this](std::string_view line) { log.emplace_back(line); };
    fs::path dir = tmp.path() / "Quillfen" / "apps";
    // The closure holds its own copy of dir, so it stays valid after this method returns. An empty
    // result means there is no folder for the card at all, which differs from a folder that can't
    // be written.
    o.cardDir = [dir, withCardDir]() -> std::optional<fs::path> {
      if (!withCardDir) return std::nullopt;
      return dir;
    };
    return o;
  }
  // Setup has run when this returns, so the server's port and the card can be checked at once. A
  // failed server start is not an error here: the kit still comes back, with port 0 and a line in
  // log.
  std::unique_ptr<KitPlugin> Started(KitOptions options) {
    auto kit = std::make_unique<KitPlugin>("canvas", "Quillfen Canvas", 3, std::move(options));
    kit->Setup(port, "0.2.21");
    return kit;
  }
  // Builds a host on the kit's own state and the fake port, so a call made through it waits in the
  // same pending table that kit->Reply answers. Tests can thus make host calls directly, without
  // going through HTTP.
  AppKitHost Host(KitPlugin& kit) {
    return AppKitHost(kit.state(), port, {.call = 400ms, .signIn = 400ms});
  }

  fs::path CardFile() { return tmp.path() / "Quillfen" / "apps" / "canvas.json"; }

  testing::TempDir tmp;
  std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
  std::vector<std::string> log;
};

TEST_F(KitTest, SetupWritesTheCardWithTheBoundPortAndAccountChangesRewriteIt) {
  auto kit = Started(Options());
  ASSERT_NE(kit->port(), 0);
  json card = ReadCard(CardFile());
  // The number can only be known after binding, so a match shows that the card was written after
  // the server got its port.
  EXPECT_EQ(card["endpoint"], "http://127.0.0.1:" + std::to_string(kit->port()));
  EXPECT_EQ(card["account"], "");
  EXPECT_EQ(card["app"], "canvas");
  EXPECT_EQ(card["name"], "Quillfen Canvas");
  EXPECT_EQ(card["capabilityVersion"], 3);
  EXPECT_EQ(card["version"], "0.2.21");
  EXPECT_EQ(card["secret"], kit->state()->card.secret);
  // An empty log means setup reported no trouble, so the card checks above ran on a normal start.
  EXPECT_TRUE(log.empty());

  ASSERT_TRUE(kit->SetAccount("10086"));
  EXPECT_EQ(ReadCard(CardFile())["account"], "10086");
  EXPECT_EQ(Host(*kit).Account(), "10086");
  ASSERT_TRUE(kit->SetAccount(""));
  EXPECT_EQ(ReadCard(CardFile())["account"], "");

  // A card folder that cannot be written: the error is the command's answer, the account
  // changes anyway.
  fs::remove_all(tmp.path() / "Quillfen");
  // A plain file under the folder's name makes creating Quillfen/apps fail whatever rights the
  // user has, even for root, where removed permission bits would not. The folder has to go first,
  // since a directory can't be opened for writing.
  std::ofstream(tmp.path() / "Quillfen") << "a file where the folder should be";
  auto failed = kit->SetAccount("7");
  EXPECT_FALSE(failed);
  EXPECT_EQ(Host(*kit).Account(), "7");
}

TEST_F(KitTest, ASecondStartHasANewSecret) {
  auto first = Started(Options());
  // Read before the second start, because both kits use the same card file and the second one
  // overwrites it.
  std::string secret = ReadCard(CardFile())["secret"];
  auto second = Started(Options());
  EXPECT_NE(ReadCard(CardFile())["secret"], secret);
  // The first kit is still alive and holds its port, so the second server has to get a different
  // one.
  EXPECT_NE(second->port(), first->port());
}

TEST_F(KitTest, WithoutACardFolderNothingIsWrittenAndCommandsWork) {
  auto kit = Started(Options(false));
  EXPECT_NE(kit->port(), 0);
  EXPECT_TRUE(kit->SetAccount("1"));
  // Checks the parent rather than the card, so even an empty folder left behind would fail the
  // test.
  EXPECT_FALSE(fs::exists(tmp.path() / "Quillfen"));
  // Exit has to cope with there being no card to remove.
  kit->OnExit();
}

TEST_F(KitTest, AServerThatCannotStartLeavesARunningInstancesCard) {
  auto options = Options();
  // Replaces the server start with one that fails, so the test needs no real port conflict.
  options.startServer =
      [](std::shared_ptr<KitHost>, std::string,
         ServerLimits) -> std::expected<std::unique_ptr<LocalServer>, std::string> {
    return std::unexpected(std::string("bind 127.0.0.1:0: Address already in use"));
  };
  fs::create_directories(CardFile().parent_path());
  // The card carries this test's own process id, which is sure to be running, so the kit must take
  // it for a live instance's card.
  json other = {{"pid", ::getpid()}, {"secret", "theirs"}};
  std::ofstream(CardFile()) << other.dump();
  // Passed by copy, unlike the moved options elsewhere, because the second start below uses them
  // again.
  auto kit = Started(options);
  // Compared as a whole list: exactly one line, with the server's error text kept after the
  // prefix. The second start adds its own line, so this check has to come before it.
  EXPECT_EQ(log, std::vector<std::string>{
                     "[quillfen-kit] cannot start the local server: bind 127.0.0.1:0: Address "
                     "already in use"});
  EXPECT_EQ(ReadCard(CardFile()), other);
  // The account lives in memory only; the commands keep working.
  EXPECT_TRUE(kit->SetAccount("5"));
  // Without a server the account change must not write a card either, or it would replace the
  // running instance's endpoint and secret.
  EXPECT_EQ(ReadCard(CardFile()), other);
  EXPECT_EQ(kit->port(), 0);

  // A card whose process is gone is stale and goes.
  std::ofstream(CardFile()) << json{{"pid", 999999999}, {"secret", "old"}}.dump();
  // The id 999999999 lies above the largest process id Linux hands out, so no process can have it
  // and the card counts as stale.
  auto again = Started(options);
  EXPECT_FALSE(fs::exists(CardFile()));
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      // Copied into a string at once, since a later setenv or unsetenv may invalidate the pointer
      // getenv returned. An unset variable is kept as nullopt, apart from one set to an empty
      // string, so each goes back as it was.
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (const auto& [n, v] : saved_) {
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
    }
  }
  // A copy would restore the same variables a second time, perhaps over a value set in between.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without APPDATA (as on Linux) the card goes to the user's configuration folder, private and
// owned by this user, and the exit still takes it away.
TEST_F(KitTest, WithoutAppdataTheCardLivesInTheUsersConfigurationFolder) {
  // Made before the first change, so the destructor restores all three even when an ASSERT leaves
  // the test early.
  EnvGuard env({"APPDATA", "XDG_CONFIG_HOME", "HOME"});
  // APPDATA comes first in SharedFolder, so a value inherited from the shell would hide the other
  // two rules.
  unsetenv("APPDATA");
  // The three cases follow SharedFolder's order: an absolute XDG_CONFIG_HOME is used as it is; an
  // unset one falls to HOME/.config; a relative one is ignored and also falls to HOME/.config.
  struct Case {
    std::optional<std::string> xdg;  // nothing: unset
    fs::path folder;
  } cases[] = {
      {(tmp.path() / "config").string(), tmp.path() / "config" / "Quillfen" / "apps"},
      {std::nullopt, tmp.path() / "home" / ".config" / "Quillfen" / "apps"},
      {"relative/config", tmp.path() / "home" / ".config" / "Quillfen" / "apps"},
  };
  // HOME is set in the first case too, which shows that XDG_CONFIG_HOME wins over it.
  setenv("HOME", (tmp.path() / "home").c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    if (c.xdg)
      setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    KitOptions options = Options();
    options.cardDir = nullptr;  // the plugin's own rule
    auto kit = Started(std::move(options));
    ASSERT_TRUE(kit->SetAccount("10086"));
    fs::path card = c.folder / "canvas.json";
    EXPECT_EQ(ReadCard(card)["account"], "10086");
    EXPECT_EQ(ReadCard(card)["secret"], kit->state()->card.secret);
    struct stat st {
    }, dir{};
    ASSERT_EQ(::stat(card.c_str(), &st), 0);
    ASSERT_EQ(::stat(c.folder.c_str(), &dir), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions: read
    // and write for the owner on the card, plus search on the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(dir.st_uid, ::getuid());
    // The second and third cases share a folder, so the card has to go before the next round for
    // that round to test its own.
    kit->OnExit();
    EXPECT_FALSE(fs::exists(card));
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(KitTest, ExitRemovesOurCardButNotAnotherInstances) {
  auto kit = Started(Options());
  kit->OnExit();
  EXPECT_FALSE(fs::exists(CardFile()));

  auto second = Started(Options());
  json card = ReadCard(CardFile());
  // Only the secret changes and every other field stays as this kit wrote it, so the secret alone
  // can tell exit that the card is no longer its own.
  card["secret"] = std::string(64, 'f');  // a later instance wrote its own card
  std::ofstream(CardFile()) << card.dump();
  second->OnExit();
  EXPECT_EQ(ReadCard(CardFile())["secret"], std::string(64, 'f'));
}

TEST_F(KitTest, ARequestReachesTheMainViewAndItsReplyComesBack) {
  auto kit = Started(Options());
  AppKitHost host = Host(*kit);
  HostCallResult first, second;
  // Each call blocks until its reply, so each needs its own thread while the test plays the front
  // end.
  std::thread a([&] { first = host.CallTool("echo", {{"x", 1}}); });
  std::thread b([&] { second = host.SignIn("tok", "42"); });
  // Waiting for both events makes sure both requests are pending before either is answered. The
  // threads may emit in either order, so the events are told apart by name below.
  json e0 = port->Event(0), e1 = port->Event(1);
  ASSERT_FALSE(e0.is_null());
  ASSERT_FALSE(e1.is_null());
  json call = e0["event"] == kCallEvent ? e0 : e1;
  json signIn = e0["event"] == kCallEvent ? e1 : e0;
  EXPECT_EQ(call["payload"]["name"], "echo");
  EXPECT_EQ(call["payload"]["arguments"], json({{"x", 1}}));
  EXPECT_EQ(signIn["event"], kSignInEvent);
  EXPECT_EQ(signIn["payload"]["token"], "tok");
  EXPECT_EQ(signIn["payload"]["account"], "42");
  // Ids n and n+1, whichever came first; answered in the other order.
  std::uint64_t callId = call["payload"]["id"], signInId = signIn["payload"]["id"];
  // Taking the smaller from the larger keeps the unsigned subtraction from wrapping: ids 1 and 2
  // give 1 whichever call came first.
  EXPECT_EQ(std::max(callId, signInId) - std::min(callId, signInId), 1u);
  kit->Reply(signInId, {{"status", "signed-in"}});
  // A null reply is a real answer: the slot keeps an optional json, so a null inside it still
  // counts as a value and ends the wait.
  kit->Reply(callId, nullptr);
  a.join();
  b.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, json({{"status", "signed-in"}}));
  kit->Reply(callId, "second reply");  // ignored
  // The dropped reply must not disturb the counter: after ids 1 and 2 the next is 3.
  EXPECT_TRUE(kit->state()->pending.CreatePending().id > signInId);
}

TEST_F(KitTest, FailuresOfTheRoadToTheFrontEnd) {
  auto kit = Started(Options());
  AppKitHost host = Host(*kit);

  port->hasMain = false;
  auto noView = host.CallTool("echo", json::object());
  ASSERT_FALSE(noView);
  EXPECT_FALSE(noView.error().timedOut);
  // Nothing was emitted, so the missing view was noticed before any event went out.
  EXPECT_EQ(port->Count(), 0u);

  port->hasMain = true;
  port->emitWorks = false;
  auto notDelivered = host.SignIn("t", "a");
  ASSERT_FALSE(notDelivered);
  // A failed delivery ends the call without waiting for the deadline, hence timedOut stays false.
  EXPECT_FALSE(notDelivered.error().timedOut);

  port->emitWorks = true;
  // The event is delivered but nobody answers, so this call runs its full 400 ms; it is the one
  // failure here that reports timedOut.
  auto silent = host.CallTool("echo", json::object());
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().timedOut);
  // Its late reply finds no entry.
  std::uint64_t id = port->Event(0)["payload"]["id"];
  kit->Reply(id, "late");
}

TEST_F(KitTest, AMainPageLoadWithdrawsToolsAndEndsWaitsAtOnce) {
  KitOptions options = Options();
  options.timeouts.call = 60s;  // only the page load can end the wait in time
  auto kit = Started(options);
  kit->Register(json::parse(R"([{"name":"echo"}])"));
  // Built by hand, because Host() would bring back the 400 ms limit and the deadline could end the
  // wait before the page load does.
  AppKitHost host(kit->state(), port, options.timeouts);
  EXPECT_EQ(*host.Tools(), json::parse(R"([{"name":"echo"}])"));

  // Another view's load and the main view's finished load change nothing.
  kit->OnPageLoad("other", true);
  kit->OnPageLoad("main", false);
  EXPECT_EQ(host.Tools()->size(), 1u);

  HostCallResult answer;
  std::thread call([&] { answer = host.CallTool("echo", json::object()); });
  // The event carries the request's id, so once it is seen the wait is already filed and the page
  // load has something to end.
  ASSERT_FALSE(port->Event(0).is_null());
  kit->OnPageLoad("other", true);
  kit->OnPageLoad("main", true);
  call.join();
  ASSERT_FALSE(answer);
  // False shows that the page load ended the wait and not the 60 second deadline.
  EXPECT_FALSE(answer.error().timedOut);
  // Withdrawn tools read as an empty list, not as null, so callers can go on treating the result
  // as a list.
  EXPECT_EQ(*host.Tools(), json::array());
}

TEST_F(KitTest, ToolCallsOverHttpReachThePage) {
  auto kit = Started(Options());
  kit->Register(json::parse(R"([{"name":"echo","inputSchema":{"type":"object"}}])"));
  ASSERT_TRUE(kit->SetAccount("10086"));
  // Taken from the card, as a client outside the process would get it.
  std::string secret = ReadCard(CardFile())["secret"];
  // The page: answers every call with its arguments.
  std::thread page([&] {
    json e = port->Event(0);
    if (!e.is_null())
      kit->Reply(e["payload"]["id"], {{"content", {{{"type", "text"}, {"text", "ok"}}}}});
  });
  int fd = testkit::ConnectLoopback(kit->port());
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})";
  // The bearer secret and the account header match the card and the account set above, and
  // Content-Length marks where the body ends.
  ASSERT_TRUE(testkit::SendAll(
      fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
              "\r\nX-Quillfen-Account: 10086\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body));
  auto reply = testkit::ReadReply(fd, testkit::Patience());
  page.join();
  ::close(fd);
  ASSERT_TRUE(reply);
  // The exact text can be compared because nlohmann::json keeps object keys sorted, so id comes
  // before jsonrpc and content's text before type.
  EXPECT_EQ(reply->body,
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}]}})");
}

}  // namespace
}  // namespace quillfen::kit
