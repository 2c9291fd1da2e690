// Noticing a client that goes away during a long request. The HTTP library only finds out when
// it next writes, so a request that runs ffmpeg for minutes would keep going for nobody.
#pragma once

#include <stop_token>
#include <string>
#include <thread>

namespace loomhall::platform {

// While it lives, a thread watches a connected socket and requests `cancel`'s stop as soon as the
// peer closes or resets the connection. Inert (active() false) for a socket of -1, a source
// without stop state, or a system without the means to watch.
class HangupWatch {
 public:
  HangupWatch() = default;
  HangupWatch(int socket, std::stop_source cancel);
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  bool active() const { return thread_.joinable(); }

 private:
  void stop() noexcept;
  std::thread thread_;
  int wake_[2] = {-1, -1};  // a pipe that tells the watcher to end
};

// The socket of this process whose local and peer addresses are these numeric hosts and ports
// (as getnameinfo writes them); -1 when there is none. Read from /proc/self/fd.
int FindSocket(const std::string& localHost, int localPort, const std::string& peerHost,
               int peerPort);

}  // namespace loomhall::platform
