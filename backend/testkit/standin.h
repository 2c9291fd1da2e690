// The account-service stand-in as a child of a test, with its two control routes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "testkit/testkit.h"

namespace testkit {

class Standin {
 public:
  // Starts loomhall-standin on 127.0.0.1:0 (with `args` added) and waits for its readiness line.
  static std::unique_ptr<Standin> Start(const std::vector<std::string>& args = {});
  // One stand-in for the whole test program (starting one per test would dominate the run).
  static Standin& Shared();
  ~Standin();

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }
  // "http://127.0.0.2:PORT", the host of the gateway's result files.
  const std::string& filesBase() const { return filesBase_; }
  // "http://127.0.0.1:PORT", the AI providers the page calls with a user's key.
  const std::string& providerBase() const { return providerBase_; }

  // Queues a scripted reply for the next request of method and path. `spec` may hold
  // status, envelope (a JSON value sent as the body), body (raw text), headers (an object),
  // content_type, delay_ms, times and hang_up (read the request, close without a reply).
  void script(const std::string& method, const std::string& path, loomhall::Json spec);
  // The requests received so far (only those of `path` when given), oldest first.
  loomhall::Json requests(const std::string& path = "");
  // The same for the result-file host.
  void scriptFiles(const std::string& method, const std::string& path, loomhall::Json spec);
  loomhall::Json fileRequests(const std::string& path = "");
  // Forgets the request logs and every queued script of both listeners.
  void reset();

 private:
  std::unique_ptr<Child> child_;
  std::string base_;
  int port_ = 0;
  std::string filesBase_;
  std::string providerBase_;
  std::string filesHost_;
  int filesPort_ = 0;
};

}  // namespace testkit
