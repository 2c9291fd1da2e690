/*
 * Runs ResolveVideoDuration over a table of model ids and requests, comparing either the resolved
 * seconds or the exact error text, then checks formatDurations with three values.
 */
#include "modelcap/modelcap.h"

#include <gtest/gtest.h>

namespace loomhall::modelcap {
namespace {

TEST(ResolveVideoDuration, FollowsTheFamilyLimits) {
  struct Case {
    const char* model;
    int requested;
    bool given;
    int want;           // when no error
    const char* error;  // "" when none
  };
  // The rows pair refusals with clamping: 16 is an error for a known family, while 20 for "other"
  // quietly becomes 15. The row with -3 shows that a non-positive request falls back to the
  // default even when given is true.
  for (const Case& c : std::vector<Case>{
           {"MiniMax-Hailuo-2.3", 8, true, 0, "模型 MiniMax-Hailuo-2.3 时长仅支持 6 秒或 10 秒"},
           {"MiniMax-Hailuo-2.3", 10, true, 10, ""},
           {" minimax-hailuo-2.3 ", 0, false, 6, ""},
           {"wan2.6-t2v", 0, false, 5, ""},
           {"comfyh3", 0, false, 5, ""},
           {"minimax-hailuo-02", 0, false, 6, ""},
           {"seedance-1.5-pro", 16, true, 0, "模型 seedance-1.5-pro 时长仅支持 4-15 秒"},
           {"seedance-1.5-pro", 4, true, 4, ""},
           {"seedance-1.5-pro", -3, true, 5, ""},
           {"other", 0, false, 5, ""},
           {"other", 20, true, 15, ""},
           {"other", 1, true, 2, ""},
       }) {
    auto r = ResolveVideoDuration(c.model, c.requested, c.given);
    if (*c.error) {
      ASSERT_FALSE(r) << c.model << " " << c.requested;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r) << c.model << ": " << r.error().message;
      EXPECT_EQ(*r, c.want) << c.model << " " << c.requested;
    }
  }
  EXPECT_EQ(formatDurations({6, 10, 12}), "6 秒或 10 秒或 12 秒");
}

}  // namespace
}  // namespace loomhall::modelcap
