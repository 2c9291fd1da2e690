// Requests whose line or head cannot be read, pipelined with a request hidden behind them, over
// raw sockets against a running loomhall: one JSON 400, the end of the connection, and the hidden
// request never runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include "api/account_fixture_test.h"
#include "testkit/raw_http.h"

namespace loomhall::api {
namespace {

using testing::AccountTest;
using testkit::ConnectLoopback;
using testkit::ReadReply;
using testkit::SendAll;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

class RequestLine : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    token = signIn();
  }

  // A complete PUT of a key-value entry.
  std::string put(const std::string& key) const {
    std::string body = R"({"value":"hidden"})";
    return "PUT /api/apps/x/kv/" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
           token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  bool stored(const std::string& key) {
    auto r = get("/api/apps/x/kv/" + key, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.value("found", false);
  }

  std::string token;
};

TEST_F(RequestLine, AHeadThatCannotBeReadEndsItsConnectionAndWhatFollowsNeverRuns) {
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string name, head;  // the hidden request follows it on the same connection
  } cases[] = {
      {"version not spoken", "GET /api/health HTTP/9.9\r\n"},
      {"no version", "GET /api/health\r\n"},
      {"junk line", "hello there\r\n"},
      {"NUL in the target", std::string("GET /api/he\0alth HTTP/1.1\r\n", 28)},
      {"two blanks", "GET  /api/health HTTP/1.1\r\n"},
      {"control character in the target", "GET /api/he\x01lth HTTP/1.1\r\n"},
      {"line end without CR", "GET /api/health HTTP/1.1\n"},
      // The transport reads these lines itself and refuses them.
      {"unknown method", "BREW /api/health HTTP/1.1\r\n"},
      {"second question mark", "GET /api/health?a?b HTTP/1.1\r\n"},
      // A header line the transport would pass over or misread, so the head it sees ends early
      // or loses its length.
      {"header line end without CR", "GET /api/health HTTP/1.1\r\n" + host + "X-A: b\n\r\n"},
      {"blank before the colon",
       "POST /api/apps/x/kv/a HTTP/1.1\r\n" + host + "Content-Length : 200\r\n\r\n"},
      {"folded header line", "GET /api/health HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n"},
      {"header line without colon", "GET /api/health HTTP/1.1\r\n" + host + "X-A b\r\n\r\n"},
      {"bad range", "GET /api/health HTTP/1.1\r\n" + host + "Range: bytes=x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fd conn{ConnectLoopback(svc->port())};
    ASSERT_TRUE(SendAll(conn.fd, c.head + put("smuggled")));
    auto reply = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_TRUE(reply->framed) << reply->head;
    EXPECT_EQ(reply->status, c.name == "bad range" ? 416 : 400) << reply->head;
    EXPECT_EQ(ParseJSON(reply->body).value_or(Json())["error"], "请求格式错误") << reply->body;
    EXPECT_NE(reply->head.find("Connection: close"), std::string::npos) << reply->head;
    auto rest = testkit::ReadToEnd(conn.fd, testkit::Patience());
    ASSERT_TRUE(rest) << "the connection stayed open";
    EXPECT_EQ(*rest, "");
    EXPECT_FALSE(stored("smuggled"));
  }
  // Well-formed, the same two requests are both served on one connection, blank lines before a
  // request line passed over.
  Fd conn{ConnectLoopback(svc->port())};
  ASSERT_TRUE(
      SendAll(conn.fd, "GET /api/health HTTP/1.1\r\n" + host + "\r\n\r\n\r\n" + put("kept")));
  for (int i = 0; i < 2; ++i) {
    auto reply = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
  EXPECT_TRUE(stored("kept"));
}

}  // namespace
}  // namespace loomhall::api
