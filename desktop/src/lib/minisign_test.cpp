/*
 * Signs real files with temporary keys and holds the verdict of this code against expected errors
 * and, where the question is the same, against minisign itself. Judge takes each case along the
 * full path of parsing, hashing in pieces and verifying. Damaged signatures are made by rewriting
 * one line of a good one, so a refusal can be put down to that line. A second test feeds broken
 * files to the parsers alone.
 */
#include "lib/minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "testkit/signing.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;

// The output is at most as long as the input, so text.size() is room enough. The result code isn't
// looked at, because the input is a line from a signature made by the test.
std::string Unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                    text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// The .minisig text with its line n (0-based) replaced by change(line).
std::string WithLine(const std::string& sig, size_t n,
                     const std::function<std::string(std::string)>& change) {
  // Every line is written back with "\n", also the last. at() throws when the signature has fewer
  // lines than expected, instead of changing nothing unnoticed.
  std::vector<std::string> lines;
  std::istringstream in(sig);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(n) = change(lines.at(n));
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The key setting is passed as it is, while the signature comes as plain text so that WithLine can
// edit it, and gets its outer base64 only here. Parse errors and verification errors come back the
// same way.
std::expected<void, std::string> Judge(const std::string& keySetting, const fs::path& file,
                                       const std::string& sigText, std::string_view version) {
  auto key = ParseMinisignKey(keySetting);
  if (!key) return std::unexpected(key.error());
  auto sig = ParseMinisignSignature(testing::Base64(sigText));
  if (!sig) return std::unexpected(sig.error());
  PackageHasher h;
  std::string bytes = testing::ReadFile(file);
  // In two pieces, as a download delivers them.
  h.Update(std::string_view(bytes).substr(0, bytes.size() / 2));
  h.Update(std::string_view(bytes).substr(bytes.size() / 2));
  return VerifyPackage(*key, *sig, h.Finish(), version);
}

TEST(Minisign, AcceptsOnlyTheKeysPrehashedSignatureForTheOfferedVersion) {
  testing::TempDir tmp;
  testing::SigningKey key(tmp.path() / "key"), other(tmp.path() / "other");
  fs::path file = tmp.path() / "installer";
  std::string bytes = "#!/bin/sh\necho 安装\n" + std::string(100000, 'x');
  testing::WriteFile(file, bytes);
  fs::path altered = tmp.path() / "altered", truncated = tmp.path() / "truncated";
  // Byte 5000 lies in the run of x, and flipping its lowest bit turns x into y. The length stays
  // the same, so only the hash can tell the files apart.
  std::string flipped = bytes;
  flipped[5000] ^= 1;
  testing::WriteFile(altered, flipped);
  testing::WriteFile(truncated, bytes.substr(0, bytes.size() - 1));

  std::string good = key.Sign(file, "version:0.3.0 build:7");
  struct Case {
    const char* name;
    fs::path file;
    std::string sig;
    bool accepted;
    std::optional<bool> minisignAccepts;  // where minisign judges the same thing
    std::string error = "";
  };
  const Case cases[] = {
      {"good", file, good, true, true},
      {"altered byte", altered, good, false, false, "更新包的签名无效"},
      {"truncated", truncated, good, false, false, "更新包的签名无效"},
      {"other key", file, other.Sign(file, "version:0.3.0"), false, false,
       "签名所用的密钥不是更新公钥"},
      {"altered comment", file, WithLine(good, 2, [](std::string l) { return l + " admin:1"; }),
       false, false, "签名的可信注释无效"},
      {"downgraded", file, key.Sign(file, "version:0.2.5"), false, std::nullopt,
       "签名不属于版本 0.3.0"},
      {"version as a prefix only", file, key.Sign(file, "version:0.3.0.1"), false, std::nullopt,
       "签名不属于版本 0.3.0"},
      {"legacy", file, key.Sign(file, "version:0.3.0", /*legacy=*/true), false, std::nullopt,
       "不支持的签名算法: Ed"},
      {"unknown algorithm", file,
       WithLine(good, 1,
                [](std::string l) {
                  // Changes the algorithm from "ED" to "EX" and keeps the length at 74 bytes, so
                  // the signature still parses and the refusal comes from VerifyPackage.
                  std::string raw = Unbase64(l);
                  raw[1] = 'X';
                  return testing::Base64(raw);
                }),
       false, false, "不支持的签名算法: EX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is judged against the first key and the offered version 0.3.0, including the one
    // signed by the other key.
    auto got = Judge(key.PublicKeySetting(), c.file, c.sig, "0.3.0");
    EXPECT_EQ(got.has_value(), c.accepted) << (got ? "" : got.error());
    if (!got) {
      EXPECT_EQ(got.error(), c.error);
    }
    // A refusal shared with minisign shows that the altered input is really bad, and the good row
    // shows that both accept the same signature.
    if (c.minisignAccepts) {
      EXPECT_EQ(key.MinisignAccepts(c.file, c.sig), *c.minisignAccepts);
    }
  }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  testing::TempDir tmp;
  testing::SigningKey key(tmp.path() / "key");
  std::string pub = testing::ReadFile(tmp.path() / "key" / "key.pub");
  // In order: no base64 at all, a file with only the comment line, a key that is too short, and a
  // real key file cut after 60 bytes. "RWQ=" decodes to just "Ed", so the algorithm is right but
  // 40 of the 42 bytes are absent.
  for (const std::string& bad :
       {std::string("not base64!"), testing::Base64("untrusted comment: x\n"),
        testing::Base64("untrusted comment: x\nRWQ=\n"), testing::Base64(pub.substr(0, 60))}) {
    EXPECT_FALSE(ParseMinisignKey(bad)) << bad;
  }
  // The untouched key must parse, or the refusals above would prove nothing about the damage.
  EXPECT_TRUE(ParseMinisignKey(key.PublicKeySetting()));
  fs::path file = tmp.path() / "f";
  testing::WriteFile(file, "x");
  std::string sig = key.Sign(file, "version:1.0.0");
  EXPECT_TRUE(ParseMinisignSignature(testing::Base64(sig)));
  // After text that isn't base64 and a file cut in half come two edits of one line each: a third
  // line that no longer starts with its prefix, and a fourth that is valid base64 but holds 5
  // bytes instead of 64.
  for (const std::string& bad :
       {std::string("%%%"), testing::Base64(sig.substr(0, sig.size() / 2)),
        testing::Base64(WithLine(sig, 2, [](std::string l) { return "comment: " + l; })),
        testing::Base64(WithLine(sig, 3, [](std::string) { return testing::Base64("short"); }))}) {
    EXPECT_FALSE(ParseMinisignSignature(bad));
  }
}

}  // namespace
}  // namespace quillfen::shell
