#include "lib/runtime.h"

namespace quillfen::shell {

bool Runtime::Spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  // Threads of finished tasks are joined here, so a long run does not pile them up.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    it = it->done ? tasks_.erase(it) : std::next(it);
  }
  Slot& slot = tasks_.emplace_back();
  slot.thread = std::jthread([this, &slot, task = std::move(task)](std::stop_token st) {
    task(st);
    std::lock_guard done(mu_);
    slot.done = true;
  });
  return true;
}

void Runtime::Shutdown() {
  std::list<Slot> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& t : tasks_) t.thread.request_stop();
    tasks.splice(tasks.end(), tasks_);
  }
  // Joined outside the lock: a finishing task takes it to mark itself done.
  tasks.clear();
}

}  // namespace quillfen::shell
