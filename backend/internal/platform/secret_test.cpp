/*
 * Checks sealing, opening and base64 against real key files in temporary home folders. The fixture
 * points HOME at a new folder for each test, so the key is made there on the first Protect. Some
 * tests fork children to see that separate processes work with the same key, and others switch
 * HOME midway to act as a different user.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/strings.h"
#include "testkit/testkit.h"

namespace loomhall::platform {
namespace {

class Secret : public ::testing::Test {
 protected:
  void SetUp() override { useHome(home); }
  // With XDG_CONFIG_HOME unset, the key is expected below HOME/.config, where keyPath() looks.
  // Children forked later inherit both settings.
  static void useHome(const testkit::TempDir& d) {
    ::setenv("HOME", d.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string keyPath() const { return (home / ".config/QuillfenCanvas/secret.key").string(); }
  testkit::TempDir home{"qf-secret-"};
};

TEST_F(Secret, RoundTripWithAFreshNonceEachTime) {
  // Covers an empty secret, a long one, and bytes that include NUL and 0xff.
  for (std::string plain : std::vector<std::string>{"", "account-token", std::string(5000, 'z'),
                                                    std::string("\0bin\xff", 5)}) {
    auto a = Protect(plain);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_TRUE(a->starts_with("enc:v1:"));
    EXPECT_TRUE(IsProtected(*a));
    // An empty string is found at position 0 of any text, so the check would fail for it.
    if (!plain.empty()) {
      EXPECT_EQ(a->find(plain), std::string::npos);
    }
    auto b = Protect(plain);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*Unprotect(*a), plain);
    EXPECT_EQ(*Unprotect(*b), plain);
  }
}

TEST_F(Secret, KeyFileIsPrivateAndKept) {
  auto a = Protect("x");
  ASSERT_TRUE(a);
  struct stat s {};
  ASSERT_EQ(::stat(keyPath().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  EXPECT_EQ(s.st_size, 32);
  ASSERT_EQ(::stat((home / ".config/QuillfenCanvas").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  // Another process of the same user reads what this one wrote.
  pid_t pid = ::fork();
  // _exit skips the destructors, so the child does not remove the temporary home that the parent
  // still uses.
  if (pid == 0) _exit(Unprotect(*a).value_or("") == "x" ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Secret, ProcessesStartingTogetherAgreeOnOneKey) {
  testkit::TempDir fresh{"qf-secret-race-"};
  // No key for this path is cached before the forks, so each child has to create or read one
  // itself.
  useHome(fresh);
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < 6; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto v = Protect("same");
      std::string out = v ? *v + "\n" : "error\n";
      (void)!::write(pipes[1], out.data(), out.size());
      _exit(0);
    }
    kids.push_back(pid);
  }
  ::close(pipes[1]);
  // Waiting before reading works because six short lines fit in the pipe's buffer; larger output
  // could block the children.
  for (pid_t p : kids) ::waitpid(p, nullptr, 0);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipes[0], buf, sizeof buf)) > 0;) all.append(buf, n);
  ::close(pipes[0]);
  int values = 0;
  for (const auto& line : Split(all, '\n')) {
    if (line.empty()) continue;
    ++values;
    // A child that had sealed with a key of its own would fail here. An "error" line has no
    // prefix, comes back unchanged and so differs from "same".
    auto plain = Unprotect(line);
    EXPECT_TRUE(plain && *plain == "same") << line;
  }
  EXPECT_EQ(values, 6);
}

TEST_F(Secret, ClearValuesReadAsTheyAre) {
  EXPECT_FALSE(IsProtected("legacy-token"));
  EXPECT_EQ(*Unprotect("legacy-token"), "legacy-token");
  EXPECT_EQ(*Unprotect(""), "");
}

TEST_F(Secret, DamagedOrForeignValuesFail) {
  auto a = Protect("token");
  ASSERT_TRUE(a);
  std::string tampered = *a;
  // The sealed value has 33 bytes and so 44 characters without padding; this one lies in the tag.
  // Choosing between 'A' and 'B' makes sure that it really changes.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(Unprotect(tampered));
  EXPECT_FALSE(Unprotect("enc:v1:not base64!"));
  // Valid base64, but its 3 bytes are fewer than the 28 of nonce and tag.
  EXPECT_FALSE(Unprotect("enc:v1:AAAA"));

  testkit::TempDir other{"qf-secret-other-"};
  useHome(other);
  // The new home has no key yet, so opening makes one, and the tag then does not match.
  EXPECT_FALSE(Unprotect(*a)) << "another user's key cannot open it";
}

TEST(Base64, KnownValues) {
  struct Case {
    std::string plain, text;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {"\xff\xfe", "//4="}}) {
    EXPECT_EQ(Base64Encode(c.plain), c.text);
    EXPECT_EQ(*Base64Decode(c.text), c.plain);
  }
  // In turn: a length not divisible by four, padding in the second place, padding before the last
  // group, and a character outside the alphabet.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*"})
    EXPECT_FALSE(Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace loomhall::platform
