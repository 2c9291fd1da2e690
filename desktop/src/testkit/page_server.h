// A loopback server for test pages: takes their reports, streams a body in chunks and serves
// a page of another origin.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace quillfen::shell::testing {

// The bytes GET /bytes/<size> serves from offset on: a pattern that never repeats at any piece
// size, so a piece written twice, dropped or out of place shows.
std::string PatternBytes(uint64_t offset, size_t count);

class PageServer {
 public:
  // remotePage is served at /remote.html.
  explicit PageServer(std::string remotePage = "");
  ~PageServer();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The next report a page posted to /report; pump runs between waits (an event loop).
  std::optional<nlohmann::json> Report(std::chrono::milliseconds limit,
                                       const std::function<void()>& pump = nullptr);
  // Lets a page waiting on GET /go/<step> go on (it answers 204 until then).
  void Release(const std::string& step);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> reports_;
  std::set<std::string> released_;
};

}  // namespace quillfen::shell::testing
