// The pass-and-mark rules of the project sync with many threads starting passes, over a fake
// drive that can hold a pass in its upload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/sync.h"
#include "content/session_ctx.h"

namespace loomhall::cloud {
namespace {

using namespace std::chrono_literals;

// Each field is guarded by mu_, since test threads and sync tasks reach them at once. The
// callbacks from deps() capture this, so the drive must outlive the tasks that run them.
class FakeDrive {
 public:
  // While held, uploads wait; failing makes each upload fail with that text.
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  void failWith(std::string text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  // Blocks until an upload is waiting in hold().
  void awaitWaiting() {
    std::unique_lock lock(mu_);
    // An upload counts itself in under mu_ and gives that lock up only to wait, so a count above
    // zero seen here means an upload has gone to wait.
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }
  int passes(const std::string& project) {
    std::lock_guard lock(mu_);
    return passes_[project];
  }
  int mostAtOnce() {
    std::lock_guard lock(mu_);
    return mostAtOnce_;
  }

  SyncDeps deps(TaskGroup& tasks) {
    SyncDeps d;
    d.listFiles = [this](const Ctx&, const std::string& project) {
      std::lock_guard lock(mu_);
      // syncProjectToCloud lists files once per pass, so this counts passes. The file is built
      // anew without a cloud id, or later passes would have nothing to upload.
      ++passes_[project];
      content::File f;
      f.id = project + "-file";
      return Result<std::vector<content::File>>(std::vector<content::File>{f});
    };
    d.upload = [this](const Ctx&, content::File& f) -> Result<std::string> {
      std::unique_lock lock(mu_);
      // Counted per file id, and a project has one file here, so 2 would mean overlapping passes
      // of one project. Different projects may overlap without raising the maximum.
      int now = ++inPass_[f.id];
      mostAtOnce_ = std::max(mostAtOnce_, now);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
      --waiting_;
      --inPass_[f.id];
      if (!failure_.empty()) return Fail(Code::Unavailable, failure_);
      return "c-" + f.id;
    };
    d.signedIn = [](const Ctx&) { return true; };
    d.go = [&tasks](std::function<void(std::stop_token)> fn) { return tasks.Go(std::move(fn)); };
    return d;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  std::string failure_;
  std::map<std::string, int> passes_;
  std::map<std::string, int> inPass_;
  int mostAtOnce_ = 0;
};

// The token is the same on each call, so runTask does not take a mark from these starts for a
// newer sign-in.
Ctx signedIn() {
  content::Session s;
  s.homeToken = "acct";
  s.userID = "u1";
  return content::withSession(Ctx().withOwner("u1"), s);
}

// Waits for every sync task to end; a stuck task fails the test instead of hanging it.
void awaitIdle(TaskGroup& tasks) {
  for (int i = 0; i < 2000 && tasks.Running() > 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(tasks.Running(), 0u);
}

class ProjectSyncConcurrency : public ::testing::Test {
 protected:
  // Tasks point at sync and drive, so they must end before the members go. A held upload does not
  // watch the stop token: a test that holds must release first.
  void TearDown() override { tasks.StopAndWait(); }

  // Starts the project's first pass and keeps it waiting in its upload until released.
  void holdFirstPass(const std::string& project) {
    drive.hold();
    sync.startProjectCloudSync(signedIn(), project);
    drive.awaitWaiting();
  }

  FakeDrive drive;
  TaskGroup tasks;
  ProjectSync sync{drive.deps(tasks)};
};

void startFromManyThreads(ProjectSync& sync, const std::vector<std::string>& projects) {
  // The jthreads join as the vector is destroyed, so all 8 * 50 = 400 starts per project have
  // returned when this function does.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        for (const auto& p : projects) sync.startProjectCloudSync(signedIn(), p);
      }
    });
  }
}

// The hold keeps p1's first pass running through all 400 starts, which overwrite one entry of
// cloudSyncAgain_. After the release it is taken once: 1 + 1 = 2 passes.
TEST_F(ProjectSyncConcurrency, StartsDuringAPassGiveExactlyOneMorePass) {
  holdFirstPass("p1");
  startFromManyThreads(sync, {"p1", "p2"});
  drive.release();
  awaitIdle(tasks);
  EXPECT_EQ(drive.passes("p1"), 2);
  EXPECT_GE(drive.passes("p2"), 1);
  EXPECT_EQ(drive.mostAtOnce(), 1);
  EXPECT_EQ(sync.projectCloudError("p1"), "");
}

// The marks carry the failed pass's own token, so runTask drops them and the count stays 1. The
// reader runs alongside to exercise the lock around the error table.
TEST_F(ProjectSyncConcurrency, AFailedPassDropsTheMarkAndKeepsItsTextUntilAPassSucceeds) {
  drive.failWith("上传到云盘失败(HTTP 403)");
  holdFirstPass("p1");
  std::jthread reader([&] {
    for (int i = 0; i < 200; ++i) (void)sync.projectCloudError("p1");
  });
  startFromManyThreads(sync, {"p1"});
  drive.release();
  awaitIdle(tasks);
  EXPECT_EQ(drive.passes("p1"), 1);
  EXPECT_EQ(sync.projectCloudError("p1"), "上传到云盘失败(HTTP 403)");

  drive.failWith("");
  sync.startProjectCloudSync(signedIn(), "p1");
  awaitIdle(tasks);
  EXPECT_EQ(drive.passes("p1"), 2);
  EXPECT_EQ(sync.projectCloudError("p1"), "");
}

// The first two starts return before touching a table. The third enters the running set, but the
// stopped group refuses the task and the entry is taken out again.
TEST_F(ProjectSyncConcurrency, NoPassWithoutAccountTokenOrProjectOrOnceStopping) {
  sync.startProjectCloudSync(Ctx().withOwner("u1"), "p1");
  sync.startProjectCloudSync(signedIn(), "");
  tasks.StopAndWait();
  sync.startProjectCloudSync(signedIn(), "p1");
  EXPECT_EQ(drive.passes("p1"), 0);
  EXPECT_EQ(drive.passes(""), 0);
}

// Nothing is held, so starts race with passes that are ending and the number of passes varies;
// only a minimum of one per project is certain.
TEST_F(ProjectSyncConcurrency, ManyProjectsStartedAtOnceEachEndIdleWithOnePassAtATime) {
  std::vector<std::string> projects;
  for (int i = 0; i < 6; ++i) projects.push_back("p" + std::to_string(i));
  startFromManyThreads(sync, projects);
  awaitIdle(tasks);
  for (const auto& p : projects) EXPECT_GE(drive.passes(p), 1) << p;
  EXPECT_EQ(drive.mostAtOnce(), 1);
  // Idle again: a start now runs a fresh pass.
  int before = drive.passes("p0");
  sync.startProjectCloudSync(signedIn(), "p0");
  awaitIdle(tasks);
  EXPECT_EQ(drive.passes("p0"), before + 1);
}

}  // namespace
}  // namespace loomhall::cloud
