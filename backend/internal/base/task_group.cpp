/*
 * Runs each background task on its own jthread, reaping finished ones on every accepted Go.
 */
#include "base/task_group.h"

namespace loomhall {

bool TaskGroup::Go(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  reapLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([fn = std::move(fn), done](std::stop_token st) {
                          fn(st);
                          // Release here pairs with the acquire in reapLocked. It is the thread's
                          // last step, so joining afterwards is brief.
                          done->store(true, std::memory_order_release);
                        })});
  return true;
}

void TaskGroup::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::StopAndWait() {
  std::lock_guard stopping(stopMu_);
  std::list<Task> running;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Taking the list out lets the joins run without mu_, so Go and Running do not block
    // meanwhile.
    running.swap(tasks_);
  }
  // All are asked before any is joined, so they wind down together.
  for (auto& t : running) t.thread.request_stop();
  for (auto& t : running)
    if (t.thread.joinable()) t.thread.join();
}

size_t TaskGroup::Running() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& t : tasks_)
    if (!t.done->load(std::memory_order_acquire)) ++n;
  return n;
}

}  // namespace loomhall
