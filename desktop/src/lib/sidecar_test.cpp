/*
 * Tests the sidecar on two levels: ready-made events are fed straight to WatchBackendOutput, and
 * small shell scripts stand in for loomhall behind StartBackendSidecar. FakeSystem supplies
 * temporary folders, a map as environment and a line log, but keeps the real spawn, so the scripts
 * run as true processes. The SidecarTest fixture puts a new channel's receiver into the sidecar
 * before the setup step gets the sender, and reads results back through ServerBase. Whatever the
 * watcher does on its own task is polled with Eventually, not checked once. The last test leaves
 * the fixture and kills a real parent process.
 */
#include "lib/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <map>
#include <thread>

#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

using namespace std::chrono_literals;
using platform::ChildEvents;
using testing::Eventually;
using testing::LineLog;
using testing::Patience;
using testing::TempDir;
using testing::WriteScript;

// Runs the watcher over a fixed list of events and returns what the channel ends with.
struct WatchRun {
  BackendState last;
  std::vector<std::string> echoed;
};

// Every event is queued, and the stream closed by default, before the watcher starts, so the
// outcome does not depend on timing.
WatchRun Watch(std::vector<platform::ChildEvent> events, bool close = true) {
  ChildEvents stream;
  for (auto& e : events) stream.Push(std::move(e));
  if (close) stream.Close();
  auto ch = BackendReadyChannel::Create();
  LineLog log;
  auto watcher = std::async(
      std::launch::async, [&] { WatchBackendOutput(stream, std::move(ch.sender), log.Writer()); });
  // Joins the watcher first; only then are the channel's state and the log final.
  watcher.get();
  WatchRun run;
  // The sender is gone by now, but Current still gives the last value sent. A run without a usable
  // readiness line therefore shows the default BackendState{}, not a failure text.
  run.last = ch.receiver.Current();
  run.echoed = log.Lines();
  return run;
}

platform::StdoutLine Out(std::string s) {
  return {std::move(s)};
}
platform::StderrLine Err(std::string s) {
  return {std::move(s)};
}

// The prefix ends in a space, so a URL glued to the word does not match, and a prefix with nothing
// behind it publishes nothing. White space around the line and around the URL is dropped,
// including the \r of a CRLF ending.
TEST(WatchBackendOutput, ReadinessLines) {
  struct Case {
    std::string line;
    BackendState want;
  } cases[] = {
      {"LOOMHALL_READY http://127.0.0.1:18080", BackendState::Url("http://127.0.0.1:18080")},
      {"LOOMHALL_READY   http://127.0.0.1:18080  ", BackendState::Url("http://127.0.0.1:18080")},
      {"  LOOMHALL_READY http://127.0.0.1:1\r", BackendState::Url("http://127.0.0.1:1")},
      {"LOOMHALL_READY ", BackendState{}},
      {"LOOMHALL_READY", BackendState{}},
      {"LOOMHALL_READYhttp://127.0.0.1:1", BackendState{}},
      {"listening on 127.0.0.1:1", BackendState{}},
  };
  for (const auto& c : cases) {
    auto run = Watch({Out(c.line)});
    EXPECT_EQ(run.last, c.want) << c.line;
    EXPECT_TRUE(run.echoed.empty()) << "standard output is never echoed: " << c.line;
  }
}

TEST(WatchBackendOutput, LaterReadyLineReplacesTheBase) {
  auto run =
      Watch({Out("LOOMHALL_READY http://127.0.0.1:1"), Out("LOOMHALL_READY http://127.0.0.1:2")});
  EXPECT_EQ(run.last, BackendState::Url("http://127.0.0.1:2"));
}

TEST(WatchBackendOutput, EndTextHoldsCodeAndTheLastFiveErrorLines) {
  std::vector<platform::ChildEvent> events;
  for (int i = 1; i <= 7; ++i) events.push_back(Err("  line " + std::to_string(i) + "  "));
  events.push_back(platform::Terminated{1, std::nullopt});
  auto run = Watch(std::move(events));
  EXPECT_EQ(run.last, BackendState::Failed(
                          "后端进程已退出(code=Some(1))\nline 3\nline 4\nline 5\nline 6\nline 7"));
  ASSERT_EQ(run.echoed.size(), 7u);
  EXPECT_EQ(run.echoed[0], "[loomhall] line 1");
  EXPECT_EQ(run.echoed[6], "[loomhall] line 7");
}

// A child ended by signal 9 has no exit code: the text says None and leaves the signal number out.
// The line break after the bracket stays even with no error lines to follow, and the end replaces
// the URL published before it.
TEST(WatchBackendOutput, EndWithoutCodeOrErrorLines) {
  auto run =
      Watch({Out("LOOMHALL_READY http://127.0.0.1:1"), platform::Terminated{std::nullopt, 9}});
  EXPECT_EQ(run.last, BackendState::Failed("后端进程已退出(code=None)\n"));
}

// The bad byte is replaced once for both uses, the echo and the kept tail. The notice between them
// leaves no trace in either, nor in the final state.
TEST(WatchBackendOutput, InvalidUtf8IsReplacedAndNoticesIgnored) {
  auto run = Watch({Err("bad \xFF byte"), platform::ErrorNotice{"read failed"},
                    platform::Terminated{2, std::nullopt}});
  EXPECT_EQ(run.echoed, std::vector<std::string>{"[loomhall] bad \xEF\xBF\xBD byte"});
  EXPECT_EQ(run.last, BackendState::Failed("后端进程已退出(code=Some(2))\nbad \xEF\xBF\xBD byte"));
}

// With no Terminated event there is no code to report, so the waiter gets the plain text without
// brackets. The watcher can run on this thread because a closed stream ends it at once.
TEST(WatchBackendOutput, StreamClosedWithoutEndDropsTheSender) {
  ChildEvents stream;
  stream.Close();
  auto ch = BackendReadyChannel::Create();
  auto r = ch.receiver.Clone();
  WatchBackendOutput(stream, std::move(ch.sender), nullptr);
  EXPECT_EQ(WaitBackendReady(r, std::chrono::steady_clock::now() + Patience()),
            BackendState::Failed("后端进程已退出"));
}

// A system whose folders are temporary and whose environment is a map.
struct FakeSystem {
  TempDir data, exe;
  std::map<std::string, std::string> env;
  LineLog log;
  int spawns = 0;

  // The callbacks hold this, so the FakeSystem must outlive the returned system and its copies.
  // env is looked up at the time of the call, so entries may still be added after Get.
  SidecarSystem Get() {
    SidecarSystem s = SidecarSystem::Real();
    s.getEnv = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.userDataDir = [this]() -> std::expected<std::string, std::string> {
      return data.path().string();
    };
    s.executableDir = [this]() -> std::expected<std::string, std::string> {
      return exe.path().string();
    };
    // Copied before s.spawn is replaced; otherwise the counting wrapper would call itself.
    auto real = s.spawn;
    s.spawn = [this, real](const std::string& p, const std::vector<std::string>& a) {
      ++spawns;
      return real(p, a);
    };
    s.writeStderr = log.Writer();
    return s;
  }
};

class SidecarTest : public ::testing::Test {
 protected:
  // The receiver has to be in sidecar.base before anyone calls ServerBase, which waits on that
  // one.
  void Start(SidecarSystem sys) {
    auto ch = BackendReadyChannel::Create();
    sidecar.base = std::move(ch.receiver);
    StartBackendSidecar(sidecar, std::move(ch.sender), runtime, sys, "com.quillfen.canvas",
                        "loomhall");
  }
  void Start() { Start(fake.Get()); }
  std::expected<std::string, std::string> Base(std::chrono::milliseconds wait = Patience()) {
    return ServerBase(sidecar, wait);
  }
  // Killing the child first ends its event stream, so the watcher task has an end to reach when
  // the runtime shuts down.
  void TearDown() override {
    KillBackendChild(sidecar);
    runtime.Shutdown();
  }
  std::filesystem::path Loomhall() { return fake.exe.path() / "loomhall"; }

  // Members are destroyed in reverse order: the runtime goes first and fake last, since the
  // callbacks point into fake.
  FakeSystem fake;
  Sidecar sidecar;
  Runtime runtime;
};

TEST_F(SidecarTest, StartsLoomhallWithItsOptionsAndHandsOutTheBase) {
  // The arguments are written one per line before the readiness line, so the file is complete once
  // Base returns. exec turns the shell into the sleep, so killing the child leaves no stray
  // process behind.
  WriteScript(Loomhall(),
              "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
              "echo 'starting up' >&2\n"
              "echo 'LOOMHALL_READY  http://127.0.0.1:18080  '\n"
              "exec sleep 30");
  Start();
  EXPECT_EQ(Base(), "http://127.0.0.1:18080");
  auto dataDir = fake.data.path() / "com.quillfen.canvas";
  EXPECT_TRUE(std::filesystem::is_directory(dataDir));
  EXPECT_EQ(testing::ReadFile(fake.exe.path() / "args"), "--addr\n127.0.0.1:0\n--data-dir\n" +
                                                             dataDir.string() + "\n--parent-pid\n" +
                                                             std::to_string(getpid()) + "\n");
  // Standard error and standard output are separate pipes, so the echo may arrive after the base
  // did.
  EXPECT_TRUE(Eventually(
      [&] { return fake.log.Lines() == std::vector<std::string>{"[loomhall] starting up"}; }));
  EXPECT_EQ(fake.spawns, 1);
}

// No readiness line ever comes, so Base waits until the end is reported. The exact text also
// requires the error output to be handled before the Terminated event.
TEST_F(SidecarTest, LoomhallEndingBeforeReadyGivesItsLastFiveLines) {
  WriteScript(Loomhall(),
              "for i in 1 2 3 4 5 6 7; do echo \"error $i\" >&2; done\n"
              "exit 1");
  Start();
  EXPECT_EQ(Base(),
            std::unexpected(std::string(
                "后端进程已退出(code=Some(1))\nerror 3\nerror 4\nerror 5\nerror 6\nerror 7")));
}

TEST_F(SidecarTest, LoomhallEndingAfterReadyReplacesTheBase) {
  // The script holds still until the file go appears. Without that gate it could end before the
  // first Base call and the URL would never be seen.
  WriteScript(Loomhall(),
              "echo 'LOOMHALL_READY http://127.0.0.1:4000'\n"
              "while [ ! -f \"$(dirname \"$0\")/go\" ]; do sleep 0.02; done\n"
              "echo 'fatal: disk full' >&2\n"
              "exit 3");
  Start();
  EXPECT_EQ(Base(), "http://127.0.0.1:4000");
  testing::WriteFile(fake.exe.path() / "go", "");
  std::expected<std::string, std::string> later;
  // Base answers at once with the old URL until the watcher has seen the end, so one call would
  // not do.
  EXPECT_TRUE(Eventually([&] { return !(later = Base()).has_value(); }));
  EXPECT_EQ(later, std::unexpected(std::string("后端进程已退出(code=Some(3))\nfatal: disk full")));
}

// The child is alive but says nothing, so the text comes from the deadline in ServerBase and not
// from the channel. TearDown ends the sleeper.
TEST_F(SidecarTest, SilentLoomhallTimesOut) {
  WriteScript(Loomhall(), "exec sleep 30");
  Start();
  EXPECT_EQ(Base(100ms), std::unexpected(std::string("等待本机后端启动超时")));
}

// Start is not used here because the waiters need the receiver before the setup step runs. The
// short sleep gives both threads time to block; the expected result is the same if one comes late.
TEST_F(SidecarTest, CallsWaitingBeforeTheSetupStepGetTheBase) {
  auto ch = BackendReadyChannel::Create();
  sidecar.base = std::move(ch.receiver);
  auto a = std::async(std::launch::async, [&] { return Base(); });
  auto b = std::async(std::launch::async, [&] { return Base(); });
  std::this_thread::sleep_for(50ms);
  fake.env["LOOMHALL_BASE"] = "http://127.0.0.1:7000";
  StartBackendSidecar(sidecar, std::move(ch.sender), runtime, fake.Get(), "com.quillfen.canvas",
                      "loomhall");
  EXPECT_EQ(a.get(), "http://127.0.0.1:7000");
  EXPECT_EQ(b.get(), "http://127.0.0.1:7000");
}

// Outer spaces and all trailing slashes are cut from the override. The script would announce port
// 1, so a child started by mistake would show in the base as well as in the count.
TEST_F(SidecarTest, OverrideStartsNoChild) {
  WriteScript(Loomhall(), "echo 'LOOMHALL_READY http://127.0.0.1:1'; exec sleep 30");
  fake.env["LOOMHALL_BASE"] = "  http://127.0.0.1:18080///  ";
  Start();
  EXPECT_EQ(Base(), "http://127.0.0.1:18080");
  EXPECT_EQ(fake.spawns, 0);
  EXPECT_EQ(sidecar.child, nullptr);
}

// A refused override is a failure of its own and does not fall back to starting loomhall.
TEST_F(SidecarTest, OverrideOutsideLoopbackIsRefusedAndStartsNothing) {
  fake.env["LOOMHALL_BASE"] = "http://192.0.2.7:18080";
  Start();
  auto base = Base();
  ASSERT_FALSE(base);
  EXPECT_TRUE(base.error().starts_with("LOOMHALL_BASE 只能是本机回环地址")) << base.error();
  EXPECT_EQ(fake.spawns, 0);
}

// Once spaces and slashes are cut nothing is left, and that counts as no override.
TEST_F(SidecarTest, EmptyOverrideStartsTheChild) {
  WriteScript(Loomhall(), "echo 'LOOMHALL_READY http://127.0.0.1:5'; exec sleep 30");
  fake.env["LOOMHALL_BASE"] = " /// ";
  Start();
  EXPECT_EQ(Base(), "http://127.0.0.1:5");
  EXPECT_EQ(fake.spawns, 1);
}

// Each case starts from a working system and breaks one thing, with its own channel, sidecar and
// runtime, so no state carries over.
TEST_F(SidecarTest, StartFailuresBecomeFailureTexts) {
  struct Case {
    const char* name;
    std::function<void(SidecarSystem&)> change;
    std::string wantPrefix;
  } cases[] = {
      {"no data folder",
       [](SidecarSystem& s) {
         s.userDataDir = [] {
           return std::expected<std::string, std::string>(std::unexpected("找不到用户主目录"));
         };
       },
       "无法确定数据目录: 找不到用户主目录"},
      {"no program folder",
       [](SidecarSystem& s) {
         s.executableDir = [] {
           return std::expected<std::string, std::string>(std::unexpected("no exe"));
         };
       },
       "找不到后端程序: no exe"},
      {"no loomhall beside the program", [](SidecarSystem&) {}, "找不到后端程序: "},
      {"start refused",
       [](SidecarSystem& s) {
         s.spawn = [](const std::string&, const std::vector<std::string>&) {
           return std::expected<platform::SpawnedChild, std::string>(std::unexpected("boom"));
         };
       },
       "后端启动失败: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem f;
    // The program file is looked for before spawn is called, so this case needs one to get as far
    // as the refusal.
    if (std::string(c.name) == "start refused") WriteScript(f.exe.path() / "loomhall", "exit 0");
    SidecarSystem sys = f.Get();
    c.change(sys);
    Sidecar s;
    Runtime rt;
    auto ch = BackendReadyChannel::Create();
    s.base = std::move(ch.receiver);
    StartBackendSidecar(s, std::move(ch.sender), rt, sys, "com.quillfen.canvas", "loomhall");
    auto base = ServerBase(s, Patience());
    ASSERT_FALSE(base);
    EXPECT_TRUE(base.error().starts_with(c.wantPrefix)) << base.error();
    EXPECT_EQ(s.child, nullptr);
  }
}

// The file exists, so the lookup passes and the failure comes from spawn, with a different text
// than a missing file gives.
TEST_F(SidecarTest, ProgramThatCannotRunIsAStartFailure) {
  testing::WriteFile(Loomhall(), "not a program");  // not executable
  Start();
  auto base = Base();
  ASSERT_FALSE(base);
  EXPECT_TRUE(base.error().starts_with("后端启动失败: ")) << base.error();
}

TEST_F(SidecarTest, ExitKillsTheChildAndEmptiesTheSlot) {
  WriteScript(Loomhall(), "echo 'LOOMHALL_READY http://127.0.0.1:6'; exec sleep 30");
  Start();
  ASSERT_EQ(Base(), "http://127.0.0.1:6");
  int pid;
  {
    // childMu guards the slot. The block releases it before KillBackendChild works on the same
    // slot.
    std::lock_guard lock(sidecar.childMu);
    ASSERT_NE(sidecar.child, nullptr);
    pid = sidecar.child->Pid();
  }
  // Signal 0 sends nothing and only asks whether the pid exists. An ended but unreaped child would
  // still answer 0, which is why ESRCH below proves the reaping too.
  ASSERT_EQ(::kill(pid, 0), 0);
  KillBackendChild(sidecar);
  EXPECT_EQ(sidecar.child, nullptr);
  // Killed and reaped: the pid names no process any more.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  std::expected<std::string, std::string> after;
  EXPECT_TRUE(Eventually([&] { return !(after = Base()).has_value(); }));
  EXPECT_EQ(after, std::unexpected(std::string("后端进程已退出(code=None)\n")));
}

// Even exit status 0 puts a failure text on the channel, since a base without its process is of no
// use.
TEST_F(SidecarTest, ExitAfterTheChildEndedByItselfIsQuiet) {
  WriteScript(Loomhall(), "exit 0");
  Start();
  EXPECT_TRUE(Eventually([&] { return !Base().has_value(); }));
  KillBackendChild(sidecar);
  EXPECT_EQ(sidecar.child, nullptr);
  KillBackendChild(sidecar);  // nothing left: does nothing
}

TEST(SidecarChild, EndsWithItsParentWhenThatIsKilled) {
  TempDir dir;
  // The child marks that its handler is in place, and what ended it.
  const auto child = dir.path() / "child";
  // A shell runs a trap only after its foreground command ends, so the sleep goes to the
  // background and wait is interrupted by TERM at once.
  WriteScript(child,
              "sleep 60 & s=$!\n"
              "trap 'kill $s; echo TERM >\"$0.end\"; exit 0' TERM\n"
              "echo up >\"$0.up\"\n"
              "wait");
  auto parent = platform::SpawnChild(SIDECAR_PARENT_BIN, {child.string()});
  ASSERT_TRUE(parent) << parent.error();
  std::optional<int> pid;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // One deadline covers the whole loop. The pid must be the parent's first output line, because
  // stoi throws on text that does not begin with a number.
  while (!pid) {
    auto e = parent->events->NextUntil(deadline);
    ASSERT_TRUE(e) << "the parent did not report its child";
    if (auto* line = std::get_if<platform::StdoutLine>(&*e)) pid = std::stoi(line->bytes);
    ASSERT_FALSE(std::holds_alternative<platform::Terminated>(*e)) << "the parent ended";
  }
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(child.string() + ".up"); }, 60s));

  ASSERT_TRUE(parent->handle->Kill());  // SIGKILL: no exit code of the parent runs
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(child.string() + ".end"); }, 60s));
  EXPECT_EQ(testing::ReadFile(child.string() + ".end"), "TERM\n");
  // If the child outlived its parent, it is killed here by the reported pid so that it does not
  // linger after the failed test.
  if (!std::filesystem::exists(child.string() + ".end")) ::kill(*pid, SIGKILL);
}

}  // namespace
}  // namespace quillfen::shell
