// The generation routes over HTTP against a running loomhall and the account-service stand-in.
#include <gtest/gtest.h>

#include <functional>

#include "api/account_fixture_test.h"

namespace loomhall::api {
namespace {

using testing::AccountTest;
using testing::Reply;

// Sends bad bodies one after another and then checks that no generation and no card came of them.
TEST_F(AccountTest, GenerationRoutesRefuseBadInputAndStoreNothing) {
  std::string token = signIn();
  struct Case {
    std::string body;
    int status;
    std::string error;  // the whole text, or its start when it ends in "…"
  };
  // The type is case-sensitive, so "Image" is refused. The limit of 16 images holds however n is
  // written: " 17 " is read as 17 in spite of the quotes and spaces, and 1e9 as a number. The last
  // two bodies break the JSON itself and the type of a member.
  for (const Case& c : std::vector<Case>{
           {R"({"type":"Image","model":"m"})", 400, "type 取值: image | video | model3d"},
           {R"({"type":"image","model":""})", 400, "缺少 model"},
           {R"({"type":"image","model":"m","project_id":"nope"})", 400, "项目不存在"},
           {R"({"type":"image","model":"m","params":{"n":" 17 "}})", 400, "一次最多生成 16 张图片"},
           {R"({"type":"image","model":"m","params":{"n":1e9}})", 400, "一次最多生成 16 张图片"},
           {R"({"type":"image",)", 400, "请求体不是合法的 JSON: …"},
           {R"({"type":1,"model":"m"})", 400, "请求体不是合法的 JSON: …"},
       }) {
    Reply r = call("POST", "/api/generations", token, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    std::string err = errorOf(r);
    if (c.error.ends_with("…")) {
      // "…" takes three bytes in UTF-8, so cutting three bytes leaves the fixed start of the text.
      // The rest is the parser's own wording and is not compared.
      EXPECT_TRUE(err.starts_with(c.error.substr(0, c.error.size() - 3))) << err;
    } else {
      EXPECT_EQ(err, c.error) << c.body;
    }
  }
  EXPECT_EQ(get("/api/generations", token).json, Json::array());
  EXPECT_EQ(get("/api/generation-cards", token).json, Json::array());
  // Counted in the table as well, because the listing leaves out hidden cards and other owners'
  // rows.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM generation_cards"), "0");

  // Cards accept just image as a type filter, although video is a valid type for a generation.
  Reply cards = get("/api/generation-cards?type=video", token);
  EXPECT_EQ(cards.status, 400);
  EXPECT_EQ(errorOf(cards), "type 取值: image");
  // The body is valid here, so the 401 comes from the missing sign-in alone.
  EXPECT_EQ(call("POST", "/api/generations", "", R"({"type":"image","model":"m"})").status, 401);
}

// Follows one generation with three cards through its owner's reads, then through a change of
// owner, and at last through hiding and deleting.
TEST_F(AccountTest, GenerationsBelongToTheirOwner) {
  std::string token = signIn();
  Reply made = post("/api/generations",
                    {{"type", "image"},
                     {"model", "seedream-4.0"},
                     {"prompt", "一只猫"},
                     {"params", {{"n", "3"}, {"size", "2k"}}},
                     {"topic_id", "t1"}},
                    token);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json["status"], "pending");
  EXPECT_EQ(made.json["params"], (Json{{"n", "3"}, {"size", "2k"}})) << "kept as sent";
  std::string id = made.json["id"];
  EXPECT_EQ(get("/api/generations/" + id, token).json["id"], id);
  // The topic filter is tried both ways: t1 finds the row, and t2 shows that the filter is applied
  // at all.
  EXPECT_EQ(get("/api/generations?topic_id=t1", token).json.size(), 1u);
  EXPECT_EQ(get("/api/generations?topic_id=t2", token).json.size(), 0u);
  // n was sent as the text "3" and still makes three cards.
  EXPECT_EQ(get("/api/generation-cards?topic_id=t1", token).json.size(), 3u);

  Reply mine = get("/api/generation-cards", token);
  ASSERT_TRUE(mine.json.is_array() && !mine.json.empty()) << mine.body;
  std::string card = mine.json[0]["id"];

  // One session at a time here, so another owner's rows are made by hand, once the run ended.
  EXPECT_TRUE(testkit::Eventually(
      [&] { return get("/api/generations/" + id, token).json["status"] != "pending"; }));
  // There is one generation, so this yields a single owner id. It is kept to give the rows back
  // further down.
  std::string me = sql("SELECT owner_id FROM generations");
  sql("UPDATE generations SET owner_id = 'someone-else'");
  sql("UPDATE generation_cards SET owner_id = 'someone-else'");
  // Another owner's generation reads as not found, so the reply doesn't reveal that the id exists.
  Reply foreign = get("/api/generations/" + id, token);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(errorOf(foreign), "未找到");
  EXPECT_EQ(get("/api/generation-cards", token).json, Json::array());
  // Another owner's delete and hide touch nothing and answer as for an unknown id.
  Reply del = call("DELETE", "/api/generations/" + id, token);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.json, (Json{{"status", "deleted"}, {"id", id}}));
  Reply hide = call("DELETE", "/api/generation-cards/" + card, token);
  EXPECT_EQ(hide.json, (Json{{"status", "hidden"}, {"id", card}}));
  // The replies above look like successes, so the tables have to show that nothing happened: three
  // cards not hidden and one generation.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM generation_cards WHERE hidden_at IS NULL"), "3");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM generations"), "1");
  // Give the rows back to the signed-in user; the same delete and hide calls must now take effect.
  sql("UPDATE generations SET owner_id = '" + me + "'");
  sql("UPDATE generation_cards SET owner_id = '" + me + "'");
  ASSERT_EQ(get("/api/generation-cards", token).json.size(), 3u);

  EXPECT_EQ(call("DELETE", "/api/generation-cards/" + card, token).status, 200);
  // Hiding takes one of the three cards off the list, while its row stays in the table until the
  // generation is deleted.
  EXPECT_EQ(get("/api/generation-cards", token).json.size(), 2u);
  EXPECT_EQ(call("DELETE", "/api/generations/" + id, token).status, 200);
  EXPECT_EQ(get("/api/generations/" + id, token).status, 404);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM generation_cards"), "0") << "hidden card deleted too";
}

// Takes the catalogue through three states: fetched, gateway failing, and sign-in refused by the
// account service.
TEST_F(AccountTest, GenModelsListsTheCatalogueOrItsError) {
  std::string token = signIn();
  Reply r = get("/api/gen-models", token);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& j = r.json;
  for (const char* kind :
       {"image", "video", "audio", "model3d", "embedding", "realtime_voice", "voice_enrollment"})
    EXPECT_FALSE(j[kind].empty()) << kind << " in " << r.body;
  EXPECT_FALSE(j.contains("error"));
  for (const auto& m : j["video"]) EXPECT_NE(m["id"], "MiniMax-H3") << "paused";
  EXPECT_EQ(j["voice_enrollment"][0]["target_models"],
            Json::array({"cosyvoice-v3.5-plus", "cosyvoice-v3.5-flash"}));
  EXPECT_EQ(remoteCalls("/api/v1/model-gateway/catalog"), 1u);
  EXPECT_EQ(get("/api/gen-models", token).status, 200);
  EXPECT_EQ(remoteCalls("/api/v1/model-gateway/catalog"), 2u) << "fetched anew each time";

  // A gateway failure still answers 200, with empty lists and the error text in the same body, so
  // a client has to look at "error" and not at the status.
  standin->script("GET", "/api/v1/model-gateway/catalog", {{"status", 500}, {"body", "down"}});
  Reply down = get("/api/gen-models", token);
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.json["image"], Json::array());
  EXPECT_FALSE(errorOf(down).empty());

  // A refusal of the account service ends the sign-in: the next request is refused.
  standin->script("GET", "/api/v1/model-gateway/catalog",
                  {{"status", 401}, {"envelope", {{"code", 401}, {"msg", "bad"}}}});
  // The refusal arrives while this request is being handled, after its own sign-in check has
  // passed, so it still gets 200. The request after it is the first to be turned away.
  EXPECT_EQ(get("/api/gen-models", token).status, 200);
  EXPECT_EQ(get("/api/gen-models", token).status, 401);
}

// Rows are set back to "pending" by hand and the server restarted; starting up must mark both the
// generation and its card as failed.
TEST_F(AccountTest, RunsLeftPendingByAnEarlierProcessEndFailed) {
  std::string token = signIn();
  Reply made = post("/api/generations", {{"type", "image"}, {"model", "m"}}, token);
  ASSERT_EQ(made.status, 201) << made.body;
  std::string id = made.json["id"];
  // As after a kill: the rows still say pending.
  auto pendingCount = [&] {
    return sql("SELECT COUNT(*) FROM generations WHERE status = 'pending'");
  };
  // Wait for the real run to end first. If it were still going, it could write its own result over
  // the rows set below.
  EXPECT_TRUE(testkit::Eventually([&] { return pendingCount() == "0"; }));
  // error_msg is emptied too, so the text checked after the restart can't be left over from the
  // run.
  sql("UPDATE generations SET status = 'pending', error_msg = ''");
  sql("UPDATE generation_cards SET status = 'pending', error_msg = ''");
  restart();
  Reply after = get("/api/generations/" + id, token);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.json["status"], "failed");
  // The owner reads why the run ended and is told to generate again.
  EXPECT_EQ(after.json["error_msg"], "服务已停止,生成未完成,请重新生成");
  Reply cards = get("/api/generation-cards", token);
  ASSERT_EQ(cards.json.size(), 1u);
  EXPECT_EQ(cards.json[0]["status"], "failed");
}

}  // namespace
}  // namespace loomhall::api

namespace loomhall::api {
namespace {

constexpr const char* kImageCall = "/api/v1/model-gateway/v1/images/generations";

// Polls the generation until it leaves "pending"; its last reading.
Json waitDone(const std::function<Reply()>& read) {
  // Declared outside the lambda so that the last reading outlives the polling. A timeout is
  // recorded as a failure but doesn't stop the test; the caller gets a reading that is still
  // "pending".
  Reply r;
  EXPECT_TRUE(testkit::Eventually([&] {
    r = read();
    return r.json.is_object() && r.json.value("status", "") != "pending";
  })) << r.body;
  return r.json;
}

// Creating a generation must not wait for the gateway. Its cards exist at once as "pending" and
// later turn into library files.
TEST_F(AccountTest, AGenerationAnswersAtOnceAndEndsWithLibraryCards) {
  std::string token = signIn();
  // Holds the gateway's answer back for 1.5 seconds, which leaves time to read the cards before
  // the run can finish.
  standin->script("POST", kImageCall, {{"delay_ms", 1500}});
  Reply made = post("/api/generations",
                    {{"type", "image"},
                     {"model", "seedream-4.0"},
                     {"prompt", "一只橘猫"},
                     {"params", {{"n", 3}}}},
                    token);
  ASSERT_EQ(made.status, 201) << made.body;
  Reply cards = get("/api/generation-cards", token);
  // One card for each image asked for, made before the gateway has answered.
  ASSERT_EQ(cards.json.size(), 3u) << cards.body;
  for (const auto& c : cards.json) EXPECT_EQ(c["status"], "pending") << "gateway still working";

  std::string id = made.json["id"];
  Json done = waitDone([&] { return get("/api/generations/" + id, token); });
  EXPECT_EQ(done["status"], "success") << done.dump();
  cards = get("/api/generation-cards", token);
  // Must stop the test when it fails: the loop below indexes the three suffixes by card position.
  ASSERT_EQ(cards.json.size(), 3u);
  std::vector<std::string> fileIDs;
  for (const auto& c : cards.json) {
    EXPECT_EQ(c["status"], "success");
    EXPECT_TRUE(c.value("url", "").starts_with("file:")) << c.dump();
    fileIDs.push_back(c.value("file_id", ""));
  }
  // Named from the chat answer with their number, as generated images.
  std::vector<std::string> suffixes{"-01", "-02", "-03"};
  // The cards come in image order, so the first card's file carries "-01" and the third "-03".
  // Searching for "-01." with the dot ties the number to the place right before the extension.
  for (size_t i = 0; i < fileIDs.size(); ++i) {
    Reply f = get("/api/files/" + fileIDs[i], token);
    ASSERT_EQ(f.status, 200) << f.body;
    std::string name = f.json.value("name", "");
    EXPECT_NE(name.find(suffixes[i] + "."), std::string::npos) << name;
    EXPECT_EQ(f.json.value("source", ""), "生成图片") << f.body;
  }
}

// The number of images asked for bounds what is stored, whatever the gateway sends back.
TEST_F(AccountTest, AnAnswerWithFarMoreImagesThanAskedStoresOnlyTheAsked) {
  std::string token = signIn();
  // Each answer lists 10,000 files of its own, so none is a duplicate of an earlier one.
  auto answerOf = [&](const std::string& prefix) {
    Json data = Json::array();
    for (int i = 0; i < 10000; ++i)
      data.push_back({{"url", standin->filesBase() + "/files/" + prefix + std::to_string(i)}});
    return DumpJSON(Json{{"data", data}});
  };
  // The params to send and the number of images they ask for.
  struct Case {
    Json params;
    size_t asked;
  };
  int round = 0;
  // Without params one image is asked for, the same as with n = 1; the text "3" counts as 3.
  for (const Case& c : {Case{Json(), 1}, Case{Json{{"n", 1}}, 1}, Case{Json{{"n", "3"}}, 3}}) {
    SCOPED_TRACE(c.params.dump());
    standin->script("POST", kImageCall,
                    {{"body", answerOf("many" + std::to_string(++round) + "-")}});
    // Files of earlier rounds stay in the table, so the growth is compared and not the total.
    std::string before = sql("SELECT COUNT(*) FROM files");
    Json body = {{"type", "image"}, {"model", "m"}, {"prompt", "一只猫"}};
    // A null stands for a request with no params member at all, which is not the same as sending
    // "params": null.
    if (!c.params.is_null()) body["params"] = c.params;
    Reply made = post("/api/generations", body, token);
    ASSERT_EQ(made.status, 201) << made.body;
    std::string id = made.json["id"];
    Json done = waitDone([&] { return get("/api/generations/" + id, token); });
    EXPECT_EQ(done["status"], "success") << done.dump();
    EXPECT_EQ(done["result"]["data"].size(), c.asked) << "the rest is dropped";
    // In the last round the table must grow by 3, not by 10,000: the surplus must not be stored
    // and then merely left out of the result.
    EXPECT_EQ(std::stoul(sql("SELECT COUNT(*) FROM files")) - std::stoul(before), c.asked);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM generation_cards WHERE generation_id = '" + id + "'"),
              std::to_string(c.asked));
  }
}

// Whether the process is asked to end or is killed outright, a run caught halfway must read as
// failed with the same text afterwards.
TEST_F(AccountTest, ARunInFlightAtShutdownOrKillReadsFailedAfterARestart) {
  for (int sig : {SIGTERM, SIGKILL}) {
    // The test framework runs SetUp once per test, so the second pass calls it again for a fresh
    // start; the check below expects exactly one image call in each pass.
    if (sig == SIGKILL) SetUp();
    std::string token = signIn();
    // A minute's delay keeps the gateway call open until the signal is sent.
    standin->script("POST", kImageCall, {{"delay_ms", 60000}});
    Reply made = post("/api/generations", {{"type", "image"}, {"model", "m"}}, token);
    ASSERT_EQ(made.status, 201) << made.body;
    ASSERT_TRUE(testkit::Eventually([&] { return remoteCalls(kImageCall) > 0; }));
    ASSERT_EQ(remoteCalls(kImageCall), 1u);
    // Ends the server with the given signal and starts it again; the same token still works
    // afterwards.
    restart(sig);
    Reply after = get("/api/generations/" + made.json["id"].get<std::string>(), token);
    EXPECT_EQ(after.json["status"], "failed") << "signal " << sig << ": " << after.body;
    EXPECT_EQ(after.json["error_msg"], "服务已停止,生成未完成,请重新生成");
    EXPECT_EQ(get("/api/generation-cards", token).json[0]["status"], "failed");
  }
}

}  // namespace
}  // namespace loomhall::api

namespace loomhall::api {
namespace {

// The gateway turns the run away with 429. The run must end as failed, and its calls must show in
// the caller's log without the account token.
TEST_F(AccountTest, GatewayRefusalsEndTheRunAndAreLoggedForTheCaller) {
  std::string token = signIn();
  EXPECT_EQ(get("/api/generation-logs", token).json, Json::array()) << "no file yet";
  // The refusal is scripted for three calls, which matches the three or more log records expected
  // below. Retry-After asks for a wait of one second.
  standin->script("POST", "/api/v1/model-gateway/v1/images/generations",
                  {{"status", 429},
                   {"headers", {{"Retry-After", "1"}}},
                   {"body", R"({"error":{"message":"slow down"}})"},
                   {"times", 3}});
  Reply made =
      post("/api/generations", {{"type", "image"}, {"model", "m"}, {"params", {{"n", 2}}}}, token);
  ASSERT_EQ(made.status, 201) << made.body;
  std::string id = made.json["id"];
  // Kept outside the lambda so that the final reading can be checked after the polling.
  Reply done;
  EXPECT_TRUE(testkit::Eventually([&] {
    done = get("/api/generations/" + id, token);
    return done.json.value("status", "") != "pending";
  })) << done.body;
  EXPECT_EQ(done.json["status"], "failed");
  // The record carries loomhall's own wording and not the gateway's "slow down".
  EXPECT_EQ(done.json["error_msg"], "生图请求过于频繁，请稍后重试");
  // Both cards made for n = 2 must end with the generation's status and text, or they would be
  // listed as pending after the run is over.
  for (const auto& c : get("/api/generation-cards", token).json) {
    EXPECT_EQ(c["status"], "failed");
    EXPECT_EQ(c["error_msg"], "生图请求过于频繁，请稍后重试");
  }

  Reply logs = get("/api/generation-logs", token);
  ASSERT_EQ(logs.status, 200);
  ASSERT_TRUE(logs.json.is_array());
  EXPECT_GE(logs.json.size(), 3u) << logs.body;
  // Searched in the raw body, so the token would be found in whichever field or header of a record
  // it turned up.
  EXPECT_EQ(logs.body.find("demo-token"), std::string::npos) << "no account token in the log";
  struct Case {
    const char* limit;
    size_t most;
  };
  // "%202%20" decodes to " 2 " and is trimmed to 2. "abc" is no number and "0" is not positive, so
  // both fall back to 200.
  for (const Case& c : std::vector<Case>{{"1", 1}, {"%202%20", 2}, {"abc", 200}, {"0", 200}}) {
    Reply r = get(std::string("/api/generation-logs?limit=") + c.limit, token);
    EXPECT_EQ(r.status, 200);
    // The log may hold fewer records than the limit allows: with three records, limit 2 gives 2
    // and "abc" gives 3.
    EXPECT_EQ(r.json.size(), std::min(c.most, logs.json.size())) << c.limit;
  }
}

}  // namespace
}  // namespace loomhall::api
