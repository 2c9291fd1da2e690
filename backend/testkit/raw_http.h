// HTTP over plain sockets on 127.0.0.1, for what a library client would not send: requests
// without a length, bodies cut short, and bad clients held open (idle keep-alive connections,
// headers sent a byte at a time, bodies that stop halfway, connections that send nothing).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/wait.h"

namespace testkit {

// A connected socket (send and receive limited to the tests' patience), or -1.
int ConnectLoopback(int port);
bool SendAll(int fd, const std::string& s);

struct RawReply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  // The reply says where it ends: a length, chunks, or a status or method without a body.
  bool framed = false;
};
// One reply, read within `limit`: a Content-Length or chunked body, none for `headOnly` (the
// reply to a HEAD) and the statuses without one. A reply without framing is returned with its
// head only and `framed` false.
std::optional<RawReply> ReadReply(int fd, std::chrono::milliseconds limit, bool headOnly = false);
// Whatever arrives until the peer closes; nullopt when it stays open past `limit`.
std::optional<std::string> ReadToEnd(int fd, std::chrono::milliseconds limit);

struct HeldLoadCounts {
  int idle = 1000;     // one request answered, then kept open and quiet
  int trickle = 500;   // a request head that grows by a byte every `trickleEvery`
  int halfBody = 200;  // a whole head and half of the declared body
  int silent = 200;    // connected, nothing sent
  std::chrono::milliseconds trickleEvery{200};
};

// Bad clients held open against a service.
class HeldLoad {
 public:
  // Opens the connections in the order of the counts; each connect and reply waits at most the
  // tests' patience.
  static std::unique_ptr<HeldLoad> Start(int port, const HeldLoadCounts& counts);
  ~HeldLoad();
  HeldLoad(const HeldLoad&) = delete;
  HeldLoad& operator=(const HeldLoad&) = delete;

  size_t opened() const { return fds_.size(); }
  // Idle connections whose request was answered.
  int answered() const { return answered_; }

 private:
  HeldLoad() = default;
  std::vector<int> fds_;
  std::vector<int> trickling_;
  int answered_ = 0;
  std::atomic<bool> stop_{false};
  std::thread trickler_;
};

// Raises this process's soft limit of open files to at least `n` where the hard limit allows;
// children started afterwards inherit it. False when it stays below `n`.
bool RaiseOpenFileLimit(long n);

// GET `path` over a fresh connection; the reply's status, or 0 when none came within `limit`.
int TimedGet(int port, const char* path, std::chrono::milliseconds limit);

}  // namespace testkit
