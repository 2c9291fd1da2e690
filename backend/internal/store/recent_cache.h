// Rows read recently, for the lookups that nearly every request repeats (its session, the
// front end's key-value entries). Those rows change only through this store, so a row found is
// served from memory until the store starts or ends a write of its table, and for a few seconds
// at most, in case another process shares the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace loomhall::store::detail {

template <class V, size_t MaxEntries>
class RecentCache {
 public:
  static constexpr auto kFor = std::chrono::seconds(2);

  // The stamp to hand to put(): a change after it keeps the row read from going in.
  uint64_t stamp() const {
    std::lock_guard lk(mu_);
    return generation_;
  }

  std::optional<V> get(const std::string& key) const {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || Clock::now() - it->second.at > kFor) return std::nullopt;
    return it->second.value;
  }

  void put(const std::string& key, const V& v, uint64_t stamp) {
    std::lock_guard lk(mu_);
    if (stamp != generation_) return;
    if (entries_.size() >= MaxEntries) entries_.clear();
    entries_.insert_or_assign(key, Entry{v, Clock::now()});
  }

  // Held across every write of the table: the cache empties when the write starts and again
  // when it ends, so a lookup that overlapped the write never stores what it read.
  class Writing {
   public:
    explicit Writing(RecentCache& c) : c_(c) { c_.changed(); }
    ~Writing() { c_.changed(); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    RecentCache& c_;
  };

 private:
  void changed() {
    std::lock_guard lk(mu_);
    ++generation_;
    entries_.clear();
  }

  using Clock = std::chrono::steady_clock;
  struct Entry {
    V value;
    Clock::time_point at;
  };
  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace loomhall::store::detail
