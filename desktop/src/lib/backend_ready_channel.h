// backend_ready_channel: a single-value watch channel holding nothing yet, the backend base
// URL, or a failure text. Each publish replaces the value; receivers see only the latest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace quillfen::shell {

struct BackendState {
  enum class Kind { Nothing, BaseUrl, Failure };
  Kind kind = Kind::Nothing;
  std::string text;

  static BackendState Url(std::string u) { return {Kind::BaseUrl, std::move(u)}; }
  static BackendState Failed(std::string t) { return {Kind::Failure, std::move(t)}; }
  bool operator==(const BackendState&) const = default;
};

namespace detail {
struct ReadyShared {
  std::mutex mu;
  std::condition_variable_any cv;
  BackendState value;
  unsigned long long version = 0;
  int senders = 0;
};
}  // namespace detail

class BackendReadySender {
 public:
  BackendReadySender() = default;
  BackendReadySender(BackendReadySender&& o) noexcept = default;
  BackendReadySender& operator=(BackendReadySender&& o) noexcept;
  BackendReadySender(const BackendReadySender&) = delete;
  BackendReadySender& operator=(const BackendReadySender&) = delete;
  ~BackendReadySender();

  void Publish(BackendState value);
  // Gives up the sending side; waiting receivers learn that no value will come.
  void Drop();
  bool Valid() const { return shared_ != nullptr; }

 private:
  friend struct BackendReadyChannel;
  std::shared_ptr<detail::ReadyShared> shared_;
};

class BackendReadyReceiver {
 public:
  enum class Wake { Changed, SenderGone, TimedOut, Stopped };

  BackendReadyReceiver() = default;
  // A new receiver over the same channel, with this one's view of what it has seen.
  BackendReadyReceiver Clone() const;
  // The current value; marks it as seen.
  BackendState Current();
  // Waits until a value this receiver has not seen is published, the sender is gone, the
  // deadline passes or stop is requested.
  Wake WaitChanged(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

 private:
  friend struct BackendReadyChannel;
  std::shared_ptr<detail::ReadyShared> shared_;
  unsigned long long seen_ = 0;
};

struct BackendReadyChannel {
  BackendReadySender sender;
  BackendReadyReceiver receiver;
  // A channel holding nothing, with its one sender and one receiver.
  static BackendReadyChannel Create();
};

}  // namespace quillfen::shell
