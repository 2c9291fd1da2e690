#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

}  // namespace

std::expected<SpawnedChild, std::string> SpawnChild(const std::string& program,
                                                    const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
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

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // Nothing else of ours (display connection, web view sockets) leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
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
