/*
 * Checks the PATH helpers through their arguments and results alone, so the process environment is
 * neither read nor changed. The splitting cases call the Windows rules directly and hold on every
 * platform, while the joined results expect ':' and the candidate paths expect '/'.
 */
#include "toolpath.h"

#include <gtest/gtest.h>

namespace loomhall::cmd {
namespace {

TEST(ToolPath, WindowsListSplitting) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"a;b", {"a", "b"}},
      {"a;;b;", {"a", "", "b", ""}},
      {R"("C:\Program Files\x;y";z)", {R"(C:\Program Files\x;y)", "z"}},
      {R"(a"b"c;d)", {"abc", "d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWindowsList(c.in), c.out) << c.in;
}

TEST(ToolPath, AddsOnlyMissingCandidatesAfterExistingEntries) {
  std::vector<std::string> cands{"/opt/app", "/opt/app/ffmpeg"};
  // The first candidate is already listed, so only the second is appended; with both listed, in
  // whatever order, the result is nullopt.
  EXPECT_EQ(ExtendToolPath("/usr/bin:/opt/app", cands), "/usr/bin:/opt/app:/opt/app/ffmpeg");
  EXPECT_EQ(ExtendToolPath("/opt/app/ffmpeg:/opt/app", cands), std::nullopt);
  // Exact comparison: another letter case is a different folder.
  EXPECT_EQ(ExtendToolPath("/OPT/APP:/opt/app/ffmpeg", cands), "/OPT/APP:/opt/app/ffmpeg:/opt/app");
  EXPECT_EQ(ExtendToolPath("", cands), "/opt/app:/opt/app/ffmpeg");
}

TEST(ToolPath, Candidates) {
  EXPECT_EQ(ToolPathCandidates("/x", "/pf"),
            (std::vector<std::string>{"/x", "/x/ffmpeg", "/pf/ffmpeg/bin"}));
  EXPECT_EQ(ToolPathCandidates("", "/pf"), (std::vector<std::string>{"/pf/ffmpeg/bin"}));
  EXPECT_EQ(ToolPathCandidates("/x", ""), (std::vector<std::string>{"/x", "/x/ffmpeg"}));
}

}  // namespace
}  // namespace loomhall::cmd
