/*
 * Exercises the channel directly and through WaitBackendReady, which turns the outcome of a wait
 * into a state, or into nullopt on deadline or stop. Waits that must be interrupted run on threads
 * of their own while the test thread publishes, drops the sender or requests the stop.
 */
#include "lib/backend_ready_channel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/sidecar.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

using namespace std::chrono_literals;
// An upper limit that keeps a lost wake-up from hanging the run; a wait that works ends much
// earlier.
auto Soon() {
  return std::chrono::steady_clock::now() + testing::Patience();
}

TEST(BackendReadyChannel, PublishReplacesTheValue) {
  auto ch = BackendReadyChannel::Create();
  EXPECT_EQ(ch.receiver.Current().kind, BackendState::Kind::Nothing);
  ch.sender.Publish(BackendState::Url("http://127.0.0.1:1"));
  ch.sender.Publish(BackendState::Failed("gone"));
  EXPECT_EQ(ch.receiver.Current(), BackendState::Failed("gone"));
}

TEST(BackendReadyChannel, WaitersWakeOnPublishAndAllSeeTheSameValue) {
  auto ch = BackendReadyChannel::Create();
  auto wait = [&] {
    // Each thread has its own record of what it has seen, so one reading the value does not mark
    // it as seen for the other.
    auto r = ch.receiver.Clone();
    return WaitBackendReady(r, Soon());
  };
  auto a = std::async(std::launch::async, wait);
  auto b = std::async(std::launch::async, wait);
  // Gives both threads time to start waiting. If one is late the test still holds, because the
  // version has moved on from the one its receiver saw.
  std::this_thread::sleep_for(50ms);
  ch.sender.Publish(BackendState::Url("http://127.0.0.1:9"));
  EXPECT_EQ(a.get(), BackendState::Url("http://127.0.0.1:9"));
  EXPECT_EQ(b.get(), BackendState::Url("http://127.0.0.1:9"));
}

TEST(BackendReadyChannel, SenderGoneWithoutValueIsTheEndText) {
  auto ch = BackendReadyChannel::Create();
  auto r = ch.receiver.Clone();
  auto waiting = std::async(std::launch::async, [&] { return WaitBackendReady(r, Soon()); });
  std::this_thread::sleep_for(50ms);
  ch.sender.Drop();
  EXPECT_EQ(waiting.get(), BackendState::Failed("后端进程已退出"));
}

TEST(BackendReadyChannel, ValuePublishedBeforeTheSenderWentIsStillSeen) {
  auto ch = BackendReadyChannel::Create();
  auto r = ch.receiver.Clone();
  // The receiver has seen version 0 and the publish makes it 1, so the value is found although no
  // sender is left when the wait begins.
  ch.sender.Publish(BackendState::Url("http://127.0.0.1:2"));
  ch.sender.Drop();
  EXPECT_EQ(WaitBackendReady(r, Soon()), BackendState::Url("http://127.0.0.1:2"));
}

TEST(BackendReadyChannel, DeadlineAndStopEndTheWait) {
  auto ch = BackendReadyChannel::Create();
  auto r = ch.receiver.Clone();
  // Nothing is published and the sender still exists, so only the deadline can end this wait.
  EXPECT_EQ(WaitBackendReady(r, std::chrono::steady_clock::now() + 20ms), std::nullopt);
  std::stop_source stop;
  auto waiting =
      std::async(std::launch::async, [&] { return WaitBackendReady(r, Soon(), stop.get_token()); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

}  // namespace
}  // namespace quillfen::shell
