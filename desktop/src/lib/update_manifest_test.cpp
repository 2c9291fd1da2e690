/*
 * Checks version ordering, date rewriting and manifest parsing on plain strings, without a server.
 * Tables pair accepted inputs with the expected result, and lists of bad inputs must give nullopt
 * or an error. The manifest tests leave the platform argument at its default and offer a
 * linux-x86_64 package, so the ones that read a release expect a build for that system.
 */
#include "lib/update_manifest.h"

#include <gtest/gtest.h>

namespace quillfen::shell {
namespace {

TEST(SemVer, OrdersAsSemanticVersions) {
  struct Case {
    const char *a, *b;
    int want;  // sign of a <=> b
  };
  const Case cases[] = {
      {"0.2.9", "0.2.21", -1},
      {"0.2.21", "0.2.21", 0},
      {"0.3.0", "0.2.21", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"10.0.0", "9.99.99", 1},
  };
  for (const auto& c : cases) {
    auto a = ParseSemVer(c.a), b = ParseSemVer(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto order = *a <=> *b;
    // Turns the ordering into -1, 0 or 1, so that a failure prints a readable number.
    int got = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(got, c.want) << c.a << " vs " << c.b;
  }
  // Missing or extra parts, a leading zero, a stray letter or space, an empty suffix. In 1.2.-3
  // the dash starts a pre-release, which leaves an empty patch.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-",
                          "1.2.3-01", "1.2.3+", " 1.2.3", "1.2.-3"}) {
    EXPECT_FALSE(ParseSemVer(bad)) << bad;
  }
}

TEST(UpdateDate, WritesDateTimeAndOffset) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-12-01T08:20:03Z", "2025-12-01 8:20:03.0 +00:00:00"},
      {"2025-12-01T08:20:03.120Z", "2025-12-01 8:20:03.12 +00:00:00"},
      {"2025-12-01t18:05:09.000000001+08:00", "2025-12-01 18:05:09.000000001 +08:00:00"},
      {"2024-02-29T00:00:00-05:30", "2024-02-29 0:00:00.0 -05:30:00"},
      {"2025-01-01T23:59:59.500+00:00", "2025-01-01 23:59:59.5 +00:00:00"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FormatUpdateDate(in), want) << in;
  // 2025-02-29 is refused as 2025 is not a leap year, and the last entry has ten fraction digits
  // where nine are allowed.
  for (const char* bad :
       {"2025-12-01", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2025-12-01T24:00:00Z",
        "2025-12-01T08:20:03", "2025-12-01T08:20:03.Z", "2025-12-01T08:20:03+8:00",
        "2025-12-01T08:20:03Zjunk", "2025-12-01T08:20:03.1234567890Z"}) {
    EXPECT_FALSE(FormatUpdateDate(bad)) << bad;
  }
}

// Lacks the outer braces, so a test can put other keys before it and close the object.
constexpr const char* kEntry =
    R"("platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"c2ln"}})";

TEST(Manifest, ReadsTheOfferedRelease) {
  auto r = ParseManifest(
      std::string(R"({"version":"0.3.0","notes":"修复","pub_date":"2025-12-01T08:20:03Z",)") +
          kEntry + "}",
      "0.2.21");
  ASSERT_TRUE(r && *r) << (r ? "" : r.error());
  EXPECT_EQ((*r)->version, "0.3.0");
  EXPECT_EQ((*r)->notes, "修复");
  EXPECT_EQ((*r)->date, "2025-12-01 8:20:03.0 +00:00:00");
  EXPECT_EQ((*r)->url, "https://u.example/p");
  EXPECT_EQ((*r)->signature, "c2ln");

  auto bare =
      ParseManifest(std::string(R"({"version":"0.3.0","notes":null,)") + kEntry + "}", "0.2.21");
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->notes, std::nullopt);
  EXPECT_EQ((*bare)->date, std::nullopt);
}

// Empty platforms would be an error for a newer version; here they prove that the version decides
// first.
TEST(Manifest, NotNewerIsNothingBeforeThePlatformIsLookedUp) {
  for (const char* v : {"0.2.21", "0.2.9", "0.2.21-beta.1"}) {
    auto r = ParseManifest(std::string(R"({"version":")") + v + R"(","platforms":{}})", "0.2.21");
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_FALSE(*r) << v;
  }
}

TEST(Manifest, RejectsWhatItCannotUse) {
  // The last three offer a newer version with a platforms object, so they get as far as the
  // platform lookup and fail there.
  const char* cases[] = {
      "not json",
      "[]",
      R"({"platforms":{}})",
      R"({"version":3,"platforms":{}})",
      R"({"version":"0.3","platforms":{}})",
      R"({"version":"0.3.0","notes":5,"platforms":{}})",
      R"({"version":"0.3.0","pub_date":"yesterday","platforms":{}})",
      R"({"version":"0.3.0"})",
      R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u"}}})",
      R"({"version":"0.3.0","platforms":{"linux-x86_64":"u"}})",
  };
  for (const char* body : cases) {
    auto r = ParseManifest(body, "0.2.21");
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().starts_with("更新清单无效: ")) << r.error();
  }
  // 600 balanced levels exceed the parse callback's limit of 512.
  std::string deep(600, '[');
  EXPECT_FALSE(ParseManifest(deep + std::string(600, ']'), "0.2.21"));
}

}  // namespace
}  // namespace quillfen::shell
