// Noticing a client that goes away during a long handler. cpp-httplib only finds out when it
// next writes, so a handler that runs ffmpeg for minutes would keep going for nobody.
#pragma once

#include <stop_token>
#include <thread>

#include "api/http.h"

namespace loomhall::api {

// While it lives, a thread watches the request's connection and ends the request's context
// (Request::stop) as soon as the peer closes or resets it. Inert when the connection's socket
// cannot be found.
class HangupWatch {
 public:
  HangupWatch() = default;
  explicit HangupWatch(Request& r);
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  bool active() const { return thread_.joinable(); }

 private:
  void stop() noexcept;
  std::thread thread_;
  int wake_[2] = {-1, -1};  // a pipe that tells the watcher to end
};

// The socket of the connection a request came in on: the one whose local and peer addresses are
// the request's; -1 when there is none.
int RequestSocket(const httplib::Request& raw);

}  // namespace loomhall::api
