// Connections between requests. The transport would give each connection a thread for its
// whole life and restart its read limit with every byte, so idle keep-alive clients and slow
// senders of headers could take every worker. Here a connection holds a worker only while a
// request runs: idle connections and requests whose headers are still arriving wait in one
// epoll thread, with a total time limit for the headers.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loomhall::api {

using Clock = std::chrono::steady_clock;

// One accepted socket and the bytes read from it ahead of the request that needs them.
struct Conn {
  explicit Conn(int sock) : fd(sock) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // True when the buffer holds a whole request head, or enough of one to refuse it. Blank
  // lines before the head are dropped.
  bool headReady();
  // The status that refuses the head in the buffer as soon as it passes a limit or a line of
  // it cannot be read: 414 for a request line over 8 KiB, 431 for a header line over 8 KiB or
  // a head over 64 KiB, 400 for a line that is not a request line or header line; 0 while it
  // keeps within them.
  int headRefusal() const;
  // Reads what has arrived without waiting. False when the peer closed or the socket failed.
  bool readAvailable();

  int fd;
  std::string buf;
  size_t off = 0;                // start of the unread part of buf
  Clock::time_point deadline;    // when waiting for this connection ends
  bool inHead = false;           // a request's first bytes arrived; deadline is the head limit
  bool closeAfterReply = false;  // the request left its body unread
  bool routed = false;           // the request reached the router (else the transport answers)
  std::string bodyMethod;        // the method of a request whose body passes as a POST's
};

// A worker pool that starts a thread whenever none is free, up to a maximum.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t maxThreads) : max_(maxThreads) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;
  // Every thread is busy and no more may start.
  bool exhausted();

 private:
  void work();

  size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The epoll thread that holds connections between requests. Thread-safe: park() may be called
// from any thread; everything else runs on the thread itself.
class Parker {
 public:
  // `ready` runs a connection whose head has arrived (on a worker). A request's head must be
  // whole within `headerTimeout` of its first byte.
  Parker(std::chrono::milliseconds headerTimeout, std::function<void(std::shared_ptr<Conn>)> ready);
  ~Parker();
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  void start();
  // Closes every parked connection; later ones are closed at once.
  void stop();
  void park(std::shared_ptr<Conn> c);

 private:
  void loop();

  std::chrono::milliseconds headerTimeout_;
  std::function<void(std::shared_ptr<Conn>)> ready_;
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> incoming_;  // guarded by mu_
  bool stopping_ = false;                        // guarded by mu_
  std::thread thread_;
};

}  // namespace loomhall::api
