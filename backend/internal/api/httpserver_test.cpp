#include "api/httpserver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "api/helpers.h"
#include "testkit/raw_http.h"

namespace loomhall::api {
namespace {

using namespace std::chrono_literals;
using testkit::ConnectLoopback;
using testkit::ReadReply;
using testkit::SendAll;

// The transport over loopback with routes that show what happened to each request's body.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    mux.handle("GET", "/api/health", [](Response& w, Request&) {
      writeJSON(w, 200, Json{{"ok", true}});
    });
    // Answers without looking at the body, as sign-out does.
    mux.handle("POST", "/api/quiet", [this](Response& w, Request&) {
      ++ran;
      w.write(204, "", "");
    });
    mux.handle("POST", "/api/echo", [](Response& w, Request& r) {
      Json body;
      if (!decodeJSON(w, r, body)) return;
      writeJSON(w, 200, body);
    });
    // Refuses from the declared length alone, as the upload does.
    mux.handle("POST", "/api/refuse", [](Response& w, Request&) {
      writeError(w, 400, "需要 multipart/form-data 格式: 太大");
    });
    // Reads a little and stops.
    mux.handle("PUT", "/api/limited", [](Response& w, Request& r) {
      if (auto b = r.readBody(16); !b) writeError(w, 413, "请求体过大");
    });
    server = std::make_unique<HttpServer>(mux);
    auto bound = server->listen("127.0.0.1:0");
    ASSERT_TRUE(bound) << bound.error().message;
    port = std::stoi(bound->substr(bound->rfind(':') + 1));
    serving = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    if (server) server->shutdown(2s);
    if (serving.joinable()) serving.join();
  }

  Mux mux;
  std::atomic<int> ran{0};
  std::unique_ptr<HttpServer> server;
  std::thread serving;
  int port = 0;
};

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

const std::string kHealthOnSameConnection = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST_F(Transport, ARequestWithoutLengthHasAnEmptyBodyAndGetsItsHandlersStatus) {
  struct Case {
    std::string request;
    int status;
    std::string body;  // expected start of the reply body
  } cases[] = {
      {"POST /api/quiet HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 204, ""},
      {"POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
       R"({"error":"请求体不是合法的 JSON: )"},
      {"POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
      {"POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n",
       200, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Fd conn{ConnectLoopback(port)};
    ASSERT_GE(conn.fd, 0);
    ASSERT_TRUE(SendAll(conn.fd, c.request));
    auto reply = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->status, c.status) << reply->body;
    EXPECT_TRUE(reply->body.starts_with(c.body)) << reply->body;
    // The connection stays in step for the next request.
    ASSERT_TRUE(SendAll(conn.fd, kHealthOnSameConnection));
    auto next = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
  EXPECT_EQ(ran, 1);
}

TEST_F(Transport, AnUnreadBodyIsDrainedOrTheConnectionClosesAfterTheReply) {
  // A small unread body is read away and the connection goes on.
  {
    Fd conn{ConnectLoopback(port)};
    ASSERT_TRUE(SendAll(
        conn.fd,
        "POST /api/quiet HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n0123456789"));
    auto reply = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204);
    ASSERT_TRUE(SendAll(conn.fd, kHealthOnSameConnection));
    auto next = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
  // Bodies left unread that are not worth reading: one reply with the handler's status, then
  // the end of the connection, never the body parsed as a request.
  const std::string junk(64 << 10, 'x');
  struct Case {
    std::string request;
    int status;
    std::string error;
  } cases[] = {
      {"POST /api/refuse HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 600000000\r\n\r\n" + junk,
       400, "需要 multipart/form-data 格式: 太大"},
      {"PUT /api/limited HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(junk.size()) + "\r\n\r\n" + junk,
       413, "请求体过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Fd conn{ConnectLoopback(port)};
    ASSERT_TRUE(SendAll(conn.fd, c.request));
    auto reply = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(ParseJSON(reply->body).value_or(Json())["error"], c.error) << reply->body;
    EXPECT_NE(reply->head.find("Connection: close"), std::string::npos) << reply->head;
    auto rest = testkit::ReadToEnd(conn.fd, testkit::Patience());
    ASSERT_TRUE(rest) << "the connection stayed open";
    EXPECT_EQ(*rest, "");
  }
}

TEST_F(Transport, HealthAnswersWhileBadConnectionsAreHeld) {
  if (!testkit::RaiseOpenFileLimit(8192)) GTEST_SKIP() << "too few open files allowed";
  auto load = testkit::HeldLoad::Start(port, {});
  ASSERT_EQ(load->opened(), 1900u);
  EXPECT_EQ(load->answered(), 1000);
  std::this_thread::sleep_for(500ms);
  // Well above what it takes; the service itself is measured in bench/.
  EXPECT_EQ(testkit::TimedGet(port, "/api/health", testkit::Patience()), 200);
  EXPECT_EQ(testkit::TimedGet(port, "/api/health", testkit::Patience()), 200);
}

}  // namespace
}  // namespace loomhall::api
