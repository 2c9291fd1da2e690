// The run queue under load: runs launched, listed, read and stopped from many threads at once,
// with steps that only count their callers; built alone in the thread-sanitizer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "store/schema.h"
#include "store/store.h"
#include "testkit/testkit.h"
#include "workflow/workflow.h"

namespace loomhall::workflow {
namespace {

using namespace std::chrono_literals;

// Generation stand-in: each call notes its prompt, may wait at a gate (until opened or its run
// stopped) and counts how many calls are inside at once.
class FakeSteps {
 public:
  Deps deps() {
    Deps d;
    d.generate = [this](const Ctx& ctx, std::string_view, std::string_view, std::string_view prompt,
                        std::string_view) -> Result<std::vector<std::string>> {
      int inside = ++active_;
      int seen = maxActive_.load();
      while (inside > seen && !maxActive_.compare_exchange_weak(seen, inside)) {
      }
      {
        std::unique_lock lock(mu_);
        started_.emplace_back(prompt);
        cv_.wait(lock, ctx.stopToken(), [&] { return open_; });
      }
      std::this_thread::sleep_for(200us);
      --active_;
      if (ctx.done()) return Fail(ctx.err());
      return std::vector<std::string>{"file:" + std::string(prompt)};
    };
    d.tailframe = [](const Ctx&, std::string_view) -> Result<std::string> {
      return Fail(Code::Invalid, "unused");
    };
    d.concat = [](const Ctx&, const std::vector<std::string>&,
                  std::string_view) -> Result<std::string> {
      return Fail(Code::Invalid, "unused");
    };
    d.projectContext = [](const Ctx& ctx, std::string_view) { return ctx; };
    return d;
  }

  void setOpen(bool open) {
    {
      std::lock_guard lock(mu_);
      open_ = open;
    }
    cv_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int maxActive() const { return maxActive_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool open_ = true;
  std::vector<std::string> started_;  // prompts, in the order their calls began
  std::atomic<int> active_{0}, maxActive_{0};
};

class WorkflowQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = store::OpenDatabase("sqlite", (dir / "canvas.db").string());
    ASSERT_TRUE(d) << d.error().message;
    database = std::move(*d);
    st = store::Store::New(*database);
    runner = std::make_unique<Runner>(*st, tasks, fake.deps());
  }
  void TearDown() override {
    fake.setOpen(true);
    tasks.StopAndWait();
    runner.reset();
    if (database) database->Close();
  }

  static Ctx as(std::string owner) { return store::WithOwner(Ctx(), std::move(owner)); }

  // A run of `steps` generate steps, each taking the previous step's output; prompts "tag/sN".
  static std::string body(const std::string& tag, int steps) {
    Json list = Json::array();
    for (int i = 0; i < steps; ++i) {
      Json s = {{"id", "s" + std::to_string(i)},
                {"kind", "generate"},
                {"type", "image"},
                {"model", "seedream-4.0"},
                {"prompt", tag + "/s" + std::to_string(i)}};
      if (i > 0) s["inputs"] = Json::array({Json{{"step", "s" + std::to_string(i - 1)}}});
      list.push_back(std::move(s));
    }
    return DumpJSON(Json{{"steps", std::move(list)}});
  }

  std::string create(const Ctx& ctx, const std::string& tag, int steps) {
    auto out = runner->Create(ctx, body(tag, steps));
    EXPECT_TRUE(out) << out.error().message;
    return out ? ParseJSON(*out)->value("id", "") : "";
  }

  Json get(const Ctx& ctx, const std::string& id) {
    auto out = runner->Get(ctx, id);
    EXPECT_TRUE(out) << id << ": " << out.error().message;
    return out ? *ParseJSON(*out) : Json();
  }

  // Polls until `done` holds; false after a generous bound, so a hang fails instead of stalling.
  template <class Fn>
  static bool eventually(Fn done) {
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static std::vector<std::string> statuses(const Json& run) {
    std::vector<std::string> out;
    for (const auto& r : run["results"]) out.push_back(r.value("status", ""));
    return out;
  }

  testkit::TempDir dir;
  std::unique_ptr<db::Database> database;
  std::unique_ptr<store::Store> st;
  TaskGroup tasks;
  FakeSteps fake;
  std::unique_ptr<Runner> runner;
};

// What any reader may see of a run: "success" only with every step done, a finished status
// never followed by "running".
void checkRead(const Json& run) {
  std::string status = run.value("status", "");
  ASSERT_TRUE(status == "running" || status == "success" || status == "error" ||
              status == "stopped")
      << status;
  if (status != "success") return;
  for (const auto& r : run["results"]) EXPECT_EQ(r.value("status", ""), "success") << DumpJSON(run);
}

TEST_F(WorkflowQueueTest, RunsGoOneAtATimeInArrivalOrderWhileReadAndStopped) {
  constexpr int kCreators = 4, kEach = 6, kReaders = 3;
  const Ctx ctx = as("u1");
  struct Made {
    std::string id, tag;
  };
  std::vector<std::vector<Made>> made(kCreators);
  std::mutex sharedMu;
  std::vector<std::string> shared;  // ids in creation order across creators
  std::set<std::string> stopAsked;
  std::map<std::string, std::set<std::string>> finishedSeen;  // id -> finished statuses read
  std::atomic<int> creatorsLeft{kCreators};

  fake.setOpen(false);  // the first run holds the slot until every run is in line
  std::vector<std::jthread> threads;
  for (int c = 0; c < kCreators; ++c) {
    threads.emplace_back([&, c] {
      for (int k = 0; k < kEach; ++k) {
        std::string tag = "c" + std::to_string(c) + "-" + std::to_string(k);
        std::string id = create(ctx, tag, 1 + k % 3);
        made[c].push_back({id, tag});
        std::lock_guard lock(sharedMu);
        shared.push_back(id);
      }
      --creatorsLeft;
    });
  }
  // Stops every fourth run as soon as it is seen: queued, running or between steps.
  threads.emplace_back([&] {
    size_t next = 1;
    while (next < kCreators * kEach) {
      std::string id;
      {
        std::lock_guard lock(sharedMu);
        if (next < shared.size()) {
          id = shared[next];
        } else if (creatorsLeft == 0) {
          break;
        }
      }
      if (id.empty()) {
        std::this_thread::yield();
        continue;
      }
      EXPECT_TRUE(runner->Stop(ctx, id));
      {
        std::lock_guard lock(sharedMu);
        stopAsked.insert(id);
      }
      next += 4;
    }
  });
  std::atomic<bool> reading{true};
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::set<std::string> finished;  // what this reader has seen finished
      auto note = [&](const Json& run) {
        checkRead(run);
        std::string id = run.value("id", ""), status = run.value("status", "");
        if (status == "running") {
          EXPECT_FALSE(finished.count(id)) << id << " read running after it had finished";
          return;
        }
        finished.insert(id);
        std::lock_guard lock(sharedMu);
        finishedSeen[id].insert(status);
      };
      for (int i = 0; reading; ++i) {
        if ((i + r) % 2 == 0) {
          auto list = runner->List(ctx, "");
          ASSERT_TRUE(list) << list.error().message;
          auto runs = ParseJSON(*list);
          ASSERT_TRUE(runs);
          for (const auto& run : *runs) note(run);
        } else {
          std::string id;
          {
            std::lock_guard lock(sharedMu);
            if (!shared.empty()) id = shared[static_cast<size_t>(i) % shared.size()];
          }
          if (!id.empty()) note(get(ctx, id));
        }
      }
    });
  }

  ASSERT_TRUE(eventually([&] { return creatorsLeft == 0; }));
  fake.setOpen(true);
  ASSERT_TRUE(eventually([&] { return tasks.Running() == 0; })) << "runs still going";
  reading = false;
  threads.clear();

  EXPECT_EQ(fake.maxActive(), 1) << "two steps ran at once";
  // Runs never interleave: each run's calls form one block, and blocks follow arrival order.
  std::vector<std::string> order;
  for (const auto& p : fake.started()) {
    std::string tag = p.substr(0, p.find('/'));
    if (order.empty() || order.back() != tag) {
      EXPECT_EQ(std::count(order.begin(), order.end(), tag), 0) << tag << " ran in two pieces";
      order.push_back(tag);
    }
  }
  for (int c = 0; c < kCreators; ++c) {
    std::vector<size_t> at;
    for (const auto& m : made[c])
      if (auto it = std::find(order.begin(), order.end(), m.tag); it != order.end())
        at.push_back(static_cast<size_t>(it - order.begin()));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << "creator " << c << " overtaken";
  }

  for (int c = 0; c < kCreators; ++c) {
    for (const auto& m : made[c]) {
      Json run = get(ctx, m.id);
      std::string status = run.value("status", "");
      auto steps = statuses(run);
      SCOPED_TRACE(m.tag + " " + DumpJSON(run));
      bool stopped = stopAsked.count(m.id) > 0;
      bool ran = std::find(order.begin(), order.end(), m.tag) != order.end();
      // The end as read now is the one every earlier finished read saw.
      for (const auto& seen : finishedSeen[m.id]) EXPECT_EQ(seen, status);
      if (!stopped) {
        EXPECT_EQ(status, "success");
        continue;
      }
      // Done steps, then at most one step cut by the stop, then skipped ones.
      auto firstOther = std::find_if(steps.begin(), steps.end(),
                                     [](const std::string& s) { return s != "success"; });
      auto rest = firstOther;
      if (rest != steps.end() && *rest == "error") ++rest;
      EXPECT_TRUE(
          std::all_of(rest, steps.end(), [](const std::string& s) { return s == "skipped"; }));
      if (status == "error") {
        ASSERT_NE(firstOther, steps.end());
        EXPECT_EQ(*firstOther, "error");
      } else if (status == "stopped") {
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "error"), 0);
        if (!ran) {
          EXPECT_EQ(std::count(steps.begin(), steps.end(), "skipped"),
                    static_cast<long>(steps.size()));
        }
      } else {
        // A stop that came after the run's end changes nothing.
        EXPECT_EQ(status, "success");
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "success"),
                  static_cast<long>(steps.size()));
      }
    }
  }
}

TEST_F(WorkflowQueueTest, AQueuedRunStoppedFromManyThreadsEndsAtOnceWithEveryStepSkipped) {
  const Ctx ctx = as("u1");
  fake.setOpen(false);
  std::string first = create(ctx, "first", 1);
  ASSERT_TRUE(eventually([&] { return !fake.started().empty(); }));
  std::string queued = create(ctx, "queued", 3);
  EXPECT_EQ(statuses(get(ctx, queued)),
            (std::vector<std::string>{"pending", "pending", "pending"}));

  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      if (t % 2 == 0) {
        EXPECT_TRUE(runner->Stop(ctx, queued));
      }
      checkRead(get(ctx, queued));
      // Another owner reaches neither run.
      auto other = as("u2");
      EXPECT_FALSE(runner->Get(other, queued));
      EXPECT_FALSE(runner->Stop(other, first));
    });
  }
  threads.clear();

  // The gate is still shut: the queued run must not wait for the one holding the slot.
  ASSERT_TRUE(eventually([&] { return get(ctx, queued).value("status", "") != "running"; }));
  Json run = get(ctx, queued);
  EXPECT_EQ(run.value("status", ""), "stopped");
  EXPECT_EQ(statuses(run), (std::vector<std::string>{"skipped", "skipped", "skipped"}));
  Json holder = get(ctx, first);
  EXPECT_EQ(holder.value("status", ""), "running");
  EXPECT_EQ(statuses(holder), std::vector<std::string>{"running"});

  fake.setOpen(true);
  ASSERT_TRUE(eventually([&] { return tasks.Running() == 0; }));
  EXPECT_EQ(get(ctx, first).value("status", ""), "success");
  EXPECT_EQ(fake.started(), std::vector<std::string>{"first/s0"});
  // Stopping a finished run changes nothing.
  EXPECT_TRUE(runner->Stop(ctx, first));
  EXPECT_EQ(get(ctx, first).value("status", ""), "success");
}

}  // namespace
}  // namespace loomhall::workflow
