// Requests that wait for the front end's reply, by id. Thread-safe: the table's map is guarded
// by its own lock, which is held only to file, take or drop an entry, never while waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace quillfen::kit {

namespace detail {
// The shared slot of a one-value channel.
struct ReplySlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<nlohmann::json> value;
  bool senderGone = false;
};
}  // namespace detail

// The sending end of a one-value channel; dropping it without sending tells the receiver at
// once that no value will come.
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ~ReplySender() { Drop(); }

  // False when the receiver has already gone; the value is then dropped.
  bool Send(nlohmann::json value);

 private:
  void Drop();
  std::shared_ptr<detail::ReplySlot> slot_;
};

enum class WaitEnd { Value, TimedOut, SenderGone };

class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplyReceiver(ReplyReceiver&&) = default;
  ReplyReceiver& operator=(ReplyReceiver&&) = default;
  ~ReplyReceiver();

  // Waits until a value arrives, the deadline passes (none: no deadline) or the sender is
  // dropped; on Value, out holds it.
  WaitEnd Wait(std::optional<std::chrono::steady_clock::time_point> deadline, nlohmann::json& out);

 private:
  std::shared_ptr<detail::ReplySlot> slot_;
};

class PendingTable {
 public:
  struct Pending {
    std::uint64_t id;
    ReplyReceiver receiver;
  };

  // A fresh id (1 upward, never reused) and the receiving end filed under it.
  Pending CreatePending();
  // Sends result to the waiter filed under id and removes the entry; without an entry the
  // result is dropped.
  void ResolvePending(std::uint64_t id, nlohmann::json result);
  void RemovePending(std::uint64_t id);
  // Removes every entry: each waiter ends at once with SenderGone.
  void ClearPending();
  // ClearPending, and every later CreatePending hands out a receiver whose sender is gone: for
  // the end of the process, so no request starts a wait that nothing would end.
  void Close();

 private:
  // Removes id's entry under the lock and hands its sender out (empty when there was none).
  ReplySender Take(std::uint64_t id);

  std::atomic<std::uint64_t> nextId_{0};
  std::mutex mu_;
  std::unordered_map<std::uint64_t, ReplySender> waiters_;  // guarded by mu_
  bool closed_ = false;                                     // guarded by mu_
};

}  // namespace quillfen::kit
