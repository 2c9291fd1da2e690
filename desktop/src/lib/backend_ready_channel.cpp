/*
 * Implements the sender and receivers over one shared state guarded by a mutex. Each publish
 * raises a version number, and a receiver compares it with the version it last saw, so a value
 * published before the wait starts still ends it. Dropping the sender lowers a count that waiting
 * receivers also watch.
 */
#include "lib/backend_ready_channel.h"

namespace quillfen::shell {

BackendReadyChannel BackendReadyChannel::Create() {
  auto shared = std::make_shared<detail::ReadyShared>();
  shared->senders = 1;
  BackendReadyChannel ch;
  ch.sender.shared_ = shared;
  ch.receiver.shared_ = shared;
  return ch;
}

BackendReadySender& BackendReadySender::operator=(BackendReadySender&& o) noexcept {
  if (this != &o) {
    // Receivers of the channel held so far learn that its sender is gone, instead of waiting for
    // their deadline.
    Drop();
    shared_ = std::move(o.shared_);
  }
  return *this;
}

BackendReadySender::~BackendReadySender() {
  Drop();
}

void BackendReadySender::Publish(BackendState value) {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mu);
    shared_->value = std::move(value);
    ++shared_->version;
  }
  shared_->cv.notify_all();
}

void BackendReadySender::Drop() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mu);
    --shared_->senders;
  }
  shared_->cv.notify_all();
  shared_.reset();
}

BackendReadyReceiver BackendReadyReceiver::Clone() const {
  BackendReadyReceiver r;
  r.shared_ = shared_;
  r.seen_ = seen_;
  return r;
}

BackendState BackendReadyReceiver::Current() {
  std::lock_guard lock(shared_->mu);
  seen_ = shared_->version;
  return shared_->value;
}

BackendReadyReceiver::Wake BackendReadyReceiver::WaitChanged(
    std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(shared_->mu);
  bool woke = shared_->cv.wait_until(
      lock, stop, deadline, [&] { return shared_->version != seen_ || shared_->senders == 0; });
  // Tested before the sender count, so a value published just before Drop is not lost. The value
  // stays unseen until Current is called.
  if (shared_->version != seen_) return Wake::Changed;
  if (woke) return Wake::SenderGone;
  return stop.stop_requested() ? Wake::Stopped : Wake::TimedOut;
}

}  // namespace quillfen::shell
