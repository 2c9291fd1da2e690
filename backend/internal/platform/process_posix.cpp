// POSIX form of the process runner: posix_spawn, a process group per run, poll on the pipes.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stop_token>

#include "base/fs.h"
#include "base/strings.h"
#include "platform/process.h"
#include "platform/process_sink.h"

extern char** environ;

namespace loomhall::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After the program ended, how long descendants that escaped its group may keep our pipes open.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// Poll step when the kernel offers no process descriptor to wait on.
constexpr int kTickMs = 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool makePipe(Fd& r, Fd& w, int extraFlags = 0) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | extraFlags) != 0) return false;
  r.reset(p[0]);
  w.reset(p[1]);
  return true;
}

bool isExecutableFile(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

Error notFound(std::string_view name, std::string_view why) {
  return Error(kProgramNotFound, "exec: " + Quote(name) + ": " + std::string(why));
}

using detail::Sink;

// Reads what is there; false at end of stream or on a read error.
bool drain(int fd, Sink& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.add(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Kills and reaps the child if the run leaves early (an exception from a full memory).
struct Reaper {
  pid_t pid = -1;
  bool reaped = false;
  bool lost = false;  // reaped by someone else: the status is unknown
  int status = 0;

  void killGroup() const {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  void reap() {
    for (;;) {
      if (::waitpid(pid, &status, 0) >= 0) break;
      if (errno != EINTR) {
        lost = true;
        break;
      }
    }
    reaped = true;
  }
  ~Reaper() {
    if (pid > 0 && !reaped) {
      killGroup();
      reap();
    }
  }
};

// True once the child has ended; it stays a zombie (WNOWAIT), so its id cannot be reused
// while we still signal its group.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;  // ECHILD: someone else reaped it
  }
  return info.si_pid == pid;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

int msUntil(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

}  // namespace

std::string SignalName(int sig) {
  const char* d = ::sigdescr_np(sig);
  std::string s = d ? d : "signal " + std::to_string(sig);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<std::string> FindProgramIn(std::string_view name, std::string_view searchPath) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return std::unexpected(notFound(name, "executable file not found in $PATH"));
  }
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (isExecutableFile(n)) return n;
    return std::unexpected(notFound(name, "not an executable file"));
  }
  for (const auto& dir : Split(searchPath, ':')) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string cand = dir.back() == '/' ? dir + n : dir + "/" + n;
    if (isExecutableFile(cand)) return cand;
  }
  return std::unexpected(notFound(name, "executable file not found in $PATH"));
}

Result<std::string> FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  return FindProgramIn(name, path ? path : "");
}

namespace detail {

Result<RunResult> RunResolved(const Ctx& ctx, const Command& cmd, RunResult res) {
  bool wantOut = cmd.stdoutTo == Output::Capture;
  bool wantErr = cmd.stderrTo == Output::Capture;
  Fd outR, outW, errR, errW, wakeR, wakeW;
  if ((wantOut && !makePipe(outR, outW)) || (wantErr && !makePipe(errR, errW)) ||
      !makePipe(wakeR, wakeW, O_NONBLOCK)) {
    return Fail(Code::Internal, "pipe: " + ErrnoText(errno));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (wantOut) {
    posix_spawn_file_actions_adddup2(&fa, outW.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (cmd.stderrTo == Output::ToStdout) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else if (wantErr) {
    posix_spawn_file_actions_adddup2(&fa, errW.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only the three streams: a descriptor another thread opens without close-on-exec while this
  // spawns, or one this process inherited, must not live on in the program (a socket would keep
  // a connection or the port open for as long as the program runs).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // Own process group, so one signal reaches everything it starts; default signal handling and
  // an empty mask, whatever this process ignores or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> argStrings;
  argStrings.reserve(cmd.args.size() + 1);
  argStrings.push_back(cmd.program);
  argStrings.insert(argStrings.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Reaper child;
  int rc = ::posix_spawn(&child.pid, res.path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  outW.reset();
  errW.reset();
  if (rc != 0) {
    child.pid = -1;
    return Fail(Code::Internal, "fork/exec " + res.path + ": " + ErrnoText(rc));
  }
  auto start = Clock::now();

  for (Fd* fd : {&outR, &errR}) {
    if (fd->open()) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  Fd pidFd(openPidFd(child.pid));

  // A stop request wakes the poll below at once instead of at the next step.
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (ctx.stopToken().stop_possible()) {
    int w = wakeW.get();
    onStop.emplace(ctx.stopToken(), std::function<void()>([w] { (void)!::write(w, "x", 1); }));
  }

  Sink outSink{cmd.stdoutCap, &res.out, &res.outCut};
  Sink errSink{cmd.stderrCap, &res.err, &res.errCut};
  std::optional<Clock::time_point> limitAt;
  if (cmd.timeLimit.count() > 0) limitAt = start + cmd.timeLimit;
  const auto& ctxDeadline = ctx.deadline();

  bool ended = false, killed = false;
  Clock::time_point endedAt{};
  for (;;) {
    auto now = Clock::now();
    if (!ended && hasEnded(child.pid)) {
      ended = true;
      endedAt = now;
      child.killGroup();  // whatever it left running in its group
    }
    if (!ended && !killed) {
      if (ctx.done()) {
        res.stoppedBy = Stop::Context;
        res.contextError = ctx.err();
      } else if (limitAt && now >= *limitAt) {
        res.stoppedBy = Stop::TimeLimit;
      }
      if (res.stoppedBy != Stop::None) {
        child.killGroup();
        killed = true;
      }
    }
    bool streamsOpen = outR.open() || errR.open();
    if (ended && (!streamsOpen || now - endedAt >= kDrainGrace)) break;

    int timeout = -1;
    auto earliest = [&](Clock::time_point t) {
      int ms = msUntil(t, now);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (ended) {
      earliest(endedAt + kDrainGrace);
    } else if (!killed) {
      if (limitAt) earliest(*limitAt);
      if (ctxDeadline) earliest(*ctxDeadline);
    }
    if (!ended && !pidFd.open()) timeout = timeout < 0 ? kTickMs : std::min(timeout, kTickMs);

    pollfd fds[4];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1;
    if (outR.open()) {
      outIdx = static_cast<int>(n);
      fds[n++] = {outR.get(), POLLIN, 0};
    }
    if (errR.open()) {
      errIdx = static_cast<int>(n);
      fds[n++] = {errR.get(), POLLIN, 0};
    }
    fds[n++] = {wakeR.get(), POLLIN, 0};
    if (!ended && pidFd.open()) fds[n++] = {pidFd.get(), POLLIN, 0};
    int pr = ::poll(fds, n, timeout);
    if (pr < 0 && errno != EINTR) {
      // Nothing sensible is left to wait on; end the child rather than spin.
      if (!ended && !killed) {
        res.stoppedBy = Stop::Context;
        res.contextError = Error(Code::Internal, "poll: " + ErrnoText(errno));
        child.killGroup();
        killed = true;
      }
      if (ended) break;
      ::usleep(kTickMs * 1000);
      continue;
    }
    if (outIdx >= 0 && fds[outIdx].revents != 0 && !drain(outR.get(), outSink)) outR.reset();
    if (errIdx >= 0 && fds[errIdx].revents != 0 && !drain(errR.get(), errSink)) errR.reset();
    char junk[64];
    while (::read(wakeR.get(), junk, sizeof junk) > 0) {
    }
  }
  onStop.reset();
  outSink.trim();
  errSink.trim();

  child.reap();
  if (child.lost) {
    res.waitError = "wait: " + ErrnoText(ECHILD);
  } else if (WIFEXITED(child.status)) {
    res.exitCode = WEXITSTATUS(child.status);
  } else if (WIFSIGNALED(child.status)) {
    res.signal = WTERMSIG(child.status);
  }
  return res;
}

}  // namespace detail

}  // namespace loomhall::platform

#endif  // _WIN32
