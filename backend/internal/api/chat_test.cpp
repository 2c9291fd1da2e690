// The chat, speech and transcription proxies over HTTP, against the stand-in's gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/account_fixture_test.h"
#include "platform/secret.h"

namespace loomhall::api {
namespace {

using testing::AccountTest;
using testing::Reply;

constexpr const char* kGW = "/api/v1/model-gateway/v1";

class ChatTest : public AccountTest {
 protected:
  Json streamsSeen() {
    auto r = testkit::HttpClient(standin->base())->Get("/standin-chat/streams");
    // An empty array on failure keeps size() usable, so waitForStreams simply polls again.
    if (!r) return Json::array();
    auto v = ParseJSON(r->body);
    return v ? (*v)["streams"] : Json::array();
  }
  // The newest stream record once there are `n`, waiting for the stand-in to note it.
  Json waitForStreams(size_t n) {
    Json s;
    // The predicate assigns s on each try, so the last reading is returned even after a timeout.
    // The expectation doesn't end the test, so a caller that needs the record must check the size
    // itself.
    EXPECT_TRUE(testkit::Eventually([&] { return (s = streamsSeen()).size() >= n; })) << s;
    return s;
  }
  Json lastGatewayBody(const std::string& path) {
    Json reqs = standin->requests(std::string(kGW) + path);
    if (reqs.empty()) return nullptr;
    auto v = ParseJSON(reqs.back()["body"].get<std::string>());
    return v ? *v : Json(reqs.back()["body"]);
  }
};

TEST_F(ChatTest, StreamedChatArrivesPieceByPieceUncompressed) {
  std::string token = signIn();
  // Streams are counted from this baseline, so records that already exist don't matter.
  size_t before = streamsSeen().size();
  Json body = {{"model", "qwen3.7-plus"},
               {"stream", true},
               {"messages", Json::array({Json{{"role", "user"}, {"content", "你好"}}})},
               // Gaps long enough that a loaded machine still sees the first piece before the
               // last one has left the stand-in.
               {"standin", {{"pieces", {"一", "二", "三", "四"}}, {"interval_ms", 1000}}}};
  auto c = svc->client();
  // The request offers gzip, and the client is told not to unpack, so a compressed reply would
  // show up as such instead of being decoded silently.
  c->set_decompress(false);
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/chat/completions";
  req.headers = {{"Authorization", "Bearer " + token},
                 {"Accept", "text/event-stream"},
                 {"Accept-Encoding", "gzip, deflate"}};
  req.body = DumpJSON(body);
  req.set_header("Content-Type", "application/json");
  std::vector<std::string> pieces;
  bool endedBeforeFirst = true;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (pieces.empty()) endedBeforeFirst = streamsSeen().size() > before;
    pieces.emplace_back(data, n);
    return true;
  };
  auto res = c->send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_FALSE(endedBeforeFirst) << "the first piece came only after the upstream ended";
  // Two rather than four, because the network may join neighbouring pieces into one read.
  EXPECT_GE(pieces.size(), 2u) << "held back and sent at once";
  std::string all;
  for (const auto& p : pieces) all += p;
  EXPECT_NE(all.find("\"content\":\"四\""), std::string::npos) << all;
  EXPECT_TRUE(all.ends_with("data: [DONE]\n\n")) << all;
  Json streams = waitForStreams(before + 1);
  EXPECT_EQ(streams.back()["end"], "done");
  EXPECT_EQ(standin->requests(std::string(kGW) + "/chat/completions").back()["headers"]["Accept"],
            "text/event-stream");
}

// A script queued on the stand-in answers the next stream whose body carries none, once.
TEST_F(ChatTest, AQueuedScriptAnswersTheNextPlainStreamOnce) {
  std::string token = signIn();
  auto queued = testkit::HttpClient(standin->base())
                    ->Post("/standin-chat/next", R"({"pieces":["甲","乙"]})", "application/json");
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->status, 200);
  // Sends the same scriptless body each time, so any difference between the two answers comes from
  // the queue. A failed call gives "", which fails the searches for expected text.
  auto stream = [&] {
    Json body = {{"model", "qwen3.7-plus"},
                 {"stream", true},
                 {"messages", Json::array({Json{{"role", "user"}, {"content", "你好"}}})}};
    auto r = svc->client()->Post("/api/chat/completions", {{"Authorization", "Bearer " + token}},
                                 DumpJSON(body), "application/json");
    return r ? r->body : std::string();
  };
  std::string first = stream();
  EXPECT_NE(first.find("\"content\":\"甲\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"content\":\"乙\""), std::string::npos) << first;
  EXPECT_EQ(first.find("助手"), std::string::npos) << first;
  std::string second = stream();
  EXPECT_NE(second.find("助手"), std::string::npos)
      << "the queued script answered twice: " << second;
}

// A script with a message answers only the plain chat call whose body holds its match; a
// naming call in between still gets a name, from the text parts of a content list.
TEST_F(ChatTest, AMatchedScriptAnswersThePlainCallThatHoldsItsText) {
  std::string token = signIn();
  // The script answers with a tool call and empty content, which makes it easy to tell from a
  // normal text reply.
  Json script = {
      {"match", "画布助手"},
      {"message",
       {{"content", ""},
        {"tool_calls",
         Json::array({Json{{"id", "call_1"},
                           {"type", "function"},
                           {"function", {{"name", "get_canvas"}, {"arguments", "{}"}}}}})}}}};
  auto queued = testkit::HttpClient(standin->base())
                    ->Post("/standin-chat/next", DumpJSON(script), "application/json");
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->status, 200);
  // A failed call or unreadable reply becomes a null Json, so the checks that follow fail with a
  // message.
  auto chat = [&](const Json& messages) {
    Json body = {{"model", "qwen3.7-plus"}, {"stream", false}, {"messages", messages}};
    auto r = svc->client()->Post("/api/chat/completions", {{"Authorization", "Bearer " + token}},
                                 DumpJSON(body), "application/json");
    EXPECT_TRUE(r);
    if (!r) return Json();
    auto v = ParseJSON(r->body);
    return v ? *v : Json();
  };
  Json parts = Json::array(
      {Json{{"type", "text"}, {"text", "场景：一只猫"}},
       Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}}});
  // This body doesn't hold the match text, so the script has to stay queued for the next call.
  Json naming = chat(Json::array({Json{{"role", "user"}, {"content", parts}}}));
  Json named = naming["choices"][0]["message"];
  EXPECT_FALSE(named.contains("tool_calls")) << naming;
  // Asserted rather than expected because get<std::string>() below throws on anything but a
  // string.
  ASSERT_TRUE(named["content"].is_string()) << naming;
  EXPECT_FALSE(named["content"].get<std::string>().empty()) << naming;

  // The match text sits in the system message here, so the search has to cover more than the
  // user's turn.
  Json asked = chat(Json::array({Json{{"role", "system"}, {"content", "你是画布助手"}},
                                 Json{{"role", "user"}, {"content", "看看画布"}}}));
  Json call = asked["choices"][0];
  EXPECT_EQ(call["finish_reason"], "tool_calls") << asked;
  EXPECT_EQ(call["message"]["tool_calls"][0]["function"]["name"], "get_canvas") << asked;
  EXPECT_EQ(call["message"]["role"], "assistant");

  // The system message matches again, but the script was used up by the previous call, so an
  // ordinary answer is due.
  Json again = chat(Json::array({Json{{"role", "system"}, {"content", "你是画布助手"}},
                                 Json{{"role", "user"}, {"content", "场景：再看"}}}));
  EXPECT_FALSE(again["choices"][0]["message"].contains("tool_calls"))
      << "the script answered twice: " << again;
}

TEST_F(ChatTest, AClientThatLeavesEndsTheUpstreamStream) {
  std::string token = signIn();
  size_t before = streamsSeen().size();
  // Forty pieces at 200 ms would take about eight seconds, leaving ample time for the client to go
  // while the gateway is still sending.
  Json body = {
      {"model", "qwen3.7-plus"},
      {"stream", true},
      {"messages", Json::array()},
      {"standin", {{"pieces", Json(std::vector<std::string>(40, "字"))}, {"interval_ms", 200}}}};
  auto c = svc->client();
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/chat/completions";
  req.headers = {{"Authorization", "Bearer " + token}};
  req.body = DumpJSON(body);
  req.set_header("Content-Type", "application/json");
  int got = 0;
  // The first call gives 1 < 2 and carries on; the second gives 2 < 2, which is false and aborts
  // the transfer.
  req.content_receiver = [&](const char*, size_t, uint64_t, uint64_t) { return ++got < 2; };
  (void)c->send(req);
  // Closes the connection, which is what the server has to notice.
  c->stop();
  Json streams = waitForStreams(before + 1);
  // Guards back() below, since waitForStreams may return too few records after a timeout.
  ASSERT_GT(streams.size(), before);
  EXPECT_EQ(streams.back()["end"], "client-gone");
  // Fewer than all 40 pieces sent shows that the stream was cut short and not merely marked as
  // left after running to its end.
  EXPECT_LT(streams.back()["sent"].get<int>(), 40);
}

TEST_F(ChatTest, ChatBodiesAreForwardedWithTheRetiredModelReplaced) {
  std::string token = signIn();
  struct Case {
    std::string body;
    std::string sentBody;  // what the gateway must receive, byte for byte
  };
  // Has no outer braces, so each case can place it before or after other members.
  std::string msgs = R"("messages":[{"role":"user","content":"猫"}])";
  for (
      const Case& c : std::vector<Case>{
          {"{\"model\":\"tokenplan/glm-5\",  " + msgs + ",\"temperature\":1}",
           R"({"messages":[{"content":"猫","role":"user"}],"model":"qwen3.7-plus","temperature":1})"},
          {"{\"model\":\"deepseek-v4\",  " + msgs + "}",
           "{\"model\":\"deepseek-v4\",  " + msgs + "}"},
          {"{  " + msgs + "}", "{  " + msgs + "}"},
      }) {
    Reply r = call("POST", "/api/chat/completions", token, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    Json reqs = standin->requests(std::string(kGW) + "/chat/completions");
    ASSERT_FALSE(reqs.empty());
    // Compared as text, not as parsed JSON, because spacing and key order are part of what is
    // checked.
    EXPECT_EQ(reqs.back()["body"], c.sentBody);
    EXPECT_EQ(reqs.back()["headers"]["Accept-Language"], "zh-CN");
  }
  // Not JSON: forwarded as it is, the gateway's refusal passed back with its status.
  Reply bad = call("POST", "/api/chat/completions", token, "not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json["error"]["message"], "missing messages");
  EXPECT_EQ(standin->requests(std::string(kGW) + "/chat/completions").back()["body"], "not json");
}

TEST_F(ChatTest, ProxiesRefuseBodiesOverTheirCapAndForwardNothing) {
  std::string token = signIn();
  // One byte past the cap: 64 << 20 is 67,108,864, so this body has 67,108,865 bytes.
  std::string big((size_t{64} << 20) + 1, 'x');
  for (const char* path :
       {"/api/chat/completions", "/api/audio/speech", "/api/audio/transcriptions"}) {
    Reply r = call("POST", path, token, big);
    EXPECT_EQ(r.status, 413) << path;
    EXPECT_EQ(errorOf(r), "请求体过大") << path;
  }
  // A refusal alone wouldn't show that the gateway was spared, so its recorded calls are counted
  // too.
  for (const char* path : {"/chat/completions", "/audio/speech", "/audio/transcriptions"})
    EXPECT_EQ(remoteCalls(std::string(kGW) + path), 0u) << path;
}

TEST_F(ChatTest, SpeechPicksTheVoiceAndPassesTheAudioThrough) {
  std::string token = signIn();
  // Ends up as the size of the third reply, which the log check at the end needs.
  size_t lastSize = 0;
  struct Case {
    Json body;
    std::string voiceSent;  // "" : no voice member reaches the gateway
  };
  // The first voice is swapped for one the model has, the second is filled in because none was
  // given, and the third belongs to an unlisted model and is kept with its spaces trimmed.
  for (const Case& c : std::vector<Case>{
           {{{"model", "qwen3-tts-flash"}, {"voice", "alloy"}, {"input", "你好"}}, "Cherry"},
           {{{"model", "cosyvoice-v3.5-plus"}, {"input", "你好"}}, "longanyang"},
           {{{"model", "some-tts"}, {"voice", "  mine "}, {"input", "你好"}}, "mine"},
       }) {
    Reply r = post("/api/audio/speech", c.body, token);
    lastSize = r.body.size();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.contentType, "audio/mpeg");
    EXPECT_TRUE(r.body.starts_with("ID3")) << r.body.substr(0, 40);
    EXPECT_NE(r.body.find(";voice=" + c.voiceSent + ";"), std::string::npos)
        << r.body.substr(0, 80);
  }
  standin->script("POST", std::string(kGW) + "/audio/speech",
                  {{"status", 400}, {"body", R"({"error":{"message":"bad voice"}})"}});
  Reply refused = post("/api/audio/speech", {{"model", "qwen3-tts-flash"}}, token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":{"message":"bad voice"}})");
  // The newest entry comes first: logs[0] is the refused call and logs[1] the last successful one,
  // whose audio is logged only as its size.
  Json logs = get("/api/generation-logs?limit=10", token).json;
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0]["error"], "TTS 网关返回 400") << logs[0];
  EXPECT_EQ(logs[1]["response"],
            Json({{"_audio", "[binary " + std::to_string(lastSize) + " bytes]"}}))
      << logs[1];
}

TEST_F(ChatTest, TranscriptionForwardsTheUploadByteForByte) {
  std::string token = signIn();
  std::string audio;
  // 7 shares no factor with 256, so every byte value turns up, zero and line breaks included. Text
  // handling anywhere on the way would damage the upload.
  for (int i = 0; i < 3000; ++i) audio.push_back(static_cast<char>(i * 7));
  httplib::MultipartFormDataItems form = {{"model", "paraformer-v2", "", ""},
                                          {"file", audio, "clip.wav", "audio/wav"}};
  auto c = svc->client();
  auto res = c->Post("/api/audio/transcriptions", {{"Authorization", "Bearer " + token}}, form);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json echo = testkit::ParseBody(res->body);
  // The boundary is chosen by the client, so the upload can be split at the gateway only if the
  // header arrives with it.
  EXPECT_TRUE(
      echo["content_type"].get<std::string>().starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(echo["fields"]["model"], "paraformer-v2");
  ASSERT_EQ(echo["files"].size(), 1u);
  EXPECT_EQ(platform::Base64Decode(echo["files"][0]["base64"].get<std::string>()).value_or(""),
            audio);

  // A body that isn't multipart has to pass as well, since the proxy never looks inside it.
  Reply raw = call("POST", "/api/audio/transcriptions", token, "raw-bytes");
  EXPECT_EQ(raw.status, 200);
  Json sent = standin->requests(std::string(kGW) + "/audio/transcriptions").back();
  EXPECT_EQ(sent["body"], "raw-bytes");
  Json logs = get("/api/generation-logs?limit=1", token).json;
  ASSERT_EQ(logs.size(), 1u);
  // "raw-bytes" has nine characters; the log keeps that count in place of the content.
  EXPECT_EQ(logs[0]["request"]["_audio"], "[binary 9 bytes]") << logs[0];
}

TEST_F(ChatTest, ModelListServesTheChatModelsOrTheCatalogueError) {
  std::string token = signIn();
  Reply r = get("/api/models", token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["models"], Json::array({"qwen3.7-plus", "deepseek-v4"})) << r.body;
  EXPECT_EQ(r.json["items"][0], (Json{{"id", "qwen3.7-plus"}, {"label", "通义千问 3.7 Plus"}}));
  EXPECT_EQ(r.json["default_llm_model"], "qwen3.7-plus");
  EXPECT_EQ(r.json["default_vision_model"], "");
  EXPECT_FALSE(r.json.contains("error"));

  // Fails the catalogue after one good answer, so the second request also shows that the earlier
  // list isn't served in its place.
  standin->script("GET", "/api/v1/model-gateway/catalog", {{"status", 500}, {"body", "down"}});
  Reply down = get("/api/models", token);
  // The failure is reported inside a normal 200 reply, with empty lists and defaults, so a caller
  // has to look at the error member.
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.json["models"], Json::array());
  EXPECT_EQ(down.json["items"], Json::array());
  EXPECT_EQ(down.json["default_llm_model"], "");
  EXPECT_FALSE(errorOf(down).empty());
}

TEST_F(ChatTest, AGatewayRefusalPassesThroughAndEndsTheSignIn) {
  std::string token = signIn();
  standin->script("POST", std::string(kGW) + "/chat/completions",
                  {{"status", 401}, {"body", R"({"error":{"message":"expired"}})"}});
  Reply r = call("POST", "/api/chat/completions", token, R"({"messages":[]})");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":{"message":"expired"}})");
  // The same token is sent again. The gateway's 401 made the server drop it, so this request is
  // refused although it doesn't involve chat.
  EXPECT_EQ(get("/api/models", token).status, 401) << "the account token was forgotten";
}

}  // namespace
}  // namespace loomhall::api
