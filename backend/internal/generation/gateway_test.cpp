#include "generation/gateway.h"

#include <gtest/gtest.h>

#include <thread>

#include "road_fixture_test.h"

namespace loomhall::generation {
namespace {

using namespace std::chrono_literals;
using testing::kDemoToken;

class GatewayTest : public testing::RoadFixture {
 protected:
  // Looked up through road on each use, since some tests replace road with one built on other
  // limits; a reference kept across that would point to a destroyed gateway.
  const MediaGateway& gw() const { return road->gateway(); }
  std::string url(const std::string& path) const { return gw().BaseURL() + path; }
  Result<std::string> post(const std::string& path, const std::string& body) const {
    return gw().mediaDo(user(), "POST", url(path), body);
  }
};

constexpr const char* kGen = "/images/generations";
// The non-ASCII prompt also shows that the body reaches the server byte for byte and is still
// readable in the log.
constexpr const char* kPrompt = R"({"model":"qwen-image","prompt":"海边"})";

TEST_P(GatewayTest, TwoRateLimitsAreRetriedAndLogged) {
  standin->script("POST", gateway(kGen),
                  {{"status", 429}, {"body", R"({"error":"slow down"})"}, {"times", 2}});
  auto r = post(kGen, kPrompt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(ParseJSON(*r)->contains("data"));
  Json seen = standin->requests(gateway(kGen));
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    // Each attempt sends the same body, the token and the app code.
    EXPECT_EQ(s["body"], kPrompt);
    EXPECT_EQ(s["headers"]["Authorization"], std::string("Bearer ") + kDemoToken);
    EXPECT_EQ(s["headers"]["Accept-Language"], "zh-CN");
    EXPECT_EQ(s["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(s["query"], "code=canvas");
  }
  auto log = callLog();
  ASSERT_EQ(log.size(), 3u);
  // A 429 that will be retried is logged with the number of the coming retry; the server's own
  // words stay under `response`.
  EXPECT_EQ(log[0]["error"], "429 限流,重试第 1 次");
  EXPECT_EQ(log[1]["error"], "429 限流,重试第 2 次");
  EXPECT_EQ(log[0]["status"], 429);
  EXPECT_EQ(log[0]["response"]["error"], "slow down");
  // A call that went well has no `error` member at all, not an empty one.
  EXPECT_FALSE(log[2].contains("error"));
  EXPECT_EQ(log[2]["status"], 200);
  for (const auto& rec : log) {
    // The log shows the URL as the caller built it, without the app code.
    EXPECT_EQ(rec["url"], url(kGen));
    EXPECT_EQ(rec["owner"], testing::kOwner);
    EXPECT_EQ(rec["method"], "POST");
    EXPECT_EQ(rec["request"]["prompt"], "海边");
  }
}

// Once the retries are used up, the text depends on the path alone: images, videos, and a general
// one for other media.
TEST_P(GatewayTest, ThreeRateLimitsEndWithThePathsText) {
  const std::pair<std::string, std::string> cases[] = {
      {kGen, "生图请求过于频繁，请稍后重试"},
      {"/videos", "生视频请求过于频繁，请稍后重试"},
      {"/audio/speech", "媒体生成请求过于频繁，请稍后重试"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    standin->reset();
    // Five replies are scripted though only three may be used, so a fourth attempt would meet
    // another 429 and show up in the request count.
    standin->script("POST", gateway(path),
                    {{"status", 429}, {"headers", {{"Retry-After", "0"}}}, {"times", 5}});
    auto r = post(path, "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, text);
    EXPECT_EQ(standin->requests(gateway(path)).size(), 3u);
  }
}

// Three 429s are ready, so a retry would be counted. The text is the general media one: the image
// wording belongs to /images/generations, not to /images/edits.
TEST_P(GatewayTest, AMultipartCallIsNeverRetried) {
  standin->script("POST", gateway("/images/edits"), {{"status", 429}, {"times", 3}});
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n--b--\r\n";
  auto r =
      gw().mediaDoMultipart(user(), url("/images/edits"), form, "multipart/form-data; boundary=b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "媒体生成请求过于频繁，请稍后重试");
  EXPECT_EQ(standin->requests(gateway("/images/edits")).size(), 1u);
  auto log = callLog();
  ASSERT_EQ(log.size(), 1u);
  // The form's bytes are never logged, only their count.
  EXPECT_EQ(log[0]["request"]["multipart_bytes"], form.size());
}

TEST_P(GatewayTest, AGateway401SignsTheTokenOut) {
  auto r = gw().mediaDo(user("stale-token"), "POST", url(kGen), kPrompt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "无效的访问令牌");
  EXPECT_TRUE(r.error().is(Code::Unauthorized));
  std::lock_guard lock(refusedMu);
  EXPECT_EQ(refused, std::vector<std::string>{"stale-token"});
}

// An empty token drops the Authorization header entirely instead of sending a bare "Bearer ", and
// a call without a body sends no Content-Type. As there is no token to sign out, the failure
// reports nothing to `refused`.
TEST_P(GatewayTest, WithoutATokenNoAuthorizationIsSent) {
  auto r = gw().mediaDo(user(""), "GET", url("/videos/t1"), std::nullopt);
  ASSERT_FALSE(r);
  Json seen = standin->requests(gateway("/videos/t1"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0]["headers"].contains("Authorization"));
  EXPECT_FALSE(seen[0]["headers"].contains("Content-Type"));
  std::lock_guard lock(refusedMu);
  EXPECT_TRUE(refused.empty());
}

TEST_P(GatewayTest, FailuresReadAsTheirChineseTexts) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // "" when the body comes back
  };
  const std::string long600(600, 'x');
  // In an `error` object the trimmed message wins, then the code, then the type; if none is usable
  // text, the object is quoted as JSON. Without `error` the body's `msg` is used, and last the
  // status with the start of the body. An `error` of null fails here even in a 200, unlike in
  // mediaPoll. The safety texts replace whatever the gateway wrote.
  const Case cases[] = {
      {"safety refusal in a 200", 200,
       R"({"error":{"message":"Output has INAPPROPRIATE content","code":"x"}})",
       "生成结果未通过内容安全检查，请改写为更中性的画面描述后重试。"},
      {"inspection code", 400, R"({"error":{"message":"bad","code":"DataInspectionFailed"}})",
       "参考图未通过内容安全检查，请更换图片后重试（DataInspectionFailed）"},
      {"green net message", 400, R"({"error":{"message":"Green Net Check Failed","code":""}})",
       "参考图未通过内容安全检查，请更换图片后重试（DataInspectionFailed）"},
      {"message trimmed", 400, R"({"error":{"message":"  坏了 ","code":"c","type":"t"}})", "坏了"},
      {"code when no message", 400, R"({"error":{"message":"","code":" quota ","type":"t"}})",
       "quota"},
      {"type last", 400, R"({"error":{"type":"server_error"}})", "server_error"},
      {"error as text", 500, R"({"error":"  上游超时  "})", "上游超时"},
      {"empty error object", 500, R"({"error":{}})", "网关返回错误: {}"},
      {"error null in a 200", 200, R"({"error":null})", "网关返回错误: null"},
      {"error of another shape", 500, R"({"error":{"message":5}})",
       R"(网关返回错误: {"message":5})"},
      {"msg fallback", 503, R"({"msg":"  维护中 "})", "维护中"},
      {"plain text", 502, "bad gateway", "网关返回 502: bad gateway"},
      {"long text cut at 500", 502, long600, "网关返回 502: " + std::string(500, 'x')},
      {"non-JSON 200", 200, "<html>ok</html>", "网关返回 200: <html>ok</html>"},
      {"empty 200", 200, "", "网关返回 200: "},
      {"JSON 200", 200, R"({"data":[]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->script("POST", gateway("/videos"), {{"status", c.status}, {"body", c.body}});
    auto r = post("/videos", "{}");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // None of them was retried.
  EXPECT_EQ(standin->requests(gateway("/videos")).size(), std::size(cases));
}

// The server echoes the caller's token inside its message. The token must be replaced both in the
// error handed back and in what is stored, so the files are searched as well as the log record.
TEST_P(GatewayTest, ARepliedTokenIsRedactedFromErrorsAndLogs) {
  std::string echo = std::string(R"({"error":{"message":"token )") + kDemoToken + R"( 无权限"}})";
  standin->script("POST", gateway(kGen), {{"status", 403}, {"body", echo}});
  auto r = post(kGen, kPrompt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "token [redacted] 无权限");
  EXPECT_TRUE(filesHolding(kDemoToken).empty());
  auto log = callLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["error"], "token [redacted] 无权限");
}

// Nothing is expected to listen on port 1, so the connection fails before any HTTP status exists.
// The attempt still gets its log record, with status 0 and a null response.
TEST_P(GatewayTest, ATransportFailureLogsStatusZero) {
  auto r = gw().mediaDo(user(), "POST", "http://127.0.0.1:1/api/v1/model-gateway/v1/videos", "{}");
  ASSERT_FALSE(r);
  auto log = callLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], 0);
  EXPECT_TRUE(log[0]["response"].is_null());
  EXPECT_TRUE(log[0].contains("error"));
}

// The address is refused before any attempt is made, and the log holds attempts, so it stays
// empty.
TEST_P(GatewayTest, AnUnparsableURLFailsUnlogged) {
  auto r = gw().mediaDo(user(), "GET", "not a url", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(callLog().empty());
}

// The body is 2011 bytes (9 before the letters, 2000 letters, 2 after) against a cap of 1024. The
// status line had already arrived, so the record keeps 200 beside the error.
TEST_P(GatewayTest, AReplyOverTheCapFails) {
  limits.maxReply = 1024;
  road = std::make_unique<Road>(*st, *files, *library, *home, testing::ShortTimings(), limits);
  std::string big = R"({"data":")" + std::string(2000, 'a') + R"("})";
  standin->script("POST", gateway(kGen), {{"status", 200}, {"body", big}});
  auto r = post(kGen, kPrompt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "网关响应过大");
  auto log = callLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[0]["error"], "网关响应过大");
}

TEST_P(GatewayTest, TheContextEndingDuringTheWaitEndsTheCall) {
  standin->script("POST", gateway(kGen),
                  {{"status", 429}, {"headers", {{"Retry-After", "5"}}}, {"times", 3}});
  // Retry-After 5 waits 5 units, minutes here; the stop comes once the 429 is logged, so
  // during that wait.
  Timings t = testing::ShortTimings();
  t.retryUnit = testkit::Patience();
  MediaGateway patient(*home, t, limits);
  std::stop_source stop;
  // Declared after `stop`, so it is destroyed, and thereby joined, while the stop source still
  // exists.
  std::jthread canceller([&] {
    testkit::Eventually([&] { return !callLog().empty(); });
    stop.request_stop();
  });
  auto r = patient.mediaDo(user().withStop(stop.get_token()), "POST", url(kGen), kPrompt);
  ASSERT_FALSE(r);
  // The wait ends with the context's own error, not with the rate limit text, and no second
  // request goes out.
  EXPECT_TRUE(r.error().is(Code::Canceled)) << r.error().message;
  EXPECT_EQ(standin->requests(gateway(kGen)).size(), 1u);
  EXPECT_EQ(callLog().size(), 1u);
}

TEST_P(GatewayTest, ResultFilesReachTheirHostWithoutTokenOrCode) {
  std::string got;
  std::string begun;
  MediaSink sink{[&](std::string_view type) -> Result<void> {
                   begun = type;
                   // Since write only appends, bytes of an earlier attempt have to be dropped
                   // here, or a retried file would start with them.
                   got.clear();
                   return {};
                 },
                 [&](std::string_view chunk) -> Result<void> {
                   got.append(chunk);
                   return {};
                 }};
  // A redirect on the host, then the file; the first attempt fails with a 500.
  standin->scriptFiles("GET", "/files/a.png", {{"status", 500}});
  standin->scriptFiles("GET", "/files/a.png",
                       {{"status", 302}, {"headers", {{"Location", "/files/b.png?size=100"}}}});
  auto r = gw().fetchMediaWithRetry(user(), standin->filesBase() + "/files/a.png", sink);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "image/png");
  EXPECT_EQ(begun, "image/png");
  // The expected bytes belong to the redirect's target including its query, so this passes only if
  // the redirect was followed with the query intact.
  EXPECT_EQ(got, hostBytes("/files/b.png?size=100"));

  // A gateway reply that redirects to the file host carries the token only to the gateway.
  standin->script(
      "POST", gateway(kGen),
      {{"status", 302}, {"headers", {{"Location", standin->filesBase() + "/files/c.png"}}}});
  (void)post(kGen, kPrompt);

  Json seen = standin->fileRequests();
  // At least four requests reach the file host: the 500, the redirect, its target b.png, and
  // c.png, to which the gateway call was redirected.
  ASSERT_GE(seen.size(), 4u);
  for (const auto& s : seen) {
    EXPECT_FALSE(s["headers"].contains("Authorization")) << s.dump();
    EXPECT_EQ(s["query"].get<std::string>().find("code"), std::string::npos) << s.dump();
  }
  EXPECT_EQ(seen.back()["path"], "/files/c.png");
}

// A 404 is retried like other failed attempts, so all three scripted replies are used, and the
// last status becomes the error's text.
TEST_P(GatewayTest, ResultFileFailuresAreRetriedThenReported) {
  MediaSink sink{[](std::string_view) -> Result<void> { return {}; },
                 [](std::string_view) -> Result<void> { return {}; }};
  standin->scriptFiles("GET", "/files/gone.png", {{"status", 404}, {"times", 3}});
  auto r = gw().fetchMediaWithRetry(user(), standin->filesBase() + "/files/gone.png", sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "HTTP 404");
  EXPECT_EQ(standin->fileRequests("/files/gone.png").size(), 3u);

  // Only http and https, also where a redirect points.
  standin->scriptFiles(
      "GET", "/files/away.png",
      {{"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}, {"times", 3}});
  auto away = gw().fetchMediaWithRetry(user(), standin->filesBase() + "/files/away.png", sink);
  EXPECT_FALSE(away);
  auto ftp = gw().fetchMediaWithRetry(user(), "ftp://127.0.0.2/x.png", sink);
  EXPECT_FALSE(ftp);
}

// 5000 bytes against a limit of 1000. The sink may have received nothing or up to 1000 bytes,
// never more, and TooLarge ends the download without a second attempt.
TEST_P(GatewayTest, AFileOverTheLimitStopsAtOnce) {
  limits.maxResultFile = 1000;
  road = std::make_unique<Road>(*st, *files, *library, *home, testing::ShortTimings(), limits);
  int64_t written = 0;
  MediaSink sink{[](std::string_view) -> Result<void> { return {}; },
                 [&](std::string_view c) -> Result<void> {
                   written += static_cast<int64_t>(c.size());
                   return {};
                 }};
  auto r =
      gw().fetchMediaWithRetry(user(), standin->filesBase() + "/files/big.png?size=5000", sink);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::TooLarge));
  EXPECT_LE(written, 1000);
  EXPECT_EQ(standin->fileRequests("/files/big.png").size(), 1u);
}

// A length announced in the reply's header is compared with the limit before the sink is touched.
// The limit is inclusive: with 5000 allowed, 5000 passes and 5001 fails. In the first case the
// host only declares 2 GiB plus one byte, so the refusal can't depend on reading them.
TEST_P(GatewayTest, AFileDeclaredOverTheLimitIsRefusedBeforeItsBody) {
  struct Case {
    std::string name;
    int64_t limit;
    std::string query;  // of /files/declared.png
    bool ok;
  } cases[] = {
      {"over 2 GiB, never sent", int64_t{2} << 30,
       "?declare=" + std::to_string((int64_t{2} << 30) + 1), false},
      {"one byte over", 5000, "?size=5001", false},
      {"at the limit", 5000, "?size=5000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same path, so the recorded requests have to be cleared for the count of
    // one to hold in each.
    standin->reset();
    limits.maxResultFile = c.limit;
    road = std::make_unique<Road>(*st, *files, *library, *home, testing::ShortTimings(), limits);
    bool begun = false;
    int64_t written = 0;
    MediaSink sink{[&](std::string_view) -> Result<void> {
                     begun = true;
                     return {};
                   },
                   [&](std::string_view chunk) -> Result<void> {
                     written += static_cast<int64_t>(chunk.size());
                     return {};
                   }};
    auto r = gw().fetchMediaWithRetry(user(),
                                      standin->filesBase() + "/files/declared.png" + c.query, sink);
    EXPECT_EQ(standin->fileRequests("/files/declared.png").size(), 1u);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(written, c.limit);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Code::TooLarge));
    EXPECT_EQ(r.error().message, "结果文件超过 " + std::to_string(c.limit) + " 字节");
    // begin must not have run, so a sink that opens its target there leaves nothing behind for a
    // refused file.
    EXPECT_FALSE(begun);
    EXPECT_EQ(written, 0);
  }
}

// The TEST_P bodies run only through this instantiation; a further backend name in the values
// would repeat the whole suite on it.
INSTANTIATE_TEST_SUITE_P(Backends, GatewayTest, ::testing::Values("sqlite"),
                         store::testing::BackendName);

// Without a usable header the wait doubles from 1 s: attempt 2 gives 2 s, and attempt 5 would give
// 16 s but is capped at 5 s. A whole number wins over the doubling (" 3 " at attempt 2 gives 3 s)
// within the bounds 1 and 5. A negative number, a word or an HTTP date falls back to the doubling.
TEST(GatewayRules, RetryDelays) {
  using std::chrono::milliseconds;
  struct Case {
    std::string header;
    int attempt;
    milliseconds want;
  } cases[] = {
      {"", 1, 1s},    {"", 2, 2s},   {"30", 1, 5s},   {" 3 ", 2, 3s},
      {"0", 1, 1s},   {"-4", 2, 2s}, {"soon", 1, 1s}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2, 2s},
      {"1.5", 1, 1s}, {"", 5, 5s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mediaRetryDelay(c.header, c.attempt), c.want) << c.header << " " << c.attempt;
  }
}

TEST(GatewayRules, SleepEndsWithTheContext) {
  // A wait of zero succeeds even though this context's deadline has already passed.
  EXPECT_TRUE(sleepWithContext(Ctx().withTimeout(-1s), 0s));
  auto deadline = sleepWithContext(Ctx().withTimeout(10ms), 10s);
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().is(Code::DeadlineExceeded));
  EXPECT_TRUE(sleepWithContext(Ctx(), 5ms));
}

TEST(GatewayRules, GatewayErrorsWithoutHTTP) {
  // Blank text, an object without `error` and JSON that is not an object all count as carrying no
  // error.
  EXPECT_FALSE(mediaResponseError("   "));
  EXPECT_FALSE(mediaResponseError(R"({"data":1})"));
  EXPECT_FALSE(mediaResponseError("[1]"));
  // For a 429 on a known path, the body's own error text is ignored.
  EXPECT_EQ(mediaGatewayError(429, "http://g/v1/images/generations", R"({"error":"x"})").message,
            "生图请求过于频繁，请稍后重试");
  EXPECT_EQ(mediaGatewayError(404, "http://g/v1/images/edits", "").message, "网关返回 404: ");
  // The cut counts characters, not bytes: 499 letters plus the first Chinese character make 500,
  // and the second is dropped without splitting a UTF-8 sequence.
  EXPECT_EQ(mediaGatewayError(502, "u", std::string(499, 'x') + "中文").message,
            "网关返回 502: " + std::string(499, 'x') + "中");
  // Case and surrounding text don't matter, but the "in" does: "appropriate content" alone is no
  // refusal.
  EXPECT_TRUE(isOutputSafetyBlocked("  The Output contains Inappropriate Content "));
  EXPECT_FALSE(isOutputSafetyBlocked("appropriate content"));
}

}  // namespace
}  // namespace loomhall::generation
