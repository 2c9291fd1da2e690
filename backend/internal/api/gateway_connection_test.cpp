// A gateway that reads a request on a reused connection and closes it without a reply: loomhall
// reports a transport failure and never sends the request a second time.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "api/account_fixture_test.h"

namespace loomhall::api {
namespace {

using testing::AccountTest;
using testing::Reply;

constexpr const char* kGW = "/api/v1/model-gateway/v1";
// The failure texts are compared by their ending, since what comes before it differs between the
// error reply, the generation record and the call log.
constexpr const char* kClosed = "connection closed before a reply";

class GatewayConnectionTest : public AccountTest {
 protected:
  // Polls a generation until it leaves "pending"; its last reading.
  Json waitDone(const std::string& id, const std::string& token) {
    // At most 1200 readings, 50 ms apart, so a run gets about a minute. When that runs out the
    // last reading is returned still "pending", and the success check of the case then fails on
    // it.
    Reply r;
    for (int i = 0; i < 1200; ++i) {
      r = get("/api/generations/" + id, token);
      // value() throws on anything but an object, so is_object() is tested first. A reply without
      // a JSON object counts as not finished and is polled again.
      if (r.json.is_object() && r.json.value("status", "") != "pending") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return r.json;
  }
  // Creating answers 201 before the run has ended, so the outcome is read from the finished
  // record. The 200 set below is put in by hand and says nothing about the run; callers judge by
  // the record's "status". A reply without an id is handed back as it came.
  Reply generate(const std::string& token) {
    Reply made = post("/api/generations", {{"type", "image"}, {"model", "m"}}, token);
    EXPECT_EQ(made.status, 201) << made.body;
    if (!made.json.contains("id")) return made;
    Reply out;
    out.json = waitDone(made.json["id"].get<std::string>(), token);
    out.status = 200;
    return out;
  }
  Reply transcribe(const std::string& token) {
    // The upload is a multipart form rather than JSON, so it goes through the HTTP client directly
    // and has to set the bearer header itself.
    httplib::MultipartFormDataItems form = {
        {"model", "paraformer-v2", "", ""},
        {"file", std::string(3000, 'a'), "clip.wav", "audio/wav"}};
    auto res = svc->client()->Post("/api/audio/transcriptions",
                                   {{"Authorization", "Bearer " + token}}, form);
    Reply out;
    // Without an HTTP answer the reply stays at its defaults, which the check for status 200 turns
    // into a failed case.
    if (!res) return out;
    out.status = res->status;
    out.body = res->body;
    if (auto v = ParseJSON(res->body)) out.json = std::move(*v);
    return out;
  }
};

TEST_F(GatewayConnectionTest, ARequestOnAReusedConnectionThatDiesIsSentOnceAndFails) {
  std::string token = signIn();
  const Json chat = {{"model", "qwen3.7-plus"},
                     {"messages", Json::array({Json{{"role", "user"}, {"content", "你好"}}})}};
  const Json speech = {{"model", "qwen3-tts-flash"}, {"voice", "Cherry"}, {"input", "你好"}};
  struct Case {
    std::string path;  // under the gateway
    std::function<Reply()> send;
    bool logged;  // written to the call log
    // Whether the exchange succeeded, and its error text when it failed.
    std::function<bool(const Reply&)> ok;
    std::function<std::string(const Reply&)> error;
  };
  auto generated = [](const Reply& r) { return r.json.value("status", "") == "success"; };
  auto answered = [](const Reply& r) { return r.status == 200; };
  auto errorMsg = [](const Reply& r) { return r.json.value("error_msg", ""); };
  // The proxied calls report the failure in their own HTTP reply, so the status is checked here
  // too. A generation has no such status and is read through error_msg.
  auto proxyError = [](const Reply& r) {
    EXPECT_EQ(r.status, 502) << r.body;
    return errorOf(r);
  };
  const std::vector<Case> cases = {
      {"/images/generations", [&] { return generate(token); }, true, generated, errorMsg},
      {"/chat/completions", [&] { return post("/api/chat/completions", chat, token); }, false,
       answered, proxyError},
      {"/audio/speech", [&] { return post("/api/audio/speech", speech, token); }, true, answered,
       proxyError},
      {"/audio/transcriptions", [&] { return transcribe(token); }, true, answered, proxyError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = kGW + c.path;
    // This exchange has to succeed: it leaves behind a connection that the next request can be
    // sent on.
    Reply first = c.send();
    ASSERT_TRUE(c.ok(first)) << first.body << first.json.dump();

    standin->script("POST", path, {{"hang_up", true}});
    Reply second = c.send();
    EXPECT_FALSE(c.ok(second));
    std::string error = c.error(second);
    EXPECT_TRUE(error.ends_with(std::string(": ") + kClosed)) << error;
    if (c.path != "/images/generations") {
      EXPECT_TRUE(error.starts_with("网关请求失败: POST \"")) << error;
    }

    // One request per exchange, the second on a connection that carried an earlier one.
    Json seen = standin->requests(path);
    // Two requests are the good one and the one hung up on; a resend would make it three. No two
    // cases share a path, so earlier cases don't add to the count.
    ASSERT_EQ(seen.size(), 2u) << seen.dump();
    std::set<int64_t> earlier;
    for (const auto& r : standin->requests()) {
      if (r["seq"] < seen[1]["seq"]) earlier.insert(r["peer_port"].get<int64_t>());
    }
    EXPECT_TRUE(earlier.contains(seen[1]["peer_port"].get<int64_t>()))
        << "the connection was not reused, so nothing was shown";

    Json logs = get("/api/generation-logs?limit=1", token).json;
    ASSERT_EQ(logs.size(), 1u);
    // The images case runs before the chat case, so the log already holds a record here. It must
    // still be that one and not a chat call.
    if (!c.logged) {
      EXPECT_FALSE(logs[0].value("url", "").ends_with(c.path)) << logs[0];
      continue;
    }
    EXPECT_TRUE(logs[0].value("url", "").ends_with(c.path)) << logs[0];
    // No reply arrived, so the record has status 0 and a null response, and the reason stands in
    // its error text.
    EXPECT_EQ(logs[0]["status"], 0) << logs[0];
    EXPECT_TRUE(logs[0]["response"].is_null()) << logs[0];
    EXPECT_TRUE(logs[0].value("error", "").ends_with(kClosed)) << logs[0];
  }
}

}  // namespace
}  // namespace loomhall::api
