// Sessions found recently, by the digest of their token. Every signed-in request looks its
// session up, and the row changes only when someone signs in or out or the account token
// changes, all through the store; so a found session is served from memory until the store
// changes a session, or for a few seconds at most, in case another process shares the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "content/records.h"

namespace loomhall::store::detail {

class SessionCache {
 public:
  static constexpr auto kFor = std::chrono::seconds(2);
  static constexpr size_t kMaxEntries = 64;

  // The stamp to hand to put(): a change after it keeps the row read from going in.
  uint64_t stamp() const {
    std::lock_guard lk(mu_);
    return generation_;
  }

  std::optional<content::Session> get(const std::string& digest) const {
    std::lock_guard lk(mu_);
    auto it = entries_.find(digest);
    if (it == entries_.end() || Clock::now() - it->second.at > kFor) return std::nullopt;
    return it->second.session;
  }

  void put(const std::string& digest, const content::Session& s, uint64_t stamp) {
    std::lock_guard lk(mu_);
    if (stamp != generation_) return;
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(digest, Entry{s, Clock::now()});
  }

  // Held across every write of the sessions table: the cache empties when the write starts and
  // again when it ends, so a lookup that overlapped the write never stores what it read.
  class Writing {
   public:
    explicit Writing(SessionCache& c) : c_(c) { c_.changed(); }
    ~Writing() { c_.changed(); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    SessionCache& c_;
  };

 private:
  void changed() {
    std::lock_guard lk(mu_);
    ++generation_;
    entries_.clear();
  }

  using Clock = std::chrono::steady_clock;
  struct Entry {
    content::Session session;
    Clock::time_point at;
  };
  mutable std::mutex mu_;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace loomhall::store::detail
