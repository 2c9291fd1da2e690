/*
 * Hands out per-key mutexes from a map of weak pointers, sweeping out expired entries once it
 * holds over 256 keys.
 */
#include "base/keyed_locks.h"

namespace loomhall {

std::shared_ptr<std::mutex> KeyedLocks::get(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& weak = locks_[key];
  auto m = weak.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    weak = m;
  }
  if (locks_.size() > 256)
    std::erase_if(locks_, [](const auto& kv) { return kv.second.expired(); });
  return m;
}

}  // namespace loomhall
