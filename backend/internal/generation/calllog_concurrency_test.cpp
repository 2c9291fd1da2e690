/*
 * Checks the call log under load: eight writer tasks and one reader use the process-wide log state
 * at once, then the file is parsed line by line to show that lines are whole and none was lost.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "base/json.h"
#include "content/session_ctx.h"
#include "generation/calllog.h"
#include "testkit/testkit.h"

namespace loomhall::generation {
namespace {

// Records written from many tasks at once, while others read: every line stays whole.
TEST(CallLogConcurrency, RecordsNeverInterleave) {
  testkit::TempDir dir;
  SetGenCallLogDir((dir / "logs").string());
  constexpr int kWriters = 8, kEach = 100;
  const std::string payload = R"({"text":")" + std::string(6000, 'w') + R"("})";
  std::vector<std::jthread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      content::Session s;
      s.homeToken = "tok-" + std::to_string(t);
      // Even tasks write as o0 and odd ones as o1, four writers each.
      Ctx ctx = content::withSession(Ctx().withOwner("o" + std::to_string(t % 2)), s);
      for (int i = 0; i < kEach; ++i) {
        logMediaCall(ctx, "POST", "http://g/" + std::to_string(i), payload, 200,
                     std::chrono::milliseconds(1), payload, std::nullopt);
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) (void)readGenCallLog("o0", 1000);
  });
  // Destroying a jthread joins it, so the checks below run after the last write.
  threads.clear();

  std::ifstream in(dir / "logs" / std::string(kGenCallLogFile));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_TRUE(ParseJSON(line)) << line.substr(0, 200);
  }
  EXPECT_EQ(lines, kWriters * kEach);
  // Four writers times 100 calls give 400 records, under the read limit of 1000.
  EXPECT_EQ(readGenCallLog("o1", 1000).size(), static_cast<size_t>(kWriters / 2 * kEach));
  SetGenCallLogDir("");
}

}  // namespace
}  // namespace loomhall::generation
