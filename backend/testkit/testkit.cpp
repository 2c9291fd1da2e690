/*
 * Starts programs as child processes for tests, captures their output and cleans up after them.
 * Child owns the process and two pipes, which pump() empties into buffers whenever a caller waits,
 * so a chatty child does not stall on a full pipe. Service builds on it: it picks a data folder
 * and database, spawns loomhall, learns the port from the ready line, and on destruction stops the
 * child before its folder is removed. The HTTP clients made here share the tests' patience as
 * their timeout.
 */
#include "testkit/testkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace testkit {

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds the
  // real path.
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions away from the folder; without them its entries could not be
  // removed. The error code keeps the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::unique_ptr<Child> Child::Spawn(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these ends out of other children. A write end inherited by one of them
  // would hold the pipe open after this child has ended.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return nullptr;
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // Only the first '=' separates: "A=b=c" gives the name A and the value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and argv point into these strings, so the vectors must be complete before the pointers
  // are taken and must stay unchanged until the spawn returns.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry close-on-exec, so streams 1 and 2 survive into the
  // program while the pipe's own descriptors do not.
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // The service starts with its three streams only, whatever the test process or its runner
  // left open without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  auto child = std::unique_ptr<Child>(new Child());
  int rc = ::posix_spawnp(&child->pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  // The parent's write ends are closed next whether or not the spawn worked: while it held them,
  // pump() would never see end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return nullptr;
  }
  child->out_ = outPipe[0];
  child->err_ = errPipe[0];
  return child;
}

Child::~Child() {
  // Once wait() has reaped the child, its pid may belong to another process, so only an unreaped
  // one is killed.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void Child::pump(int ms) {
  // poll skips negative descriptors, so a closed stream is left out. With both closed this is just
  // a sleep of `ms`, which keeps the loop in wait() from spinning.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int n = ::poll(fds, 2, ms);
  if (n <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // A hang-up can come with data still in the pipe, so it is read like input; the stream is
    // closed only when read returns 0. One read per stream and call cannot block after poll has
    // reported it.
    if (fds[i].revents & (POLLIN | POLLHUP)) {
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) (i == 0 ? outBuf_ : errBuf_).append(buf, static_cast<size_t>(r));
      if (r == 0) {
        ::close(fds[i].fd);
        (i == 0 ? out_ : err_) = -1;
      }
    }
  }
}

std::optional<std::string> Child::waitForLine(const std::string& prefix,
                                              std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Each pass starts again at the first byte, so a line that an earlier call returned is found
    // again. Only lines ended by a newline count, and the buffer is searched before the deadline
    // is checked.
    size_t start = 0;
    while (true) {
      auto nl = outBuf_.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = outBuf_.substr(start, nl - start);
      if (line.rfind(prefix, 0) == 0) return line;
      start = nl + 1;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    if (out_ < 0 && err_ < 0) return std::nullopt;
    pump(50);
  }
}

int Child::wait(std::chrono::milliseconds limit, bool killAfter) {
  if (exited_) return status_;
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Death by a signal is reported as a shell does: SIGTERM (15) gives 143. Both pipes are then
      // read to their end, so the captured text is complete when this returns.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      while (out_ >= 0 || err_ >= 0) pump(10);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) {
      // Without `killAfter` the child keeps running and exited_ stays false, so a later wait() can
      // still fetch its status.
      if (!killAfter) return -1;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Marks the pid as reaped: later calls of wait() return -1 at once and signal() does
      // nothing.
      exited_ = true;
      status_ = -1;
      return -1;
    }
    pump(20);
  }
}

void Child::signal(int sig) {
  if (!exited_) ::kill(pid_, sig);
}

std::string Child::stdoutText() {
  if (out_ >= 0) pump(0);
  return outBuf_;
}

std::string Child::stderrText() {
  if (err_ >= 0) pump(0);
  return errBuf_;
}

bool ProcessEnded(pid_t pid, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file means the process is gone and already reaped.
    if (!f || !std::getline(f, line)) return true;
    // "pid (name) state ppid ..."; the name may hold blanks and parentheses.
    auto p = line.rfind(')');
    char state = '?';
    long ppid = 0;
    // From "42 (a b) Z 1 ..." the text after the last ')' gives state Z and parent 1, which counts
    // as ended. A zombie whose parent is this test does not, as the test has yet to reap it.
    if (p != std::string::npos) std::sscanf(line.c_str() + p + 1, " %c %ld", &state, &ppid);
    if ((state == 'Z' || state == 'X') && ppid != ::getpid()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<pid_t> ReadPids(const fs::path& file) {
  std::ifstream f(file);
  std::vector<pid_t> out;
  // Stops at the first thing that is not a number; a file that cannot be opened gives an empty
  // list.
  for (long p; f >> p;) out.push_back(static_cast<pid_t>(p));
  return out;
}

std::unique_ptr<Service> Service::Start(ServiceOptions opts) {
  auto s = std::unique_ptr<Service>(new Service());
  if (opts.dataDir.empty()) {
    s->ownDir_ = std::make_unique<TempDir>("qf-data-");
    s->dataDir_ = s->ownDir_->path();
  } else {
    s->dataDir_ = opts.dataDir;
  }
  std::vector<std::string> args{"--addr", "127.0.0.1:0", "--data-dir", s->dataDir_.string()};
  s->dbDriver_ = opts.dbDriver;
  s->dbDSN_ = (s->dataDir_ / "canvas.db").string();
  if (opts.dbDriver == "mysql") {
    s->dbDSN_ = FreshMySQLDSN();
    // Without a database server the start returns null and records no failure here.
    if (s->dbDSN_.empty()) return nullptr;
    args.push_back("--db-driver=mysql");
    args.push_back("--db-dsn=" + s->dbDSN_);
  }
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  auto env = opts.env;
  // Keep the user's real folders out of tests.
  if (!env.count("HOME")) env["HOME"] = (s->dataDir_ / "home").string();
  // Derived from HOME, so HOME must be settled first, be it the caller's or the one above.
  if (!env.count("XDG_DATA_HOME"))
    env["XDG_DATA_HOME"] = (fs::path(env["HOME"]) / ".local" / "share").string();
  s->child_ = Child::Spawn(LOOMHALL_BIN, args, env);
  if (!s->child_) {
    ADD_FAILURE() << "cannot start " << LOOMHALL_BIN;
    return nullptr;
  }
  auto line = s->child_->waitForLine("LOOMHALL_READY ", Patience());
  if (!line) {
    ADD_FAILURE() << "loomhall did not become ready; stderr:\n" << s->child_->stderrText();
    return nullptr;
  }
  s->base_ = line->substr(std::strlen("LOOMHALL_READY "));
  s->port_ = std::stoi(s->base_.substr(s->base_.rfind(':') + 1));
  return s;
}

Service::~Service() {
  if (child_) {
    // wait() reads standard error to its end once the child exits, so a leak report written during
    // shutdown is in the text searched below.
    child_->signal(SIGTERM);
    child_->wait(Patience());
    // The service's own leaks are reported on its standard error as it ends.
    std::string err = child_->stderrText();
    if (auto at = err.find("ERROR: LeakSanitizer"); at != std::string::npos) {
      ADD_FAILURE() << "loomhall leaked memory:\n" << err.substr(at);
    }
  }
}

std::unique_ptr<httplib::Client> Service::client() const {
  return HttpClient("127.0.0.1", port_);
}

namespace {

std::unique_ptr<httplib::Client> patient(std::unique_ptr<httplib::Client> c) {
  c->set_read_timeout(Patience());
  c->set_write_timeout(Patience());
  c->set_connection_timeout(Patience());
  return c;
}

}  // namespace

std::unique_ptr<httplib::Client> HttpClient(const std::string& base) {
  return patient(std::make_unique<httplib::Client>(base));
}

std::unique_ptr<httplib::Client> HttpClient(const std::string& host, int port) {
  return patient(std::make_unique<httplib::Client>(host, port));
}

loomhall::Json ParseBody(const std::string& body) {
  auto v = loomhall::ParseJSON(body);
  if (!v) {
    ADD_FAILURE() << "invalid JSON body: " << body;
    // The failure does not stop the test; the caller goes on with a default Json value.
    return loomhall::Json();
  }
  return *v;
}

}  // namespace testkit
