#include "pending/pending_table.h"

namespace quillfen::kit {

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    Drop();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

bool ReplySender::Send(nlohmann::json value) {
  if (!slot_) return false;
  bool delivered = false;
  {
    std::lock_guard lock(slot_->mu);
    // The receiver holds the only other reference; when it is gone nobody will read.
    if (slot_.use_count() > 1 && !slot_->value) {
      slot_->value = std::move(value);
      delivered = true;
    }
  }
  slot_->cv.notify_all();
  return delivered;
}

void ReplySender::Drop() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mu);
    slot_->senderGone = true;
  }
  slot_->cv.notify_all();
  slot_.reset();
}

ReplyReceiver::~ReplyReceiver() = default;

WaitEnd ReplyReceiver::Wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                            nlohmann::json& out) {
  std::unique_lock lock(slot_->mu);
  auto ready = [&] { return slot_->value.has_value() || slot_->senderGone; };
  if (deadline) {
    if (!slot_->cv.wait_until(lock, *deadline, ready)) return WaitEnd::TimedOut;
  } else {
    slot_->cv.wait(lock, ready);
  }
  if (!slot_->value) return WaitEnd::SenderGone;
  out = std::move(*slot_->value);
  slot_->value.reset();
  return WaitEnd::Value;
}

PendingTable::Pending PendingTable::CreatePending() {
  std::uint64_t id = nextId_.fetch_add(1) + 1;
  auto slot = std::make_shared<detail::ReplySlot>();
  ReplySender sender(slot);
  ReplySender replaced;
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      auto& entry = waiters_[id];
      replaced = std::move(entry);
      entry = std::move(sender);
    }
  }
  // An unfiled sender drops here, outside the lock, and the receiver sees it gone.
  return Pending{id, ReplyReceiver(std::move(slot))};
}

ReplySender PendingTable::Take(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(id);
  if (it == waiters_.end()) return {};
  ReplySender sender = std::move(it->second);
  waiters_.erase(it);
  return sender;
}

void PendingTable::ResolvePending(std::uint64_t id, nlohmann::json result) {
  // Sent outside the lock; without an entry the sender is empty and the result dropped.
  (void)Take(id).Send(std::move(result));
}

void PendingTable::RemovePending(std::uint64_t id) {
  // The taken sender drops here, outside the lock.
  (void)Take(id);
}

void PendingTable::ClearPending() {
  std::unordered_map<std::uint64_t, ReplySender> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(waiters_);
  }
}

void PendingTable::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ClearPending();
}

}  // namespace quillfen::kit
