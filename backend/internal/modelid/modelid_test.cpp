/*
 * Checks that outer blanks and letter case are ignored, and that a suffix such as "-2" stops an
 * enrollment match.
 */
#include "modelid/modelid.h"

#include <gtest/gtest.h>

namespace loomhall::modelid {
namespace {

TEST(ModelID, NormalizesAndKnowsEnrollment) {
  EXPECT_EQ(Normalize("  Qwen-Image \t"), "qwen-image");
  EXPECT_TRUE(IsVoiceEnrollment(" Voice-Enrollment "));
  EXPECT_TRUE(IsVoiceEnrollment("qwen-voice-enrollment"));
  EXPECT_FALSE(IsVoiceEnrollment("voice-enrollment-2"));
}

}  // namespace
}  // namespace loomhall::modelid
