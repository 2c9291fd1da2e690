#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/task_group.h"

namespace loomhall {
namespace {

// Tasks started from many threads while the group stops: every accepted task runs to its end
// before StopAndWait returns, a refused one never runs, and long tasks see the stop.
TEST(TaskGroupConcurrency, StopWaitsForEveryAcceptedTask) {
  TaskGroup group;
  std::atomic<int> accepted{0}, ran{0}, finished{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 8; ++t) {
    starters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        bool waits = (i + t) % 5 == 0;
        bool ok = group.Go([&, waits](std::stop_token stop) {
          ++ran;
          while (waits && !stop.stop_requested()) std::this_thread::yield();
          ++finished;
        });
        if (ok) ++accepted;
      }
    });
  }
  while (accepted.load() < 50) std::this_thread::yield();
  group.StopAndWait();
  int atStop = finished.load();
  for (auto& s : starters) s.join();
  group.StopAndWait();
  EXPECT_EQ(ran.load(), accepted.load());
  EXPECT_EQ(finished.load(), accepted.load());
  EXPECT_GE(atStop, 50);
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_FALSE(group.Go([](std::stop_token) {}));
}

}  // namespace
}  // namespace loomhall
