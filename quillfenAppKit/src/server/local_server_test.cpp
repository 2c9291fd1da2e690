// The server over real sockets on loopback: the order of its checks, its routes and statuses,
// the body cap (declared, chunked), the Host rule, keep-alive and the connection limits.
#include "server/local_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "rpc/fake_host_test.h"
#include "testkit/raw_http.h"

namespace quillfen::kit {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSecret(64, 'c');
// Each header constant carries its own line ending, so they can simply be joined and passed to
// Post or Request.
const std::string kAuth = "Authorization: Bearer " + kSecret + "\r\n";
const std::string kAccount = "X-Quillfen-Account: 10086\r\n";
constexpr std::size_t kMiB = 1u << 20;

// Gives each test a running server with a fake host behind it, and keeps track of client sockets
// so they are closed at the end. Tests that need other limits stop this server and call Start
// again, which also replaces the host.
class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerLimits limits = {}) {
    host = std::make_shared<testing::FakeHost>();
    host->account = "10086";
    host->tools = json::parse(R"([{"name":"echo"}])");
    // Returns the arguments inside "echoed", so a reply shows what came through the whole path.
    host->onCall = [](const std::string&, const json& args) -> HostCallResult {
      return json{{"echoed", args}};
    };
    auto started = StartLocalServer(host, kSecret, limits);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  void SetUp() override { Start(); }

  int Connect() {
    int fd = testkit::ConnectLoopback(server->port());
    EXPECT_GE(fd, 0);
    // Locked because the parallel test connects from many threads at once.
    std::lock_guard lock(fdsMu);
    fds.push_back(fd);
    return fd;
  }
  // One request on a fresh connection; the reply, or status 0 when none came.
  testkit::RawReply Send(const std::string& request) {
    int fd = Connect();
    EXPECT_TRUE(testkit::SendAll(fd, request));
    auto reply = testkit::ReadReply(fd, testkit::Patience());
    return reply ? *reply : testkit::RawReply{};
  }
  // Client sockets are closed before the server stops. The null check covers a test whose server
  // failed to start.
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    if (server) server->Stop();
  }

  std::shared_ptr<testing::FakeHost> host;
  std::unique_ptr<LocalServer> server;
  std::mutex fdsMu;
  std::vector<int> fds;  // guarded by fdsMu
};

// Always sends a valid Host and a Content-Length that matches the body. Extra headers must each
// end in CRLF, or they would run into the length line.
std::string Post(const std::string& target, const std::string& headers, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Adds neither Host nor length, so the caller must supply the Host the server insists on.
std::string Request(const std::string& method, const std::string& target,
                    const std::string& headers) {
  return method + " " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// A JSON-RPC message padded with spaces to exactly n bytes.
std::string RpcOfSize(std::size_t n) {
  // The message is 46 bytes long, so n must be at least that; a smaller n would wrap the unsigned
  // subtraction. For 1 MiB it adds 1048530 spaces, which JSON allows after a value.
  std::string msg = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  return msg + std::string(n - msg.size(), ' ');
}

// Many cases break one rule of an otherwise good request, so the status tells which check refused
// it. GET /sign-in carries the account header and gets 405, because only POST takes the sign-in
// branch and the rest falls through to the method check. An oversized body is 413 on /mcp but 400
// on /sign-in.
TEST_F(ServerTest, ChecksRoutesAndStatuses) {
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string signIn = R"({"token":"tok","account":"10086"})";
  const std::string both = kAuth + kAccount;
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"tools/list", Post("/mcp", both, list), 200},
      {"a notification", Post("/mcp", both, R"({"jsonrpc":"2.0","method":"x"})"), 202},
      {"a batch", Post("/mcp", both, "[" + list + "]"), 202},
      {"not JSON", Post("/mcp", both, "{"), 400},
      {"an empty body", Post("/mcp", both, ""), 400},
      {"an origin of any value", Post("/mcp", both + "Origin: app://localhost\r\n", list), 403},
      {"an origin on sign-in", Post("/sign-in", kAuth + "Origin: null\r\n", signIn), 403},
      {"no authorization", Post("/mcp", kAccount, list), 401},
      {"scheme in lower case",
       Post("/mcp", "Authorization: bearer " + kSecret + "\r\n" + kAccount, list), 401},
      {"two spaces", Post("/mcp", "Authorization: Bearer  " + kSecret + "\r\n" + kAccount, list),
       401},
      {"a secret cut short",
       Post("/mcp", "Authorization: Bearer " + kSecret.substr(1) + "\r\n" + kAccount, list), 401},
      {"the first of two authorizations counts",
       Post("/mcp", both + "Authorization: Bearer wrong\r\n", list), 200},
      {"a wrong first authorization", Post("/mcp", "Authorization: Bearer wrong\r\n" + both, list),
       401},
      {"no account header", Post("/mcp", kAuth, list), 403},
      {"another account", Post("/mcp", kAuth + "X-Quillfen-Account: 10087\r\n", list), 403},
      {"an account that only begins alike",
       Post("/mcp", kAuth + "X-Quillfen-Account: 100861\r\n", list), 403},
      {"GET /mcp", Request("GET", "/mcp", "Host: 127.0.0.1\r\n" + both), 405},
      {"GET /sign-in is not a route miss", Request("GET", "/sign-in", "Host: 127.0.0.1\r\n" + both),
       405},
      {"DELETE /mcp", Post("/mcp", both, "").replace(0, 4, "DELETE"), 405},
      {"a query string", Post("/mcp?x=1", both, list), 404},
      {"a trailing slash", Post("/mcp/", both, list), 404},
      {"an escaped target", Post("/%6dcp", both, list), 404},
      {"another target", Post("/tools", both, list), 404},
      {"focus with a body", Post("/focus", both, "ignored"), 204},
      {"sign-in", Post("/sign-in", kAuth, signIn), 200},
      {"sign-in with an empty token", Post("/sign-in", kAuth, R"({"token":"","account":"1"})"),
       400},
      {"sign-in with a number account", Post("/sign-in", kAuth, R"({"token":"t","account":1})"),
       400},
      {"sign-in without a token", Post("/sign-in", kAuth, R"({"account":"1"})"), 400},
      {"sign-in not JSON", Post("/sign-in", kAuth, "token=t"), 400},
      {"sign-in a list", Post("/sign-in", kAuth, "[]"), 400},
      {"sign-in without the secret", Post("/sign-in", "", signIn), 401},
      {"a body of exactly the limit", Post("/mcp", both, RpcOfSize(kMiB)), 200},
      {"a body one byte over", Post("/mcp", both, RpcOfSize(kMiB + 1)), 413},
      {"the same on sign-in", Post("/sign-in", kAuth, RpcOfSize(kMiB + 1)), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = Send(c.request);
    // The head is printed on failure; a status of 0 with an empty head means no reply came at all.
    EXPECT_EQ(reply.status, c.status) << reply.head;
    // Refusals, 202 and 204 alike must carry no body, so nothing but the status explains them.
    if (reply.status != 200) {
      EXPECT_EQ(reply.body, "");
    }
  }
}

TEST_F(ServerTest, AnswersAreCompactJson) {
  auto reply = Send(Post(
      "/mcp", kAuth + kAccount,
      R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"echo","arguments":{"b":1,"a":2}}})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos) << reply.head;
  // The arguments were sent as b then a and return sorted, and the text id "x" keeps its type.
  EXPECT_EQ(reply.body, R"({"id":"x","jsonrpc":"2.0","result":{"echoed":{"a":2,"b":1}}})");

  // Even to a client that accepts compressed answers.
  reply = Send(Post("/mcp", kAuth + kAccount + "Accept-Encoding: gzip, br\r\n",
                    R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"));
  EXPECT_EQ(reply.head.find("Content-Encoding"), std::string::npos) << reply.head;
  EXPECT_EQ(json::parse(reply.body)["result"]["protocolVersion"], "2025-06-18");
}

TEST_F(ServerTest, SignInReachesTheHostAndItsFailuresMapToStatuses) {
  host->signInAnswer = json{{"status", "pending"}};
  // The member "extra" must be ignored: the host is handed only the token and the account, as the
  // recorded call shows.
  auto reply = Send(Post("/sign-in", kAuth, R"({"token":"tok-1","account":"42","extra":true})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"status":"pending"})");
  ASSERT_EQ(host->signIns.size(), 1u);
  EXPECT_EQ(host->signIns[0], json({{"token", "tok-1"}, {"account", "42"}}));

  // The flag in the error is timedOut: true becomes 504, and false becomes 503.
  host->signInAnswer = std::unexpected(HostCallError{true});
  EXPECT_EQ(Send(Post("/sign-in", kAuth, R"({"token":"t","account":"1"})")).status, 504);
  host->signInAnswer = std::unexpected(HostCallError{false});
  EXPECT_EQ(Send(Post("/sign-in", kAuth, R"({"token":"t","account":"1"})")).status, 503);
}

TEST_F(ServerTest, NobodySignedInClosesEveryRouteButSignIn) {
  // The first request below sends an empty account header, which equals the empty account and must
  // still be refused. The GET gets 403 and not 405, because the account is checked before the
  // method.
  host->account = "";
  for (const auto& request :
       {Post("/mcp", kAuth + "X-Quillfen-Account: \r\n", "{}"), Post("/focus", kAuth, ""),
        Request("GET", "/mcp", "Host: 127.0.0.1\r\n" + kAuth + kAccount)})
    EXPECT_EQ(Send(request).status, 403) << request;
  // The statuses alone wouldn't show whether the focus request had its effect before being
  // refused.
  EXPECT_EQ(host->focused, 0);
  EXPECT_EQ(Send(Post("/sign-in", kAuth, R"({"token":"t","account":"1"})")).status, 200);
}

// Names that merely start with a loopback name must fail, as must a port that isn't digits and
// text straight after the bracket. The port numbers used here are arbitrary, since the server
// doesn't compare them with its own.
TEST_F(ServerTest, OnlyLoopbackHostNamesAreServed) {
  struct Case {
    std::string host;  // "" sends no Host header
    int status;
  } cases[] = {
      {"127.0.0.1", 200},
      {"127.0.0.1:4567", 200},
      {"localhost", 200},
      {"LocalHost:80", 200},
      {"[::1]", 200},
      {"[::1]:9", 200},
      {"", 403},
      {"evil.example", 403},
      {"localhost.evil.example", 403},
      {"127.0.0.2", 403},
      {"127.0.0.1.nip.io", 403},
      {"localhost:x", 403},
      {"[::1]x", 403},
      {"0.0.0.0", 403},
  };
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  for (const auto& c : cases) {
    std::string headers = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    // Built by hand because Post always adds a Host header of its own.
    std::string request = "POST /mcp HTTP/1.1\r\n" + headers + kAuth + kAccount +
                          "Content-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list;
    EXPECT_EQ(Send(request).status, c.status) << c.host;
  }
}

// Three requests go one after another over one socket, then two more in a single write. The second
// of that pair may already be in the server's read buffer when the first is answered, so it must
// be served from there without waiting for new bytes.
TEST_F(ServerTest, KeepAliveServesRequestsInTurn) {
  int fd = Connect();
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(testkit::SendAll(fd, Post("/mcp", kAuth + kAccount, list)));
    auto reply = testkit::ReadReply(fd, testkit::Patience());
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
  }
  // Sent back to back in one write: each is answered, in order.
  ASSERT_TRUE(testkit::SendAll(
      fd, Post("/focus", kAuth + kAccount, "x") + Post("/mcp", kAuth + kAccount, list)));
  // The focus body "x" has to be read away even though it is ignored, or the next request would
  // start with it.
  auto focus = testkit::ReadReply(fd, testkit::Patience());
  auto mcp = testkit::ReadReply(fd, testkit::Patience());
  ASSERT_TRUE(focus && mcp);
  EXPECT_EQ(focus->status, 204);
  EXPECT_EQ(mcp->status, 200);
  EXPECT_EQ(host->focused, 1);
}

TEST_F(ServerTest, AnEarlyAnswerWithABodyUnreadEndsTheConnection) {
  // The body holds what would parse as a request of its own if it stayed on the connection.
  const std::string smuggled = Post("/focus", kAuth + kAccount, "");
  // These are refused at three different points: no authorization, an Origin header, and a GET,
  // which has no body reader at all. In none of them is the body read before the answer.
  for (const auto& request :
       {Post("/mcp", "", smuggled), Post("/mcp", kAuth + "Origin: x\r\n", smuggled),
        Request("GET", "/mcp",
                "Host: 127.0.0.1\r\n" + kAuth + kAccount +
                    "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") +
            smuggled}) {
    int fd = Connect();
    ASSERT_TRUE(testkit::SendAll(fd, request));
    auto reply = testkit::ReadReply(fd, testkit::Patience());
    ASSERT_TRUE(reply);
    // 204 is what the inner focus request would get, so seeing it would mean the body had been
    // taken for a request.
    EXPECT_NE(reply->status, 204);
    EXPECT_NE(reply->head.find("Connection: close"), std::string::npos) << reply->head;
    // Nothing may follow the one reply: the server drains the leftover bytes without interpreting
    // them, then closes.
    EXPECT_EQ(testkit::ReadToEnd(fd, testkit::Patience()), "");
  }
  EXPECT_EQ(host->focused, 0);
}

// Each route treats the refused read in its own way: /mcp reports 413, /sign-in gives a general
// 400, and /focus ignores the result and still answers 204. The body stays unread in all three, so
// each reply must also end the connection.
TEST_F(ServerTest, ADeclaredLengthOverTheCapIsAnsweredWithoutTheBody) {
  // Only the head is sent: the answer must not wait for the 2 MiB it announces.
  struct Case {
    const char* target;
    std::string headers;
    int status;
  } cases[] = {
      {"/mcp", kAuth + kAccount, 413},
      {"/sign-in", kAuth, 400},
      {"/focus", kAuth + kAccount, 204},
  };
  for (const auto& c : cases) {
    int fd = Connect();
    // Announces 2097152 bytes against a cap of 1048576, which the server can refuse from the head
    // alone.
    ASSERT_TRUE(testkit::SendAll(
        fd, std::string("POST ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                "Content-Length: " + std::to_string(2 * kMiB) + "\r\n\r\n"));
    auto reply = testkit::ReadReply(fd, testkit::Patience());
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status, c.status) << c.target;
    EXPECT_NE(reply->head.find("Connection: close"), std::string::npos) << reply->head;
  }
}

// Splits the body into chunks of at most piece bytes, each led by its size in hex: 65536 is
// written as "10000". The zero-size chunk ends the body. piece must be above 0, or the loop
// wouldn't advance.
std::string Chunked(const std::string& target, const std::string& headers, const std::string& body,
                    std::size_t piece) {
  std::string out = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                    "Transfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(ServerTest, ChunkedBodiesPassTheSameCap) {
  // Exactly 1 MiB in 16 chunks. No length is declared, so the cap can only be applied while
  // reading.
  auto reply = Send(Chunked("/mcp", kAuth + kAccount, RpcOfSize(kMiB), 65536));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["result"]["tools"][0]["name"], "echo");

  int fd = Connect();
  // Sent from another thread: the server stops reading at the cap, so a blocking send of the
  // rest would never finish.
  std::thread sender([fd, request = Chunked("/mcp", kAuth + kAccount, RpcOfSize(kMiB + 1), 65536)] {
    (void)testkit::SendAll(fd, request);
  });
  auto over = testkit::ReadReply(fd, testkit::Patience());
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_NE(over->head.find("Connection: close"), std::string::npos);
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown just before makes a send that is still blocked fail, so this join can return.
  sender.join();

  // The same overrun of one byte, arriving as a 17th chunk, maps to 400 on sign-in.
  EXPECT_EQ(Send(Chunked("/sign-in", kAuth, RpcOfSize(kMiB + 1), 65536)).status, 400);
}

TEST_F(ServerTest, ASilentConnectionIsDropped) {
  server->Stop();
  // Shortened from the default 5 seconds so the test doesn't have to sit through it.
  Start({.idle = 200ms});
  int fd = Connect();
  // A connection that never sent anything is closed without a reply, so the client reads an empty
  // stream.
  EXPECT_EQ(testkit::ReadToEnd(fd, testkit::Patience()), "");
  // Also one that stops halfway through its head.
  fd = Connect();
  ASSERT_TRUE(testkit::SendAll(fd, "POST /mcp HTTP/1.1\r\nHost: 127"));
  auto rest = testkit::ReadToEnd(fd, testkit::Patience());
  ASSERT_TRUE(rest);
  // The server may or may not send an error before closing, so the check is only that the half
  // request wasn't answered with success.
  EXPECT_EQ(rest->find("200"), std::string::npos);
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitWaitForOneToEnd) {
  server->Stop();
  // The long idle time matters: with a short one, a place could come free because a connection
  // timed out, and the third would be served for the wrong reason.
  Start({.maxConnections = 2, .idle = 60s});
  const std::string list =
      Post("/mcp", kAuth + kAccount, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  int first = Connect(), second = Connect();
  // Reading both replies proves that each connection has its thread and holds a place. They then
  // stay open with keep-alive, so the limit of 2 is used up before the third arrives.
  for (int fd : {first, second}) {
    ASSERT_TRUE(testkit::SendAll(fd, list));
    ASSERT_TRUE(testkit::ReadReply(fd, testkit::Patience()));
  }
  // Connecting and sending succeed although no thread serves this socket yet; the request waits in
  // the kernel's buffers.
  int third = Connect();
  ASSERT_TRUE(testkit::SendAll(third, list));
  EXPECT_FALSE(testkit::ReadReply(third, 300ms)) << "served beyond the limit";
  ::shutdown(first, SHUT_RDWR);
  // Closing the first connection lets its thread end, which wakes the enqueue holding the third.
  // The request sent earlier is answered without being sent again.
  auto reply = testkit::ReadReply(third, testkit::Patience());
  ASSERT_TRUE(reply) << "not served after a place came free";
  EXPECT_EQ(reply->status, 200);
}

// 30 calls stay below the default limit of 64 connections, so each can have its own thread at the
// same time.
TEST_F(ServerTest, ParallelCallsAreServedAtTheSameTime) {
  // Every call waits until all of them have arrived: served one at a time, none would end.
  constexpr int kCalls = 30;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  host->onCall = [&](const std::string&, const json& args) -> HostCallResult {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The limit of 20 seconds makes a server that works one call at a time fail the test instead
    // of hanging it.
    if (!cv.wait_for(lock, 20s, [&] { return arrived == kCalls; }))
      return std::unexpected(HostCallError{true});
    return json{{"n", args["n"]}};
  };
  std::vector<std::thread> clients;
  // Sized before the threads start, so each one writes only its own element and needs no lock.
  std::vector<json> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // i is captured by value, since the loop changes it while earlier threads are still running.
    clients.emplace_back([&, i] {
      json msg = {{"jsonrpc", "2.0"},
                  {"id", i},
                  {"method", "tools/call"},
                  {"params", {{"name", "echo"}, {"arguments", {{"n", i}}}}}};
      auto reply = Send(Post("/mcp", kAuth + kAccount, msg.dump()));
      // A failed call leaves its answer null, which the id check below then reports.
      if (reply.status == 200) answers[i] = json::parse(reply.body);
    });
  }
  // The answers may be read only after every writer has finished.
  for (auto& t : clients) t.join();
  for (int i = 0; i < kCalls; ++i) {
    // Each id must come back with its own n, which shows that replies aren't mixed up between
    // connections.
    EXPECT_EQ(answers[i]["id"], i);
    EXPECT_EQ(answers[i]["result"]["n"], i);
  }
}

}  // namespace
}  // namespace quillfen::kit
