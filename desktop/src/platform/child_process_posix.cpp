#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace quillfen::platform {

void ChildEvents::Push(ChildEvent e) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void ChildEvents::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<ChildEvent> ChildEvents::Next(std::stop_token stop) {
  return NextUntil(std::chrono::steady_clock::time_point::max(), stop);
}

std::optional<ChildEvent> ChildEvents::NextUntil(std::chrono::steady_clock::time_point deadline,
                                                 std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !queue_.empty() || closed_; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    cv_.wait(lock, stop, ready);
  } else {
    cv_.wait_until(lock, stop, deadline, ready);
  }
  if (queue_.empty()) return std::nullopt;
  ChildEvent e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

namespace {

std::string SystemText(int err) {
  return std::system_category().message(err);
}

// A reader that outlives the child (a grandchild keeping the pipe open) must not hold the end
// notice back for ever.
constexpr auto kReaderGrace = std::chrono::seconds(2);

struct ChildState {
  pid_t pid = -1;
  int stdinFd = -1;
  std::mutex mu;
  std::condition_variable cv;
  bool reaped = false;
  int readersLeft = 2;
};

class PosixChild final : public ChildHandle {
 public:
  explicit PosixChild(std::shared_ptr<ChildState> s) : s_(std::move(s)) {}
  int Pid() const override { return s_->pid; }

  std::expected<void, std::string> Kill() override {
    std::unique_lock lock(s_->mu);
    if (s_->reaped) return std::unexpected(std::string("进程已结束"));
    // Sent under the lock: the waiter reaps only under it too, so the pid cannot be reused.
    if (::kill(s_->pid, SIGKILL) != 0) return std::unexpected(SystemText(errno));
    s_->cv.wait(lock, [&] { return s_->reaped; });
    return {};
  }

 private:
  std::shared_ptr<ChildState> s_;
};

void ReadLines(int fd, bool isStderr, std::shared_ptr<ChildState> s,
               std::shared_ptr<ChildEvents> events) {
  std::string pending;
  char buf[8192];
  auto emit = [&](std::string line) {
    if (isStderr) {
      events->Push(StderrLine{std::move(line)});
    } else {
      events->Push(StdoutLine{std::move(line)});
    }
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      events->Push(ErrorNotice{"读取子进程输出失败: " + SystemText(errno)});
      break;
    }
    if (n == 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) emit(std::move(pending));
  ::close(fd);
  {
    std::lock_guard lock(s->mu);
    --s->readersLeft;
  }
  s->cv.notify_all();
}

void Wait(std::shared_ptr<ChildState> s, std::shared_ptr<ChildEvents> events) {
  // Wait without reaping first, so that Kill never signals a pid that was already freed.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  Terminated end;
  {
    std::unique_lock lock(s->mu);
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(s->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == s->pid) {
      if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    }
    s->reaped = true;
    s->cv.notify_all();
    s->cv.wait_for(lock, kReaderGrace, [&] { return s->readersLeft == 0; });
    if (s->stdinFd >= 0) ::close(s->stdinFd);
    s->stdinFd = -1;
  }
  events->Push(end);
  events->Close();
}

// Between fork and exec the child may only make async-signal-safe calls: everything it needs
// is prepared before the fork.
struct ChildSetup {
  int stdio[3];  // become the child's standard input, output and error
  int report;    // close-on-exec pipe: the errno of a failed start, nothing on success
  pid_t parent;  // this process, to see whether it died before the death signal was set
  bool endWithParent;
  const char* program;
  char* const* argv;
  sigset_t defaults;  // signals that run with their default action in the child
  long maxFd;
};

[[noreturn]] void ReportAndExit(int report, int err) {
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void StartInChild(const ChildSetup& c) {
  auto fail = [&c](int err) { ReportAndExit(c.report, err); };
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (sigismember(&c.defaults, sig) == 1 ||
        (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  if (c.endWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(errno);
    // The parent may have died before the signal was set; nobody would send it then.
    if (::getppid() != c.parent) ::_exit(127);
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (c.stdio[fd] == fd) {
      if (::fcntl(fd, F_SETFD, 0) != 0) fail(errno);
    } else if (::dup2(c.stdio[fd], fd) < 0) {
      fail(errno);
    }
  }
  // Nothing else of ours (display connection, web view sockets) leaks into the child.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < c.maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(c.program, c.argv, environ);
  ReportAndExit(c.report, errno);
}

}  // namespace

std::expected<SpawnedChild, std::string> SpawnChild(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const SpawnOptions& options) {
  int in[2], out[2], err[2], report[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(SystemText(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]), ::close(in[1]);
    return std::unexpected(SystemText(e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return std::unexpected(SystemText(e));
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    ::close(err[0]), ::close(err[1]);
    return std::unexpected(SystemText(e));
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ChildSetup setup{};
  setup.stdio[0] = in[0], setup.stdio[1] = out[1], setup.stdio[2] = err[1];
  setup.report = report[1];
  setup.parent = ::getpid();
  setup.endWithParent = options.endWithParent;
  setup.program = program.c_str();
  setup.argv = argv.data();
  setup.maxFd = ::sysconf(_SC_OPEN_MAX);
  sigemptyset(&setup.defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&setup.defaults, sig);

  // No handler of ours may run in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) StartInChild(setup);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(in[0]), ::close(out[1]), ::close(err[1]), ::close(report[1]);
  int rc = pid < 0 ? forkErr : 0;
  if (pid > 0) {
    int childErr = 0;
    ssize_t n;
    while ((n = ::read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      rc = childErr;
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::close(report[0]);
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return std::unexpected(SystemText(rc));
  }

  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->stdinFd = in[1];
  auto events = std::make_shared<ChildEvents>();
  std::thread(ReadLines, out[0], false, state, events).detach();
  std::thread(ReadLines, err[0], true, state, events).detach();
  std::thread(Wait, state, events).detach();
  return SpawnedChild{std::make_unique<PosixChild>(state), events};
}

}  // namespace quillfen::platform
