// Test helpers: temporary folders, a loomhall child on 127.0.0.1:0 and an HTTP client for it.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "testkit/wait.h"

namespace testkit {

namespace fs = std::filesystem;

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qf-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A child process with captured standard output and error.
class Child {
 public:
  // `env` entries replace or add to the current environment; an empty value unsets.
  static std::unique_ptr<Child> Spawn(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env = {});
  ~Child();

  pid_t pid() const { return pid_; }
  // Reads stdout until a line starting with `prefix` appears or the time runs out.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds limit);
  // Waits for the exit status (-1 on timeout); kills after the limit when `killAfter` is set.
  int wait(std::chrono::milliseconds limit, bool killAfter = true);
  void signal(int sig);
  std::string stdoutText();  // everything read from stdout so far (drains what is pending)
  std::string stderrText();  // everything read from stderr so far (drains what is pending)

 private:
  void pump(int ms);
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  bool exited_ = false;
  int status_ = -1;
};

// True once `pid` has ended: gone, or a zombie left for a parent other than this test to reap.
// Waits up to `wait` for that, since an orphan's reaping happens elsewhere.
bool ProcessEnded(pid_t pid, std::chrono::milliseconds wait = Patience());
// The process ids written as blank-separated numbers into a file (by a test's stand-in script).
std::vector<pid_t> ReadPids(const fs::path& file);

struct ServiceOptions {
  std::vector<std::string> args;           // extra options
  std::map<std::string, std::string> env;  // extra environment
  std::string dataDir;                     // default: a fresh temporary folder
  std::string dbDriver = "sqlite";         // "mysql" uses TestMySQLDSN() in a fresh database
};

// A running loomhall child with its own data folder.
class Service {
 public:
  static std::unique_ptr<Service> Start(ServiceOptions opts = {});
  ~Service();

  const std::string& base() const { return base_; }
  int port() const { return port_; }
  const fs::path& dataDir() const { return dataDir_; }
  // The database it runs on: "sqlite" with its file, or "mysql" with its DSN.
  const std::string& dbDriver() const { return dbDriver_; }
  const std::string& dbDSN() const { return dbDSN_; }
  Child& child() { return *child_; }
  std::unique_ptr<httplib::Client> client() const;

 private:
  std::unique_ptr<TempDir> ownDir_;
  fs::path dataDir_;
  std::string dbDriver_, dbDSN_;
  std::unique_ptr<Child> child_;
  std::string base_;
  int port_ = 0;
};

// A client of a local test server, "http://host:port" or host and port, that waits with the
// tests' patience rather than the library's 5 s: a loaded machine may take longer to answer.
std::unique_ptr<httplib::Client> HttpClient(const std::string& base);
std::unique_ptr<httplib::Client> HttpClient(const std::string& host, int port);

// The DSN of the MariaDB server that the test command started ("" when none runs).
std::string TestMySQLDSN();
// A DSN for a fresh, empty database on that server (created on first use).
std::string FreshMySQLDSN();

// Parses a JSON body, failing the current test on invalid JSON.
loomhall::Json ParseBody(const std::string& body);

}  // namespace testkit
