// Background tasks of the service: one std::jthread each, all stopped and joined together at
// shutdown.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace loomhall {

// Safe for use from any thread. `mu_` guards the task list and the stopping flag; a task's
// thread never takes it, so joining finished tasks under it cannot wait on a task that waits for
// it. A task must not call StopAndWait.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { StopAndWait(); }

  // Runs fn on a thread of its own with the group's stop token; false (and fn not run) once the
  // group is stopping. Finished tasks are joined here, so the list holds only live ones.
  bool Go(std::function<void(std::stop_token)> fn);

  // Asks every task to stop and waits until all have returned; later Go calls are refused.
  void StopAndWait();

  // Tasks started and not yet returned.
  size_t Running() const;

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  void reapLocked();

  std::mutex stopMu_;  // held through StopAndWait, so a second caller also waits for the end
  mutable std::mutex mu_;
  std::list<Task> tasks_;
  bool stopping_ = false;
};

}  // namespace loomhall
