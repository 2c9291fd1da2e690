// Many writers at once on one store; built alone in the thread-sanitizer run.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "store/store_fixture.h"

namespace loomhall::store {
namespace {

// Every case runs on both backends named at the end, and its threads share the fixture's one
// Store, so the races happen inside a single process.
class StoreConcurrencyTest : public testing::StoreFixture {
 protected:
  // Runs fn(i) on n threads released together.
  template <class Fn>
  static void together(int n, Fn fn) {
    // The barrier is as wide as the thread count, so no thread enters fn before the last one has
    // started. Without it the first threads could finish early and nothing would overlap.
    std::barrier start(n);
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i) {
      // The index is copied because the loop changes it; fn and start may be held by reference
      // since the join below outlasts every use.
      ts.emplace_back([&, i] {
        start.arrive_and_wait();
        fn(i);
      });
    }
    for (auto& t : ts) t.join();
  }
};

// Twelve writers claim the same base version in each round. Base 0 is the creation of the key; the
// one winner leaves version base + 1, which is the base of the next round.
TEST_P(StoreConcurrencyTest, CompareAndSetHasExactlyOneWinnerPerVersion) {
  constexpr int kThreads = 12;
  constexpr int kRounds = 6;
  auto ctx = as("owner");
  for (int64_t base = 0; base < kRounds; ++base) {
    SCOPED_TRACE("base version " + std::to_string(base));
    std::atomic<int> wins{0}, conflicts{0};
    // One slot per thread needs no lock. An error that is not a version conflict is kept apart, so
    // it cannot pass as a lost race.
    std::vector<std::string> otherErrors(kThreads);
    together(kThreads, [&](int i) {
      auto r = st->KVSetCAS(ctx, "app", "key", "writer-" + std::to_string(i), base);
      if (r) {
        EXPECT_EQ(*r, base + 1);
        ++wins;
      } else if (r.error().is(Code::VersionConflict)) {
        ++conflicts;
      } else {
        otherErrors[i] = r.error().message;
      }
    });
    for (const auto& e : otherErrors) EXPECT_EQ(e, "");
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(conflicts.load(), kThreads - 1);
    auto got = st->KVGet(ctx, "app", "key");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->version, base + 1);
  }
}

// Lookups racing sign-ins and sign-outs never bring back a session that is gone.
TEST_P(StoreConcurrencyTest, SessionLookupsNeverOutliveTheRow) {
  constexpr int kReaders = 6;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    std::string token = "tok-" + std::to_string(round);
    content::Session s{token, "home", "app", "u", "", ""};
    ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
    std::atomic<bool> deleted{false};
    // The thread with index kReaders deletes the row while the other six look it up.
    together(kReaders + 1, [&](int i) {
      if (i == kReaders) {
        EXPECT_TRUE(st->DeleteSession(Ctx(), token));
        // Set only after the delete has returned, so the lookup each reader makes after its loop
        // starts when the row is already gone.
        deleted = true;
        return;
      }
      while (!deleted) (void)st->GetSession(Ctx(), token);
      (void)st->GetSession(Ctx(), token);
    });
    auto got = st->GetSession(Ctx(), token);
    ASSERT_FALSE(got) << "round " << round << ": a deleted session was found";
  }
}

// Each set must raise the version by one, so 8 threads with 10 sets end at 80; two sets that both
// built on the same version would leave it lower.
TEST_P(StoreConcurrencyTest, UnconditionalSetsAllCount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  auto ctx = as("owner");
  std::atomic<int> failures{0};
  together(kThreads, [&](int i) {
    for (int k = 0; k < kEach; ++k) {
      if (!st->KVSet(ctx, "app", "counter", std::to_string(i))) ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(st->KVGet(ctx, "app", "counter")->version, kThreads * kEach);
}

// Reads racing writes of the same key never see a version older than a finished write.
TEST_P(StoreConcurrencyTest, KVReadsNeverGoBackInTime) {
  constexpr int kReaders = 6;
  constexpr int kWrites = 60;
  auto ctx = as("owner");
  std::atomic<int64_t> written{0};
  std::atomic<bool> done{false};
  std::vector<std::string> problems(kReaders);
  together(kReaders + 1, [&](int i) {
    if (i == kReaders) {
      for (int k = 1; k <= kWrites; ++k) {
        // Every third write is a compare-and-set, e.g. write 3 with base 2. As each write adds
        // one, write k leaves version k with the value k, which lets a reader check the two
        // against each other.
        bool ok = k % 3 ? bool(st->KVSet(ctx, "app", "key", std::to_string(k)))
                        : bool(st->KVSetCAS(ctx, "app", "key", std::to_string(k), k - 1));
        EXPECT_TRUE(ok) << "write " << k;
        written = k;
      }
      done = true;
      return;
    }
    while (!done && problems[i].empty()) {
      // Taken before the read: only a write finished by then must be visible. Taken afterwards it
      // could name a write that ended during the read, and a correct result would look stale.
      int64_t floor = written;
      auto got = st->KVGet(ctx, "app", "key");
      if (!got || got->version < floor ||
          got->value != (got->found ? std::to_string(got->version) : ""))
        problems[i] =
            "after write " + std::to_string(floor) + " read version " +
            (got ? std::to_string(got->version) + " value " + got->value : got.error().message);
    }
  });
  for (const auto& p : problems) EXPECT_EQ(p, "");
  EXPECT_EQ(st->KVGet(ctx, "app", "key")->version, kWrites);
}

// Sets that share a commit still fail alone: a set the database refuses takes no other with it.
TEST_P(StoreConcurrencyTest, ARefusedSetFailsAlone) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "sets share commits on SQLite only";
  // The trigger refuses one key inside the database itself. ABORT undoes only the failing
  // statement in SQLite and keeps the transaction open, so other sets of the same commit can go
  // on.
  ASSERT_TRUE(
      database->exec(Ctx(),
                     "CREATE TRIGGER `refuse_bad` BEFORE INSERT ON `app_kv` WHEN NEW.`key` = "
                     "'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  auto ctx = as("owner");
  std::vector<std::string> errors(kThreads);
  for (int round = 0; round < kRounds; ++round) {
    // Holding the connection lets the sets pile up behind it and commit together.
    std::barrier held(2);
    std::thread holder([&] {
      (void)database->withTx(Ctx(), [&](db::Executor&) -> Result<void> {
        // Reached inside the transaction, so the sets start only once the connection is taken; the
        // short sleep then gives them time to queue.
        held.arrive_and_wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return {};
      });
    });
    held.arrive_and_wait();
    together(kThreads, [&](int i) {
      std::string key = i == 0 ? "bad" : "k" + std::to_string(i);
      auto r = st->KVSet(ctx, "app", key, "v" + std::to_string(round));
      // Thread 0 has gone wrong when its set succeeds, the others when theirs fails.
      if (i == 0 ? bool(r) : !r) errors[i] = r ? "stored" : r.error().message;
    });
    holder.join();
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  for (int i = 1; i < kThreads; ++i) {
    auto got = st->KVGet(ctx, "app", "k" + std::to_string(i));
    // One accepted set per round makes version 20 with the value v19.
    EXPECT_EQ(got->version, kRounds);
    EXPECT_EQ(got->value, "v" + std::to_string(kRounds - 1));
  }
  EXPECT_FALSE(st->KVGet(ctx, "app", "bad")->found);
}

// Each thread works on its own canvas, so version numbers never collide. After versions 1 to 10
// with a prune to 3 behind each, 8, 9 and 10 are left.
TEST_P(StoreConcurrencyTest, TransactionsAndPlainStatementsInterleave) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  auto ctx = as("owner");
  std::atomic<int> failures{0};
  together(kThreads, [&](int i) {
    for (int k = 0; k < kEach; ++k) {
      std::string canvasID = "c" + std::to_string(i);
      content::CanvasVersion v{NewID(), "", canvasID, k + 1, 0, {}};
      if (!st->CreateCanvasVersion(ctx, v)) ++failures;
      if (!st->PruneCanvasVersions(ctx, canvasID, 3)) ++failures;
      if (!st->ListCanvasVersions(ctx, canvasID)) ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(st->ListCanvasVersions(ctx, "c" + std::to_string(i))->size(), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreConcurrencyTest, ::testing::Values("sqlite", "mysql"),
                         testing::BackendName);

}  // namespace
}  // namespace loomhall::store
