// The shell's async runtime: each task on its own thread with a stop token; Shutdown asks
// every task to stop and waits for all of them.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quillfen::shell {

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() { Shutdown(); }

  // Starts task at once; false after Shutdown, when the task is not run.
  bool Spawn(std::function<void(std::stop_token)> task);
  void Shutdown();

 private:
  struct Slot {
    std::jthread thread;
    bool done = false;
  };
  std::mutex mu_;
  std::list<Slot> tasks_;
  bool closed_ = false;
};

}  // namespace quillfen::shell
