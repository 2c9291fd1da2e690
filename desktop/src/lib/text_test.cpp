/*
 * Checks trimming and lossy decoding with raw byte strings, mostly edge cases of UTF-8.
 */
#include "lib/text.h"

#include <gtest/gtest.h>

namespace quillfen::shell {
namespace {

TEST(TrimSpace, TrimsAsciiAndUnicodeSpaceOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\nx\n", "x"},
      {"\xE3\x80\x80全角\xE3\x80\x80", "全角"},  // U+3000 around CJK text
      {"\xC2\xA0nbsp\xC2\xA0", "nbsp"},
      {"   ", ""},
      {"", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // invalid bytes are not space
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(DecodeUtf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(DecodeUtf8Lossy("ok 中文"), "ok 中文");
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(DecodeUtf8Lossy("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  // E4 wants three bytes and runs past the end; B8 alone is no lead byte. Each failing byte gets
  // its own mark, hence two.
  EXPECT_EQ(DecodeUtf8Lossy("\xE4\xB8"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut-off sequence
  EXPECT_EQ(DecodeUtf8Lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
  EXPECT_EQ(DecodeUtf8Lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace quillfen::shell
