/*
 * Checks wildcard matching, path canonicalising and the two allow lists. The path tests build a
 * real folder tree in a temporary directory, because symlinks can only be followed where entries
 * exist on disk, and then question a scope whose variables point into that tree. Each case hands
 * over the path as a caller would spell it, dots and links included, so the verdict covers
 * canonicalising and matching together.
 */
#include "lib/file_scope.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A pattern has to cover the whole text: "*.png" refuses "a.png.exe" because something is left
// after the last literal. A star may stand for nothing, as "mailto:" shows, and literals must come
// in order, so "a*b*c" refuses "a-c-b".
TEST(WildcardMatch, Table) {
  struct Case {
    const char *pattern, *text;
    bool want;
  } cases[] = {
      {"https://*", "https://example.com/a?b", true},
      {"https://*", "http://example.com", false},
      {"mailto:*", "mailto:", true},
      {"*.png", "a.png", true},
      {"*.png", "a.png.exe", false},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-c-b", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
}

TEST(WildcardMatch, LongInputDoesNotBlowUp) {
  // With no "b" in the text, a matcher that tried every placement of the five stars would take far
  // too long, so this guards the running time as well as the answer.
  std::string text(200000, 'a');
  EXPECT_FALSE(WildcardMatch("*a*a*a*a*b", text));
}

// The framework makes a new fixture for each test, so links that one test adds to the tree are not
// there in the next.
class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    docs = home / "Documents";
    pics = home / "Pictures";
    fs::create_directories(docs / "sub");
    fs::create_directories(pics);
    fs::create_directories(home / ".ssh");
    fs::create_directories(home / ".quillfen" / "inbox" / "0123456789abcdef");
    testing::WriteFile(docs / "a.txt", "a");
    testing::WriteFile(home / ".ssh" / "id_ed25519", "secret");
    testing::WriteFile(home / "top.txt", "t");
  }
  FileScope Scope() {
    return FileScope(
        {"$HOME/.quillfen/inbox/**", "$DOCUMENT/**", "$PICTURE/*.png"}, {"$DOCUMENT/private/**"},
        {{"HOME", home.string()}, {"DOCUMENT", docs.string()}, {"PICTURE", pics.string()}});
  }
  TempDir tmp;
  fs::path home, docs, pics;
};

// Joining with "/" does not normalise, so the dots reach Allows as written. In
// docs/missing/../../.ssh the first ".." removes "missing" and the second "Documents", which
// leaves home/.ssh, outside every grant.
TEST_F(FileScopeTest, MatchesByCanonicalComponents) {
  auto scope = Scope();
  struct Case {
    fs::path path;
    bool want;
  } cases[] = {
      {docs / "a.txt", true},
      {docs / "sub" / "new" / "deep.bin", true},  // not there yet: a write target
      {docs, true},                               // "**" is any number of levels, none too
      {docs / "." / "sub" / ".." / "a.txt", true},
      {docs / ".." / ".ssh" / "id_ed25519", false},
      {docs / "sub" / ".." / ".." / "top.txt", false},
      {docs / "missing" / ".." / ".." / ".ssh" / "id_ed25519", false},
      {home / "top.txt", false},  // the home folder itself is not granted
      {home / ".quillfen" / "inbox" / "0123456789abcdef" / "photo.jpg", true},
      {pics / "cat.png", true},
      {pics / "cat.jpg", false},
      {pics / "deeper" / "cat.png", false},  // "*" stays within one level
      {docs / "private" / "x", false},       // denied wins
      {fs::path("/etc/passwd"), false},
      {fs::path(docs.string() + "x") / "a.txt", false},  // a prefix of the name is not the folder
  };
  for (const auto& c : cases) EXPECT_EQ(scope.Allows(c.path.string()), c.want) << c.path;
}

TEST_F(FileScopeTest, RelativeAndNulPathsAreRefused) {
  auto scope = Scope();
  EXPECT_FALSE(scope.Allows("Documents/a.txt"));
  EXPECT_FALSE(scope.Allows(""));
  // The NUL is appended as a single char because a C string would end there. The part before it
  // lies in the granted Documents folder, so only the NUL can be the reason for the refusal.
  std::string nul = docs.string() + "/a";
  nul += '\0';
  nul += "b";
  EXPECT_FALSE(scope.Allows(nul));
}

TEST_F(FileScopeTest, SymlinksAreFollowedBeforeMatching) {
  fs::create_symlink(home / ".ssh", docs / "keys");                  // into a folder not granted
  fs::create_symlink(pics, docs / "pics");                           // into a granted folder
  fs::create_symlink(home / ".ssh" / "new_key", docs / "dangling");  // target does not exist yet
  fs::create_symlink("../..", docs / "sub" / "up");                  // relative, climbs to home
  auto scope = Scope();
  EXPECT_FALSE(scope.Allows((docs / "keys" / "id_ed25519").string()));
  EXPECT_FALSE(scope.Allows((docs / "keys").string()));
  EXPECT_TRUE(scope.Allows((docs / "pics" / "cat.png").string()));
  EXPECT_FALSE(scope.Allows((docs / "pics" / "cat.jpg").string()));
  // A write through a dangling link would land outside the scope.
  EXPECT_FALSE(scope.Allows((docs / "dangling").string()));
  EXPECT_FALSE(scope.Allows((docs / "sub" / "up" / "top.txt").string()));
}

TEST_F(FileScopeTest, AGrantedFolderThatIsALinkStillMatchesItsContent) {
  fs::path real = tmp.path() / "elsewhere" / "Docs";
  fs::create_directories(real);
  fs::path linked = tmp.path() / "DocsLink";
  fs::create_symlink(real, linked);
  // The folder in the pattern is canonicalised as well as the path asked about, so both the linked
  // and the real spelling come down to elsewhere/Docs.
  FileScope scope({"$DOCUMENT/**"}, {}, {{"DOCUMENT", linked.string()}});
  EXPECT_TRUE(scope.Allows((linked / "a.txt").string()));
  EXPECT_TRUE(scope.Allows((real / "a.txt").string()));
  EXPECT_FALSE(scope.Allows((tmp.path() / "elsewhere" / "b.txt").string()));
}

TEST_F(FileScopeTest, UnknownOrEmptyVariableMatchesNothing) {
  FileScope scope({"$DOWNLOAD/**", "$DESKTOP/**"}, {}, {{"DESKTOP", ""}});
  EXPECT_FALSE(scope.Allows("/a"));
  EXPECT_FALSE(scope.Allows("/"));
}

TEST(CanonicalPath, LinkLoopsEndWithAnError) {
  TempDir tmp;
  fs::create_symlink(tmp.path() / "b", tmp.path() / "a");
  fs::create_symlink(tmp.path() / "a", tmp.path() / "b");
  EXPECT_FALSE(CanonicalPath((tmp.path() / "a" / "x").string()));
  // The parent of the root is the root itself, so surplus ".." parts are dropped without an error.
  EXPECT_EQ(CanonicalPath("/../.."), "/");
}

TEST(UrlScope, OpenerAllowList) {
  UrlScope scope({"mailto:*", "tel:*", "http://*", "https://*"});
  EXPECT_TRUE(scope.Allows("https://example.com/x"));
  EXPECT_TRUE(scope.Allows("mailto:a@b.c"));
  EXPECT_FALSE(scope.Allows("file:///etc/passwd"));
  EXPECT_FALSE(scope.Allows("javascript:alert(1)"));
  EXPECT_FALSE(scope.Allows(" https://example.com"));
}

}  // namespace
}  // namespace quillfen::shell
