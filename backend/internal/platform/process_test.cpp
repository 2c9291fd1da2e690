/*
 * Runs real shell scripts and programs through RunProcess and checks the captured text, the exit
 * status and what stopped the run. Where a run is killed, the script first writes its process ids
 * into a temporary folder, so that afterwards the shell can be shown reaped and its background
 * child gone. The lookup rules are tested through FindProgramIn, which takes the search path as an
 * argument and so leaves the process's PATH alone.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "testkit/testkit.h"

namespace loomhall::platform {
namespace {

using namespace std::chrono_literals;

// The default limit is only a guard: a script that hangs ends as a failed check instead of
// blocking the test program.
Command shell(std::string script, std::chrono::milliseconds limit = 20s) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script)};
  c.timeLimit = limit;
  return c;
}

// Our own child that we reaped is no longer waitable.
bool reapedByUs(pid_t pid) {
  // waitpid would give 0 for a child still running and its id for a zombie; only an id that is no
  // longer our child gives ECHILD.
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ProcessRun, EndsAndStatus) {
  struct Case {
    std::string script;
    int exitCode;
    int signal;
    std::string failure;  // "" when the run succeeds
  };
  // In the last case the shell signals itself ($$ is its own id), so there is no exit status and
  // exitCode keeps its initial -1.
  const Case cases[] = {
      {"echo out; echo err >&2", 0, 0, ""},
      {"echo out; echo err >&2; exit 3", 3, 0, "exit status 3"},
      {"echo out; echo err >&2; kill -TERM $$", -1, SIGTERM, "signal: terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = RunProcess(Ctx{}, shell(c.script));
    ASSERT_TRUE(r.has_value()) << r.error().what();
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->exitCode, c.exitCode);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_EQ(r->stoppedBy, Stop::None);
    EXPECT_EQ(r->ok(), c.failure.empty());
    auto f = r->failure();
    EXPECT_EQ(f ? f->what() : "", c.failure);
  }
}

TEST(ProcessRun, MergesStandardErrorInOrder) {
  auto cmd = shell("echo a; echo b >&2; echo c");
  // Both descriptors then share one pipe, which is what keeps "b" between "a" and "c"; two pipes
  // would lose the order.
  cmd.stderrTo = Output::ToStdout;
  auto r = RunProcess(Ctx{}, cmd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "a\nb\nc\n");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessRun, DiscardedStreamsAreNotCaptured) {
  auto cmd = shell("echo a; echo b >&2");
  cmd.stdoutTo = Output::Discard;
  cmd.stderrTo = Output::Discard;
  auto r = RunProcess(Ctx{}, cmd);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessRun, StandardInputIsEmpty) {
  Command c;
  c.program = "cat";  // found on PATH; would wait forever on an inherited terminal or pipe
  c.timeLimit = 20s;
  auto r = RunProcess(Ctx{}, c);
  ASSERT_TRUE(r.has_value()) << r.error().what();
  EXPECT_TRUE(r->ok()) << (r->failure() ? r->failure()->what() : "");
  EXPECT_EQ(r->out, "");
  // The bare name was resolved through an absolute PATH entry, so the reported path starts with a
  // slash.
  EXPECT_EQ(r->path.front(), '/');
}

TEST(ProcessRun, TheProgramGetsOnlyItsThreeStreams) {
  // A socket left without close-on-exec, as another thread or a parent may leave one.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto r = RunProcess(Ctx{}, shell("ls /proc/$$/fd"));
  ::close(pair[0]);
  ::close(pair[1]);
  // Asserted only after both ends are closed, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(r.has_value()) << r.error().what();
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(ProcessRun, CaptureIsBoundedAndSaysSo) {
  // Both streams far past their pipes' buffers at once: the runner must keep reading both.
  auto cmd = shell("head -c 3000000 /dev/zero | tr '\\0' a; seq 1 200000 >&2; head -c 5 /dev/zero");
  // Standard output keeps its first 1000 bytes, so the zero bytes written last must not show up.
  // Standard error keeps its tail: "199999" and "200000" with their newlines are 7 bytes each, so
  // a limit of 14 holds exactly the last two lines.
  cmd.stdoutCap = {1000, false};
  cmd.stderrCap = {14, true};
  auto r = RunProcess(Ctx{}, cmd);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->out, std::string(1000, 'a'));
  EXPECT_TRUE(r->outCut);
  EXPECT_EQ(r->err, "199999\n200000\n");
  EXPECT_TRUE(r->errCut);

  // A few bytes stay far below the default limits, so neither flag may be set.
  auto small = RunProcess(Ctx{}, shell("echo hi; echo there >&2"));
  ASSERT_TRUE(small.has_value());
  EXPECT_FALSE(small->outCut);
  EXPECT_FALSE(small->errCut);
}

TEST(ProcessRun, ProgramNotOnPath) {
  Command c;
  c.program = "qf-no-such-program";
  auto r = RunProcess(Ctx{}, c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, kProgramNotFound);
  EXPECT_NE(r.error().what().find("qf-no-such-program"), std::string::npos);
}

TEST(ProcessRun, FileThatCannotBeExecuted) {
  testkit::TempDir dir;
  auto junk = dir / "junk";
  // Mode 0755 passes the lookup's executable check, so the failure has to come from the spawn
  // itself and carries a different code from a missing program.
  ASSERT_TRUE(WriteFileAtomic(junk, "\x7f\x01\x02 not a program", 0755).has_value());
  Command c;
  c.program = junk.string();
  auto r = RunProcess(Ctx{}, c);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().code, kProgramNotFound);
  // rfind from position 0 is a prefix test; the system's error text after the colon is left open.
  EXPECT_EQ(r.error().what().rfind("fork/exec " + junk.string() + ": ", 0), 0u) << r.error().what();
}

TEST(ProcessRun, TimeLimitKillsTheWholeGroup) {
  testkit::TempDir dir;
  auto pids = dir / "pids";
  // The shell writes its own id and its background child's, then waits on it; the limit leaves a
  // loaded machine time to start both, and the child outlives any wait for its end.
  auto r = RunProcess(Ctx{}, shell("sleep 600 & echo $$ $! > '" + pids.string() + "'; wait", 2s));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stoppedBy, Stop::TimeLimit);
  // The signal is recorded beside stoppedBy, yet failure() must report the time limit and not
  // "signal: killed".
  EXPECT_EQ(r->signal, SIGKILL);
  ASSERT_TRUE(r->failure());
  EXPECT_EQ(r->failure()->code, Code::DeadlineExceeded);
  EXPECT_EQ(r->failure()->what(), "time limit 2s exceeded");
  auto ids = testkit::ReadPids(pids);
  ASSERT_EQ(ids.size(), 2u);
  // The first id is the shell, our direct child, so waitpid can answer for it. The second is the
  // shell's child, which waitpid here cannot report on, so it needs the other check.
  EXPECT_TRUE(reapedByUs(ids[0]));
  EXPECT_TRUE(testkit::ProcessEnded(ids[1]));
}

TEST(ProcessRun, LeftoversEndWithTheProgram) {
  // A background child keeps the output pipe open after the shell has gone.
  auto r = RunProcess(Ctx{}, shell("sleep 600 & echo $!; exit 0"));
  ASSERT_TRUE(r.has_value());
  // The group is killed only once the shell has ended, so its exit status of 0 survives the kill.
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->stoppedBy, Stop::None);
  pid_t left = static_cast<pid_t>(std::stol(r->out));
  EXPECT_TRUE(testkit::ProcessEnded(left));
}

TEST(ProcessRun, CallerCancellation) {
  struct Case {
    const char* name;
    Code code;
  };
  // A requested stop and a passed deadline both count as Stop::Context; only the context's error
  // code tells them apart.
  for (auto c : {Case{"stop", Code::Canceled}, Case{"deadline", Code::DeadlineExceeded}}) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    auto pids = dir / "pids";
    std::stop_source src;
    // The stop comes once both processes run; the deadline leaves a loaded machine time to start
    // them.
    Ctx ctx = c.code == Code::Canceled ? Ctx{}.withStop(src.get_token()) : Ctx{}.withTimeout(2s);
    // Declared after src and pids, which its thread uses by reference, so it is destroyed, and
    // thereby joined, before them. In the deadline case it stays empty.
    std::jthread canceller;
    if (c.code == Code::Canceled) {
      canceller = std::jthread([&] {
        testkit::Eventually([&] { return testkit::ReadPids(pids).size() == 2; });
        src.request_stop();
      });
    }
    // The command's own 120s limit lies far beyond the context's 2s, so it cannot be what ends the
    // run.
    auto r = RunProcess(ctx, shell("sleep 600 & echo $$ $! > '" + pids.string() + "'; wait", 120s));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->stoppedBy, Stop::Context);
    ASSERT_TRUE(r->failure());
    EXPECT_EQ(r->failure()->code, c.code);
    auto ids = testkit::ReadPids(pids);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(reapedByUs(ids[0]));
    EXPECT_TRUE(testkit::ProcessEnded(ids[1]));
  }
}

TEST(ProcessRun, EndedContextStartsNothing) {
  testkit::TempDir dir;
  auto marker = dir / "ran";
  std::stop_source src;
  src.request_stop();
  auto r = RunProcess(Ctx{}.withStop(src.get_token()), shell("touch '" + marker.string() + "'"));
  // A context that ended beforehand gives an error, not a RunResult with Stop::Context; the absent
  // marker shows that the script never ran.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, Code::Canceled);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(FindProgram, SearchRules) {
  testkit::TempDir a, b;
  // A failed ASSERT in here leaves only the lambda, not the test.
  auto mk = [](const fs::path& p, mode_t mode) {
    ASSERT_TRUE(WriteFileAtomic(p, "#!/bin/sh\n", mode).has_value());
  };
  mk(a / "tool", 0755);
  mk(b / "tool", 0755);
  mk(a / "plain", 0644);
  fs::create_directory(a / "adir");
  // This path does lead to a real tool from the working folder, so a search that honoured relative
  // entries would find it.
  auto rel = fs::relative(b.path(), fs::current_path()).string();
  auto A = a.path().string(), B = b.path().string();

  struct Case {
    std::string name, path, want;  // want "" = not found
  };
  // The first two cases swap the folders to show that the earlier entry wins. In the third, the
  // two empty entries are skipped and the trailing slash is not doubled.
  const Case cases[] = {
      {"tool", A + ":" + B, A + "/tool"},
      {"tool", B + ":" + A, B + "/tool"},
      {"tool", "::" + B + "/", B + "/tool"},
      {"tool", rel, ""},  // relative entries never supply a program
      {"tool", "", ""},
      {"plain", A, ""},                // not executable
      {"adir", A, ""},                 // a folder
      {A + "/tool", "", A + "/tool"},  // a path is used as given
      {A + "/plain", A, ""},
      {"", A, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.path);
    auto r = FindProgramIn(c.name, c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, kProgramNotFound);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().what();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(FormatLimit, Forms) {
  EXPECT_EQ(FormatLimit(10s), "10s");
  // 1500 is neither a whole number of seconds nor below 1000, so it takes the fractional form.
  EXPECT_EQ(FormatLimit(1500ms), "1.5s");
  EXPECT_EQ(FormatLimit(250ms), "250ms");
}

}  // namespace
}  // namespace loomhall::platform
