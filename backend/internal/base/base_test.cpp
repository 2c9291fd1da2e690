/*
 * Checks the base helpers for log text, strings, JSON, paths, keyed locks and errors by calling
 * them directly and comparing results. Most of the string and path checks are tables of an input
 * and its expected answer, with the input printed when a row fails. The tests share no fixture, so
 * each one can be read and changed alone.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/keyed_locks.h"
#include "base/log.h"
#include "base/strings.h"

namespace loomhall {
namespace {

TEST(Log, TextRecordQuotesWhatNeedsIt) {
  // A value is quoted when it is empty or holds a space, "=" or a quote; x and 3 stay bare.
  // Unquoted, err=a=b would be ambiguous to split.
  auto line = log::FormatText(
      "2026-01-02T03:04:05.006+08:00", log::Level::Warn, "invalidate home token failed",
      {{"err", "a=b"}, {"empty", ""}, {"plain", "x"}, {"q", "say \"hi\""}, {"n", 3}});
  EXPECT_EQ(line,
            "time=2026-01-02T03:04:05.006+08:00 level=WARN msg=\"invalidate home token failed\" "
            "err=\"a=b\" "
            "empty=\"\" plain=x q=\"say \\\"hi\\\"\" n=3");
}

TEST(Strings, FirstAndTrim) {
  EXPECT_EQ(FirstTrimmed({"", "  ", " b ", "c"}), "b");
  // Blank entries are skipped here as well, but the chosen one keeps its spaces, unlike with
  // FirstTrimmed.
  EXPECT_EQ(FirstNonEmpty({"", "  ", " b ", "c"}), " b ");
  EXPECT_EQ(FirstTrimmed({"", " "}), "");
  // The three leading bytes are U+3000, the ideographic space, so trimming covers more than ASCII
  // blanks.
  EXPECT_EQ(TrimSpace("\xe3\x80\x80 x \t\n"), "x");
  EXPECT_EQ(TrimSpace("中文 "), "中文");
}

TEST(Strings, PlainIDs) {
  // The accepted rows use only ASCII letters, digits, "-" and "_", up to 128 bytes. A dot is
  // refused anywhere, which also rules out "..".
  const std::pair<std::string, bool> cases[] = {
      {"0b6f4d8e-1c2a-4e5f-9a7b-3c2d1e0f9a8b", true},
      {"A_z-09", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a.b", false},
      {" a", false},
      {"画布", false},
  };
  for (const auto& [id, plain] : cases) EXPECT_EQ(IsPlainID(id), plain) << id;
}

TEST(Strings, ControlCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL; as a plain literal, "a\0b" would arrive as "a" and
  // hold no control character.
  const std::pair<std::string, bool> cases[] = {
      {"画布 a-b (2).png", false},
      {"", false},
      {"a\0b"s, true},
      {"\0"s, true},
      {"a\tb", true},
      {"a\nb", true},
      {"\x1f", true},
      {"\x7f", true},
      {"a\u0085b", true},       // NEL, a C1 control
      {"\u00a0\u00e9", false},  // no-break space and é share the C2 or C3 lead byte
      {"\xc2", false},          // a lone lead byte is no control
  };
  for (const auto& [text, control] : cases) EXPECT_EQ(HasControlChars(text), control) << text;
}

TEST(Strings, NameTextIsValidUTF8WithoutControlCharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"a.png", true},
      {"图片 \u00e9\u20ac\U0001F600", true},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},  // U+FFFF, U+10FFFF
      {"a\x01b", false},
      {"a\xc2\x85", false},                 // C1
      {"\xc0\x80", false},                  // overlong NUL
      {"\xc1\xbf", false},                  // overlong
      {"\xe0\x80\xaf", false},              // overlong "/"
      {"\xf0\x80\x80\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},              // lone high surrogate (CESU-8, WTF-8)
      {"\xed\xbf\xbf", false},              // lone low surrogate
      {"\xed\xa0\xbd\xed\xb8\x80", false},  // a surrogate pair as CESU-8
      {"\xf4\x90\x80\x80", false},          // past U+10FFFF
      {"\xff", false},
      {"a\x80", false},     // stray continuation byte
      {"\xe5\x9b", false},  // cut short
  };
  // Many rows are not valid UTF-8, so the failure message shows them through Quote.
  for (const auto& [text, ok] : cases) EXPECT_EQ(IsNameText(text), ok) << Quote(text);
}

TEST(Strings, TruncateCountsCodePoints) {
  // Each of these characters takes three bytes, so a limit of 2 keeps six bytes; counting bytes
  // would cut the first character apart.
  EXPECT_EQ(Truncate("短剧项目", 2), "短剧");
  EXPECT_EQ(Truncate("abc", 5), "abc");
  EXPECT_EQ(Truncate("", 1), "");
}

TEST(Strings, NewIDIsVersion4) {
  auto id = NewID();
  ASSERT_EQ(id.size(), 36u);
  // Index 14 follows 8 + 1 + 4 + 1 characters and holds the version digit. Index 19 holds the
  // variant, whose top bits are 10, which leaves only 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(NewID(), id);
}

TEST(Strings, QuoteLikeGo) {
  EXPECT_EQ(Quote("oracle"), "\"oracle\"");
  EXPECT_EQ(Quote("a\"b\n"), "\"a\\\"b\\n\"");
}

TEST(JSON, EscapesMarkupAndRefusesDeepNesting) {
  Json j = Json::object();
  j["t"] = "<a&b>";
  // The escapes decode to the same text, so a JSON reader still gets "<a&b>".
  EXPECT_EQ(DumpJSON(j), "{\"t\":\"\\u003ca\\u0026b\\u003e\"}");
  // Both sides of the nesting limit: 512 open arrays parse, and the 513th is refused even though
  // the text is well formed.
  EXPECT_TRUE(ParseJSON(std::string(512, '[') + std::string(512, ']')));
  EXPECT_FALSE(ParseJSON(std::string(513, '[') + std::string(513, ']')));
  // The strict flag alone decides whether text after the first value is an error.
  EXPECT_FALSE(ParseJSON("{} x", true));
  EXPECT_TRUE(ParseJSON("{} x", false));
}

TEST(Paths, JoinInsideRefusesEscapes) {
  struct Case {
    const char* rel;
    // What counts is where the path ends up: "a/../b" comes down to "b" and passes, while
    // "a/../../x" comes down to "../x" and fails. Backslashes count as separators, and an empty
    // path means the root itself.
    bool ok;
  } cases[] = {{"a/b.png", true}, {"./a", true},           {"a/../b", true},
               {"../x", false},   {"a/../../x", false},    {"/etc/passwd", false},
               {"..\\x", false},  {"a\\..\\..\\x", false}, {"", true}};
  for (const auto& c : cases) EXPECT_EQ(JoinInside("/root/data", c.rel).has_value(), c.ok) << c.rel;
  // The explicit length of 3 carries the NUL into the call.
  EXPECT_FALSE(JoinInside("/root", std::string("a\0b", 3)));
  EXPECT_TRUE(IsWithin("/root/data/", "/root/data/x"));
  // "data" and "database" are different components, although one path is a string prefix of the
  // other.
  EXPECT_FALSE(IsWithin("/root/data", "/root/database"));
}

TEST(Strings, PathAndQueryEscapes) {
  EXPECT_EQ(PathEscape("a b/c?d#e;f,g"), "a%20b%2Fc%3Fd%23e%3Bf%2Cg");
  EXPECT_EQ(PathEscape("id-1_2.3~$&+:=@"), "id-1_2.3~$&+:=@");
  EXPECT_EQ(PathEscape("模板"), "%E6%A8%A1%E6%9D%BF");
  // A segment that is exactly "." or ".." would be resolved as a path step in a URL, so its dots
  // are escaped; "..." has no such meaning and stays.
  EXPECT_EQ(PathEscape(".."), "%2E%2E");
  EXPECT_EQ(PathEscape("."), "%2E");
  EXPECT_EQ(PathEscape("..."), "...");
  // A space becomes "+", so a real plus has to become %2B to survive the way back.
  EXPECT_EQ(QueryEscape("a b&c=d/+"), "a+b%26c%3Dd%2F%2B");
  EXPECT_EQ(QueryUnescape("a+b%26c%3d"), std::optional<std::string>("a b&c="));
  EXPECT_EQ(QueryUnescape("bad%2"), std::nullopt);
  EXPECT_EQ(QueryUnescape("bad%zz"), std::nullopt);
}

TEST(KeyedLocks, OneMutexPerKeyWhileHeld) {
  KeyedLocks locks;
  auto a = locks.get("a");
  // Equality here means the same mutex object, which is what makes two users of one key exclude
  // each other.
  EXPECT_EQ(locks.get("a"), a);
  EXPECT_NE(locks.get("b"), a);
  // Many released keys later, a held key still gives the same mutex.
  for (int i = 0; i < 1000; ++i) (void)locks.get("k" + std::to_string(i));
  EXPECT_EQ(locks.get("a"), a);
  std::lock_guard held(*a);
  EXPECT_FALSE(locks.get("a")->try_lock());
}

TEST(Errors, RecordNotFoundIsKnownAlsoWrapped) {
  EXPECT_TRUE(IsRecordNotFound(NotFoundError()));
  // Wrap keeps the code and puts its prefix in front, so the message still ends with the text that
  // is looked for.
  EXPECT_TRUE(IsRecordNotFound(Wrap("读取项目失败", NotFoundError())));
  // Code and text must both match: this error has only the code, the next only the text.
  EXPECT_FALSE(IsRecordNotFound(Error(Code::NotFound, "项目不存在")));
  EXPECT_FALSE(IsRecordNotFound(Error(Code::Internal, "record not found")));
  Error recoded = Recode(Code::Invalid, Error(Code::Internal, "boom"));
  EXPECT_TRUE(recoded.is(Code::Invalid));
  EXPECT_EQ(recoded.message, "boom");
}

}  // namespace
}  // namespace loomhall
