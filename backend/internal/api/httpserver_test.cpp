#include "api/httpserver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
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
    mux.handle("HEAD", "/api/health", [](Response& w, Request&) {
      writeJSON(w, 200, Json{{"ok", true}});
    });
    mux.handle("DELETE", "/api/quiet", [](Response& w, Request&) { w.write(204, "", ""); });
    // Runs until the request is stopped, then says it was.
    mux.handle("POST", "/api/wait", [this](Response& w, Request& r) {
      {
        std::lock_guard lock(mu);
        waiting = true;
      }
      cv.notify_all();
      std::mutex m;
      std::condition_variable_any stopped;
      std::unique_lock lock(m);
      stopped.wait_for(lock, r.ctx.stopToken(), 120s, [] { return false; });
      writeJSON(w, 200, Json{{"stopped", r.ctx.stopToken().stop_requested()}});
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
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;  // guarded by mu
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

// One framed reply with `status` (and the JSON `error`, when given) saying the connection
// closes, then its end: never what was left of the request parsed as another.
void ExpectOneReplyThenTheEnd(int fd, int status, const std::string& error) {
  auto reply = ReadReply(fd, testkit::Patience());
  ASSERT_TRUE(reply) << "no reply";
  EXPECT_TRUE(reply->framed) << reply->head;
  EXPECT_EQ(reply->status, status) << reply->body;
  if (!error.empty()) {
    EXPECT_EQ(ParseJSON(reply->body).value_or(Json())["error"], error) << reply->body;
  }
  EXPECT_NE(reply->head.find("Connection: close"), std::string::npos) << reply->head;
  auto rest = testkit::ReadToEnd(fd, testkit::Patience());
  ASSERT_TRUE(rest) << "the connection stayed open";
  EXPECT_EQ(*rest, "");
}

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
    ExpectOneReplyThenTheEnd(conn.fd, c.status, c.error);
  }
}

TEST_F(Transport, ABodyOfAMethodWithoutOneIsReadAwayAndTheConnectionStaysInStep) {
  // Each body is itself a request: left on the connection it would be answered next.
  const std::string inner = "DELETE /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n";
  std::ostringstream hex;
  hex << std::hex << inner.size();
  const std::string chunked =
      "Transfer-Encoding: chunked\r\n\r\n" + hex.str() + "\r\n" + inner + "\r\n0\r\n\r\n";
  struct Case {
    std::string request;
    int status;
    bool head;
  } cases[] = {
      {"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + inner, 200, false},
      {"HEAD /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + inner, 200, true},
      {"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked, 200, false},
      {"DELETE /api/quiet HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked, 204, false},
      {"OPTIONS /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + inner, 404, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n\r\n")));
    Fd conn{ConnectLoopback(port)};
    ASSERT_TRUE(SendAll(conn.fd, c.request));
    auto reply = ReadReply(conn.fd, testkit::Patience(), c.head);
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->head.find("Connection: close"), std::string::npos) << reply->head;
    if (c.head) {
      EXPECT_NE(reply->head.find("Content-Length: 12"), std::string::npos) << reply->head;
    }
    ASSERT_TRUE(SendAll(conn.fd, kHealthOnSameConnection));
    auto next = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "{\"ok\":true}\n");
  }
}

TEST_F(Transport, ABodyWhoseEndCannotBeFoundIs400AndEndsTheConnection) {
  const std::string to = "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string unread = "POST /api/quiet HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string unreadable = std::string(kMsgBodyUnreadable);
  struct Case {
    std::string name, request;
    bool halfClose;  // the client then ends its side
    int status;
    std::string error;  // "" when the reply is no JSON error
  } cases[] = {
      // The framing itself is wrong: nothing is read, whatever the route.
      {"negative length", to + "Content-Length: -1\r\n\r\n{}", false, 400, unreadable},
      {"length not a number", unread + "Content-Length: 1e3\r\n\r\n{}", false, 400, unreadable},
      {"two lengths", to + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", false, 400,
       unreadable},
      {"other coding", unread + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       false, 400, unreadable},
      // A body that breaks while it is read.
      {"bad chunk size", to + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", false, 400,
       std::string(kMsgBadJSONPrefix) + unreadable},
      {"ends before its length", to + "Content-Length: 100\r\n\r\n{\"a\":", true, 400,
       std::string(kMsgBadJSONPrefix) + unreadable},
      // Unread by its route, which answers; the connection still cannot go on.
      {"unread bad chunk", unread + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, 204, ""},
      {"unread short body", unread + "Content-Length: 100\r\n\r\nabc", true, 204, ""},
      // Chunked beside a length is read as chunked, then the connection ends.
      {"length beside chunked",
       to + "Content-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", false,
       200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fd conn{ConnectLoopback(port)};
    ASSERT_TRUE(SendAll(conn.fd, c.request));
    if (c.halfClose) ::shutdown(conn.fd, SHUT_WR);
    ExpectOneReplyThenTheEnd(conn.fd, c.status, c.error);
  }
}

// A head over its limits is refused as soon as the limit is passed, not once the client has
// finished sending it (it may never end), and the connection ends after the refusal.
TEST_F(Transport, AHeadOverItsLimitsIsRefusedAtOnceWithAJSONError) {
  const std::string get = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string manyHeaders = get;
  for (int i = 0; i < 80; ++i)
    manyHeaders += "X-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
  struct Case {
    std::string name, request;
    int status;
    std::string error;
  } cases[] = {
      // No line end ever comes: only the limit can end the wait.
      {"request line going on", "GET /" + std::string(16 << 10, 'a'), 414, "请求行过长"},
      {"request line going on for 10 MB", "GET /" + std::string(10 << 20, 'a'), 414, "请求行过长"},
      {"request line one byte over", "GET /" + std::string(8192 - 15, 'a') + " HTTP/1.1\r\n\r\n",
       414, "请求行过长"},
      {"header line going on", get + "X-Long: " + std::string(16 << 10, 'h'), 431, "请求头过大"},
      {"header block over 64 KiB", manyHeaders + "\r\n", 431, "请求头过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fd conn{ConnectLoopback(port)};
    // The client may still be sending when the refusal comes and the connection ends.
    auto sent = std::async(std::launch::async, [&] { (void)SendAll(conn.fd, c.request); });
    ExpectOneReplyThenTheEnd(conn.fd, c.status, c.error);
    ::shutdown(conn.fd, SHUT_RDWR);
    sent.wait();
  }
  // At the limits a request is served, and the connection goes on.
  Fd conn{ConnectLoopback(port)};
  std::string atLimit = "GET /api/health?" + std::string(8192 - 27, 'a') + " HTTP/1.1\r\n";
  ASSERT_EQ(atLimit.size(), 8192u);
  ASSERT_TRUE(SendAll(conn.fd, atLimit + "X-Long: " + std::string(8192 - 10, 'h') + "\r\n\r\n"));
  auto reply = ReadReply(conn.fd, testkit::Patience());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->head;
  ASSERT_TRUE(SendAll(conn.fd, kHealthOnSameConnection));
  auto next = ReadReply(conn.fd, testkit::Patience());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(Transport, AFormSentToARouteThatReadsBytesIsReadAsBytes) {
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nhello\r\n"
      "--b--\r\n";
  for (const std::string path : {"/api/echo", "/api/quiet"}) {
    SCOPED_TRACE(path);
    Fd conn{ConnectLoopback(port)};
    ASSERT_TRUE(SendAll(conn.fd, "POST " + path +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: multipart/form-data; boundary=b\r\n"
                                     "Content-Length: " +
                                     std::to_string(form.size()) + "\r\n\r\n" + form));
    auto reply = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_TRUE(reply->framed) << reply->head;
    EXPECT_LT(reply->status, 500) << reply->head;
    if (path == "/api/echo") {
      EXPECT_EQ(reply->status, 400);
      EXPECT_TRUE(ParseJSON(reply->body)
                      .value_or(Json())["error"]
                      .get<std::string>()
                      .starts_with(kMsgBadJSONPrefix))
          << reply->body;
    }
    ASSERT_TRUE(SendAll(conn.fd, kHealthOnSameConnection));
    auto next = ReadReply(conn.fd, testkit::Patience());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

TEST_F(Transport, AShutdownStopsTheRequestsInFlightAndTheirRepliesGoOut) {
  Fd conn{ConnectLoopback(port)};
  ASSERT_TRUE(SendAll(conn.fd, "POST /api/wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testkit::Patience(), [&] { return waiting; }));
  }
  auto reply =
      std::async(std::launch::async, [&] { return ReadReply(conn.fd, testkit::Patience()); });
  // A grace far longer than any stopped request needs: only a request left running uses it up.
  EXPECT_TRUE(server->shutdown(60s));
  auto r = reply.get();
  ASSERT_TRUE(r) << "no reply";
  EXPECT_EQ(r->body, "{\"stopped\":true}\n");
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
