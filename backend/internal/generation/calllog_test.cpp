/*
 * Pins down what the call log stores and what it gives back. The redaction tests call the pure
 * functions directly, while the CallLogTest cases go through the real file: they log calls for
 * signed-in owners, sometimes add raw text behind the logger's back, and read the records again.
 * The log folder is process-wide state, so the fixture sets it before each case and clears it
 * afterwards.
 */
#include "generation/calllog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "content/session_ctx.h"
#include "testkit/testkit.h"

namespace loomhall::generation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both values matter to the log: the owner is stamped on each record and later filters reads, and
// the token is the text to be struck out.
Ctx signedIn(const std::string& owner, const std::string& token) {
  content::Session s;
  s.homeToken = token;
  s.userID = owner;
  return content::withSession(Ctx().withOwner(owner), s);
}

// TearDown makes the logger close its file while the temporary folder still exists, as `dir` is
// destroyed only with the fixture object.
class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetGenCallLogDir((dir / "logs").string()); }
  void TearDown() override { SetGenCallLogDir(""); }
  fs::path file() const { return dir / "logs" / std::string(kGenCallLogFile); }
  std::string text() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Goes around the logger, which lets a test plant lines that the logger itself would not write.
  void append(const std::string& raw) const {
    std::ofstream out(file(), std::ios::app | std::ios::binary);
    out << raw;
  }
  testkit::TempDir dir;
};

TEST(CallLogRedaction, LongMediaAndTexts) {
  // The prefix is 22 characters long, so the whole string comes to 300.
  const std::string dataURI = "data:image/png;base64," + std::string(300 - 22, 'A');
  const std::string b64(300, 'Q');
  const std::string b64url = std::string(299, '-') + "_";
  // Made of '-' and '_' only, which proves that the URL-safe alphabet is recognised as well.
  const std::string kept(256, 'z');
  // The closing space keeps this from counting as base64, and 300 characters are far below the
  // 8192 limit, so the text is kept.
  const std::string spaced = std::string(299, 'a') + " ";
  std::string han;
  for (int i = 0; i < 9000; ++i) han += "字";
  std::string han8192;
  for (int i = 0; i < 8192; ++i) han8192 += "字";

  struct Case {
    std::string name;
    nlohmann::json in, want;
  } cases[] = {
      {"data URI", dataURI, "[data-uri 300 chars]"},
      {"base64", b64, "[omitted 300 chars]"},
      {"url-safe base64", b64url, "[omitted 300 chars]"},
      {"256 bytes stay", kept, kept},
      {"plain long text stays", spaced, spaced},
      {"9000 Han characters", han, han8192 + "…[truncated 27000 chars]"},
      {"numbers and flags", nlohmann::json::array({1, 2.5, true, nullptr}),
       nlohmann::json::array({1, 2.5, true, nullptr})},
      {"presigned query", nlohmann::json::array({"https://d.x/o?X-Sig=s", "http://a/b", "no?url"}),
       nlohmann::json::array({"https://d.x/o?[redacted]", "http://a/b", "no?url"})},
      {"nested", nlohmann::json{{"a", {{"b", nlohmann::json::array({b64})}}}},
       nlohmann::json{{"a", {{"b", nlohmann::json::array({"[omitted 300 chars]"})}}}}},
  };
  // The 256-byte case sits exactly on the limit, where text is still kept; "no?url" shows that a
  // question mark alone does not make an address.
  for (const auto& c : cases) EXPECT_EQ(redactLogValue(c.in), c.want) << c.name;
}

TEST(CallLogRedaction, BytesThatAreNoJSON) {
  EXPECT_TRUE(redactJSONForLog(std::nullopt).is_null());
  EXPECT_TRUE(redactJSONForLog("").is_null());
  EXPECT_EQ(redactJSONForLog("bad gateway"),
            (nlohmann::json{{"_head", "bad gateway"}, {"_nonjson", "[11 bytes]"}}));
  std::string long300(300, 'x');
  // The cut is at 200 characters: the '<' and 199 of the 300 x's.
  EXPECT_EQ(redactJSONForLog("<" + long300)["_head"], "<" + std::string(199, 'x'));
  EXPECT_EQ(redactJSONForLog(R"({"n": 1.50})"), (nlohmann::json{{"n", 1.5}}));
}

TEST(CallLogRedaction, SecretsGo) {
  EXPECT_EQ(redactSecret("a tok b tok", "tok"), "a [redacted] b [redacted]");
  EXPECT_EQ(redactSecret("nothing", ""), "nothing");
}

TEST_F(CallLogTest, RecordsAreSortedEscapedPrivateAndKeepNoToken) {
  const std::string token = "acct-secret-token";
  Ctx ctx = signedIn("alice", token);
  // 1500 µs plus 3 ms is 4.5 ms, which the cast to whole milliseconds turns into the 4 expected
  // below. The token is planted in the address and in the reply, and in the error of the second
  // call.
  logMediaCall(ctx, "POST", "http://g/v1/images/generations?x=" + token,
               R"({"prompt":"<b>&","z":1,"a":"data:)" + std::string(300, 'A') + R"("})", 200,
               1500us + 3ms, R"({"echo":")" + token + R"("})", std::nullopt);
  logMediaCall(ctx, "GET", "http://g/v1/videos/1", std::nullopt, 0, 2ms, std::nullopt,
               "connect failed for " + token);
  std::string all = text();
  EXPECT_EQ(all.find(token), std::string::npos) << all;
  EXPECT_NE(all.find("\\u003cb\\u003e\\u0026"), std::string::npos) << all;
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the owner of the file may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto lines = readGenCallLog("alice", 10);
  ASSERT_EQ(lines.size(), 2u);
  auto newest = ParseJSON(lines[0]);
  ASSERT_TRUE(newest);
  EXPECT_EQ((*newest)["status"], 0);
  EXPECT_TRUE((*newest)["request"].is_null());
  EXPECT_TRUE((*newest)["response"].is_null());
  EXPECT_EQ((*newest)["error"], "connect failed for [redacted]");
  auto first = ParseJSON(lines[1]);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["ms"], 4);
  EXPECT_FALSE(first->contains("error"));
  // Five characters of "data:" and 300 of A make 305.
  EXPECT_EQ((*first)["request"]["a"], "[data-uri 305 chars]");
  // Members in alphabetical order, at every level.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "ms", "owner", "request", "response",
                                            "status", "ts", "url"}));
  EXPECT_LT(lines[1].find("\"a\":"), lines[1].find("\"prompt\":"));
  std::string ts = (*first)["ts"];
  // The time ends either in Z or in an offset such as +08:00, whose sign is the sixth character
  // from the end.
  EXPECT_TRUE(ts.ends_with("Z") || ts[ts.size() - 6] == '+' || ts[ts.size() - 6] == '-') << ts;
}

TEST_F(CallLogTest, ReadingGivesTheOwnersNewestRecordsFromTheEnd) {
  Ctx alice = signedIn("alice", "t1"), bob = signedIn("bob", "t2");
  // Enough records that the newest are far from the start of the file.
  const std::string filler(3000, 'f');
  // Even numbers go to alice and odd ones to bob, 100 records each, so the last of alice is 198
  // and the last of bob 199.
  for (int i = 0; i < 200; ++i) {
    logMediaCall(i % 2 ? bob : alice, "POST", "http://g/" + std::to_string(i),
                 R"({"filler":")" + filler + R"("})", 200, 1ms, std::nullopt, std::nullopt);
  }
  append("\n\n   \n{\"owner\":\"alice\",\"torn\n");
  // The logger still has the file open from the loop, but in append mode its write lands after the
  // raw text added above.
  logVideoInputAdjustment(alice, "m1", "模型输入能力", "文案");
  append("not json at all\n");

  auto lines = readGenCallLog("alice", 3);
  // The unparsable lines around the newest record use up none of the three places.
  ASSERT_EQ(lines.size(), 3u);
  auto adjusted = ParseJSON(lines[0]);
  ASSERT_TRUE(adjusted);
  EXPECT_EQ((*adjusted)["event"], "video_input_adjusted");
  EXPECT_EQ((*adjusted)["kept"], "文案");
  EXPECT_EQ((*adjusted)["reason"], "模型输入能力");
  EXPECT_EQ((*ParseJSON(lines[1]))["url"], "http://g/198");
  EXPECT_EQ((*ParseJSON(lines[2]))["url"], "http://g/196");

  auto bobs = readGenCallLog("bob", 1000);
  ASSERT_EQ(bobs.size(), 100u);
  EXPECT_EQ((*ParseJSON(bobs.front()))["url"], "http://g/199");
  EXPECT_EQ((*ParseJSON(bobs.back()))["url"], "http://g/1");
  // 5000 is clamped to 1000 and 0 to 1, so a bad count still gives an answer.
  EXPECT_EQ(readGenCallLog("bob", 5000).size(), 100u);
  EXPECT_EQ(readGenCallLog("bob", 0).size(), 1u);
  EXPECT_TRUE(readGenCallLog("carol", 10).empty());
}

TEST_F(CallLogTest, NoFolderNoFile) {
  // The folder is set but nothing has been logged, so the file does not exist yet and the read
  // comes back empty.
  EXPECT_TRUE(readGenCallLog("alice", 10).empty());
  SetGenCallLogDir("");
  logMediaCall(signedIn("alice", "t"), "GET", "http://g/", std::nullopt, 200, 1ms, "{}",
               std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(readGenCallLog("alice", 10).empty());
}

}  // namespace
}  // namespace loomhall::generation
