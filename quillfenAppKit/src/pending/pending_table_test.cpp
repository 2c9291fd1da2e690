/*
 * Exercises the pending table from both ends: CreatePending gives an id and a receiver, and a
 * value, a deadline or a dropped sender ends the receiver's wait. Threads are used where ids are
 * drawn or waits run side by side; the other cases resolve first and wait afterwards, which works
 * because the slot keeps the value.
 */
#include "pending/pending_table.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace quillfen::kit {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A deadline far beyond what a passing test needs, so that a lost reply fails the test instead of
// hanging it.
auto Soon() {
  return std::chrono::steady_clock::now() + 10s;
}

TEST(PendingTable, IdsStartAtOneAndStayDistinctAcrossThreads) {
  PendingTable table;
  EXPECT_EQ(table.CreatePending().id, 1u);
  EXPECT_EQ(table.CreatePending().id, 2u);
  std::mutex mu;
  std::set<std::uint64_t> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto id = table.CreatePending().id;
        // Guards only the set; the id is drawn before the lock, so the threads really compete for
        // ids.
        std::lock_guard lock(mu);
        ids.insert(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 800u);
  EXPECT_EQ(*ids.begin(), 3u);
  // Ids 1 and 2 went to the calls above, so 8 threads with 100 ids each fill 3 to 802 without a
  // gap.
  EXPECT_EQ(*ids.rbegin(), 802u);
}

TEST(PendingTable, RepliesInEitherOrderReachTheirOwnWaiter) {
  PendingTable table;
  auto a = table.CreatePending();
  auto b = table.CreatePending();
  json gotA, gotB;
  std::thread waitA([&] { EXPECT_EQ(a.receiver.Wait(Soon(), gotA), WaitEnd::Value); });
  std::thread waitB([&] { EXPECT_EQ(b.receiver.Wait(Soon(), gotB), WaitEnd::Value); });
  table.ResolvePending(b.id, "for b");
  table.ResolvePending(a.id, {{"for", "a"}});
  waitA.join();
  waitB.join();
  EXPECT_EQ(gotA, json({{"for", "a"}}));
  EXPECT_EQ(gotB, "for b");
}

TEST(PendingTable, LateSecondAndUnknownRepliesAreDropped) {
  PendingTable table;
  auto p = table.CreatePending();
  table.ResolvePending(p.id, 1);
  table.ResolvePending(p.id, 2);  // answered already
  table.ResolvePending(999, 3);   // never handed out
  json got;
  EXPECT_EQ(p.receiver.Wait(Soon(), got), WaitEnd::Value);
  EXPECT_EQ(got, 1);

  auto late = table.CreatePending();
  EXPECT_EQ(late.receiver.Wait(std::chrono::steady_clock::now() + 20ms, got), WaitEnd::TimedOut);
  table.RemovePending(late.id);  // the waiter's own clean-up after its deadline
  table.ResolvePending(late.id, 4);
  // The deadline is already past, yet the result is SenderGone: the wait checks the slot's state
  // before it reports a timeout.
  EXPECT_EQ(late.receiver.Wait(std::chrono::steady_clock::now(), got), WaitEnd::SenderGone);
}

TEST(PendingTable, ClearWakesEveryWaiterAtOnce) {
  PendingTable table;
  std::vector<PendingTable::Pending> waiting;
  for (int i = 0; i < 5; ++i) waiting.push_back(table.CreatePending());
  std::vector<std::thread> threads;
  std::atomic<int> gone{0};
  for (auto& p : waiting) {
    threads.emplace_back([&p, &gone] {
      json v;
      // No deadline: only the clear can end this wait.
      if (p.receiver.Wait(std::nullopt, v) == WaitEnd::SenderGone) ++gone;
    });
  }
  // Some threads may not be waiting yet. They still end, because senderGone stays set in the slot
  // and is checked before sleeping.
  table.ClearPending();
  for (auto& t : threads) t.join();
  EXPECT_EQ(gone, 5);
  // The table still works after a clear.
  auto next = table.CreatePending();
  // Clearing doesn't reset the counter, so after five entries the next id is 6 and a late reply to
  // an old id can't reach a new waiter.
  EXPECT_EQ(next.id, 6u);
  table.ResolvePending(next.id, true);
  json v;
  EXPECT_EQ(next.receiver.Wait(Soon(), v), WaitEnd::Value);
}

TEST(PendingTable, AfterCloseNewWaitsEndAtOnce) {
  PendingTable table;
  auto before = table.CreatePending();
  table.Close();
  json v;
  EXPECT_EQ(before.receiver.Wait(std::nullopt, v), WaitEnd::SenderGone);
  auto after = table.CreatePending();
  EXPECT_EQ(after.receiver.Wait(std::nullopt, v), WaitEnd::SenderGone);
}

}  // namespace
}  // namespace quillfen::kit
