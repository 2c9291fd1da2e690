/*
 * Drives the client over real loopback connections and checks both what reaches the server and
 * what comes back. The fixture starts a fresh server for each test, with routes that echo, delay,
 * stall, redirect or count; a test fills a Request, calls Do and compares the Response or the
 * error code with what the handlers saw. Handlers run on the server's threads, so the fixture's
 * counter and flags are atomic. Waiting handlers must be released before the server is stopped.
 * The resend test uses a raw socket peer instead, since it needs a connection that dies after
 * carrying a request.
 */
#include "net/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "net/testserver_test.h"
#include "testkit/testkit.h"

namespace loomhall::net {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

// Echoes what arrived, so a test can see exactly what the client sent.
void echo(const httplib::Request& req, httplib::Response& res) {
  Json j;
  j["method"] = req.method;
  j["body"] = req.body;
  // The marker keeps an absent header apart from one sent with an empty value.
  j["content_type"] =
      req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "<none>";
  j["chunked"] = req.get_header_value("Transfer-Encoding") == "chunked";
  j["expect"] = req.has_header("Expect");
  j["accept"] = req.has_header("Accept");
  j["authorization"] = req.get_header_value("Authorization");
  j["x_one"] = req.get_header_value("X-One");
  res.set_content(DumpJSON(j), "application/json");
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv.srv;
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Delete("/echo", echo);
    s.Patch("/echo", echo);
    // Holds its reply for ms milliseconds, polling released so that the end of a test cuts the
    // wait short. It counts in hits on arrival, before the wait.
    s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      hits++;
      auto until = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(std::stoi(req.get_param_value("ms")));
      while (!released && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    // Redirects n times before it lands: /hop/2 goes to /hop/1, then /hop/0. The hops carry a body
    // of their own, so a client that kept it would not return exactly "landed".
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("landed", "text/plain");
        return;
      }
      res.set_content("redirect body that must not show", "text/plain");
      res.set_redirect("/hop/" + std::to_string(n - 1));
    });
    s.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("u"));
    });
    // Declares ten bytes and sends them only once released (or after ten seconds).
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // With a declared length the server sends the headers first and then asks this provider for
      // the body, so the client sees the headers while the provider still waits.
      res.set_content_provider(10, "text/plain", [this](size_t, size_t, httplib::DataSink& sink) {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!released && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(5ms);
        // Set before the first body byte is written, so a test that still reads false knows that
        // no body has gone out.
        stallSent = true;
        return sink.write("0123456789", 10);
      });
    });
    s.Get("/count", [this](const httplib::Request&, httplib::Response& res) {
      hits++;
      res.set_content("counted", "text/plain");
    });
    srv.start();
  }
  // Runs before the members are destroyed. Stopping the server joins its threads, which without
  // this would wait for /slow or /stall to run out, up to ten seconds for the latter.
  void TearDown() override { released = true; }

  std::string url(const std::string& path) const { return srv.base() + path; }

  LocalServer srv;
  // Requests that reached /count or /slow; a test sets it to 0 and reads it again to show that
  // nothing was sent.
  std::atomic<int> hits{0};
  std::atomic<bool> released{false};
  std::atomic<bool> stallSent{false};
  // Declared after srv and so destroyed first, which closes its pooled connections before the
  // server stops. Default options give it no time limit of its own.
  Client client;
};

// A failed call is recorded as a test failure and yields a null Json, so the caller's comparisons
// fail instead of reading a body that does not exist.
Json bodyJSON(const Result<Response>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  if (!r) return Json();
  return testkit::ParseBody(r->body);
}

TEST_F(NetTest, SendsMethodBodyAndOnlyTheCallersHeaders) {
  testkit::TempDir dir;
  auto file = dir / "body.bin";
  std::string fileBytes(300'000, 'f');
  ASSERT_TRUE(WriteFileAtomic(file, fileBytes));

  // One way to send a body per row; want is the body the server must receive. Only the reader of
  // unknown size (-1) is expected to arrive chunked.
  struct Case {
    std::string name, method;
    std::optional<std::string> body;
    bool fromFile = false;
    bool fromReader = false;
    int64_t readerSize = -1;
    std::string want;
    bool chunked = false;
  };
  const std::vector<Case> cases = {
      {"get", "GET", std::nullopt, false, false, -1, ""},
      {"post bytes", "POST", std::string("{\"a\":1}"), false, false, -1, "{\"a\":1}"},
      {"post empty", "POST", std::nullopt, false, false, -1, ""},
      {"put bytes", "PUT", std::string("put-body"), false, false, -1, "put-body"},
      {"patch bytes", "PATCH", std::string("p"), false, false, -1, "p"},
      {"delete", "DELETE", std::nullopt, false, false, -1, ""},
      {"post file", "POST", std::nullopt, true, false, -1, fileBytes},
      {"put file", "PUT", std::nullopt, true, false, -1, fileBytes},
      {"post reader unknown size", "POST", std::nullopt, false, true, -1, "abcdefghij", true},
      {"put reader known size", "PUT", std::nullopt, false, true, 10, "abcdefghij"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = c.method;
    req.url = url("/echo");
    req.headers = {{"X-One", "1"}};
    req.body = c.body;
    if (c.fromFile) req.bodyFile = file.string();
    // Lives outside the reader because the lambda holds it by reference for the whole of Do.
    size_t sent = 0;
    if (c.fromReader) {
      req.bodySize = c.readerSize;
      req.bodyReader = [&sent](char* buf, size_t len) -> Result<size_t> {
        static const std::string src = "abcdefghij";
        // At most 3 bytes a call, so with a large enough buffer the ten bytes go out as 3, 3, 3
        // and 1; after that n is 0, which marks the end.
        size_t n = std::min<size_t>({len, src.size() - sent, 3});
        std::copy_n(src.data() + sent, n, buf);
        sent += n;
        return n;
      };
    }
    auto r = client.Do(Ctx(), req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-type"), "application/json");
    Json j = bodyJSON(r);
    EXPECT_EQ(j["method"], c.method);
    // The size is compared as well because a mismatch in the 300,000-byte file body is easier to
    // read as two numbers.
    EXPECT_EQ(j["body"].get<std::string>().size(), c.want.size());
    EXPECT_EQ(j["body"], c.want);
    EXPECT_EQ(j["content_type"], "<none>") << "no content type the caller did not set";
    // libcurl adds Accept by itself, and Expect: 100-continue to larger uploads, so their absence
    // shows that the client suppresses both.
    EXPECT_EQ(j["expect"], false);
    EXPECT_EQ(j["accept"], false);
    EXPECT_EQ(j["x_one"], "1");
    EXPECT_EQ(j["chunked"], c.chunked);
  }
}

TEST_F(NetTest, StreamsTheResponseToACallbackOrAFile) {
  std::vector<std::string> events;
  std::string got;
  Request req;
  req.url = url("/bytes?n=200000");
  req.maxBody = 10;  // the cap is for memory only
  req.onHeaders = [&](int status, const Headers& h) {
    events.push_back("headers " + std::to_string(status) + " " + HeaderValue(h, "Content-Length"));
    return true;
  };
  req.onData = [&](std::string_view chunk) {
    // Logged for the first piece only, so events has two entries however many pieces the 200,000
    // bytes arrive in.
    if (got.empty()) events.push_back("data");
    got.append(chunk);
    return true;
  };
  auto r = client.Do(Ctx(), req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(got, std::string(200000, 'x'));
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(events, (std::vector<std::string>{"headers 200 200000", "data"}));

  testkit::TempDir dir;
  Request toFile;
  toFile.url = url("/bytes?n=70000");
  toFile.responseFile = (dir / "out.bin").string();
  // Far below the 70,000 bytes expected, to show that the cap does not apply to a body written to
  // a file.
  toFile.maxBody = 1;
  r = client.Do(Ctx(), toFile);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*ReadWholeFile(dir / "out.bin"), std::string(70000, 'x'));

  Request refuse;
  refuse.url = url("/bytes?n=10");
  // Refusing at the headers must fail the call even though the server answers 200.
  refuse.onHeaders = [](int, const Headers&) { return false; };
  EXPECT_FALSE(client.Do(Ctx(), refuse));
}

TEST_F(NetTest, TheReceiverHearsOfTheHeadersBeforeTheBody) {
  // The second path reaches /stall through a redirect. onHeaders must stay silent about the
  // redirect itself, so both paths expect the single call "200 10".
  for (const std::string path : {"/stall", "/to?u=%2Fstall"}) {
    SCOPED_TRACE(path);
    std::vector<std::string> calls;
    Request req;
    req.url = url(path);
    req.onHeaders = [&](int status, const Headers& h) {
      // If the client held the headers back until body bytes came, stallSent would be true here
      // and the suffix would break the comparison.
      calls.push_back(std::to_string(status) + " " + HeaderValue(h, "Content-Length") +
                      (stallSent ? " after the body" : ""));
      return false;
    };
    auto r = client.Do(Ctx(), req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Internal);
    EXPECT_EQ(calls, std::vector<std::string>{"200 10"});
  }
}

TEST_F(NetTest, ClientTimeLimitEndsTheExchange) {
  // The limit is a tenth of the 3000 ms that /slow waits, so the reply cannot come first.
  Client limited(Options{.timeout = 300ms});
  Request req;
  req.url = url("/slow?ms=3000&sig=SECRET-SIG");
  auto r = limited.Do(Ctx(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::DeadlineExceeded);
  // The URL must appear up to its path and no further; the query with sig is cut off.
  EXPECT_NE(r.error().message.find("GET \"" + url("/slow") + "\": timeout"), std::string::npos)
      << r.error().message;
  EXPECT_EQ(r.error().message.find("SECRET-SIG"), std::string::npos);
}

TEST_F(NetTest, ContextDeadlineAndCancellationEndTheExchange) {
  Request req;
  req.url = url("/slow?ms=3000");

  // This client has no limit of its own, so the deadline can come only from the context.
  auto r = client.Do(Ctx().withTimeout(300ms), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::DeadlineExceeded);
  EXPECT_NE(r.error().message.find("context deadline exceeded"), std::string::npos);

  std::stop_source stop;
  // Cancels from another thread while Do is blocked on /slow, which shows that a running exchange
  // is interrupted and not just checked at its start.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  r = client.Do(Ctx().withStop(stop.get_token()), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Canceled);
  EXPECT_NE(r.error().message.find("context canceled"), std::string::npos);

  // Already cancelled: nothing is sent.
  hits = 0;
  std::stop_source gone;
  gone.request_stop();
  Request count;
  count.url = url("/count");
  r = client.Do(Ctx().withStop(gone.get_token()), count);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Canceled);
  EXPECT_EQ(hits.load(), 0);
}

TEST_F(NetTest, FollowsAtMostTenRedirects) {
  Request req;
  // Ten redirects lead from /hop/10 to /hop/0. Starting at /hop/11 needs an eleventh, which must
  // fail the call instead of returning the redirect as a response.
  req.url = url("/hop/10");
  auto r = client.Do(Ctx(), req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "landed");

  req.url = url("/hop/11");
  r = client.Do(Ctx(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Unavailable);
}

TEST_F(NetTest, RefusesEveryProtocolButHTTPAndHTTPS) {
  // The other protocols point at our HTTP port: followed, gopher and dict would get a reply
  // and ftp would wait for a greeting until the limit; refused, each fails at once.
  Client limited(Options{.timeout = 2s});
  std::string port = std::to_string(srv.port());
  const std::vector<std::string> targets = {"file:///etc/passwd", "ftp://127.0.0.1:" + port + "/x",
                                            "gopher://127.0.0.1:" + port + "/x",
                                            "dict://127.0.0.1:" + port + "/x"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    Request direct;
    direct.url = target;
    auto r = limited.Do(Ctx(), direct);
    ASSERT_FALSE(r) << r->body;
    // A protocol that was tried and then hung would run into the 2 s limit and give
    // DeadlineExceeded, so this code also tells a refusal from a timeout.
    EXPECT_EQ(r.error().code, Code::Unavailable) << r.error().message;

    // Tested apart from the direct request because libcurl keeps separate settings for the
    // protocols of a first URL and those of a redirect.
    Request viaRedirect;
    viaRedirect.url = url("/to?u=" + QueryEscape(target));
    r = limited.Do(Ctx(), viaRedirect);
    ASSERT_FALSE(r) << r->body;
    EXPECT_EQ(r.error().code, Code::Unavailable) << r.error().message;
    // "root:" is how the password file normally begins; none of its content may show up in the
    // error.
    EXPECT_EQ(r.error().message.find("root:"), std::string::npos);
  }
}

TEST_F(NetTest, CapsTheBodyInMemory) {
  struct Case {
    size_t n, cap;
    OverCap mode;
    bool ok, truncated;
    size_t size;
  };
  // Pins the boundary: 1000 bytes under a cap of 1000 are not over it in either mode, while 1001
  // fail. Cut keeps the first 1000 of 300,000 and sets truncated.
  for (const auto& c : std::vector<Case>{{1000, 1000, OverCap::Fail, true, false, 1000},
                                         {1001, 1000, OverCap::Fail, false, false, 0},
                                         {300000, 1000, OverCap::Cut, true, true, 1000},
                                         {1000, 1000, OverCap::Cut, true, false, 1000}}) {
    SCOPED_TRACE(std::to_string(c.n) + " over cap " + std::to_string(c.cap));
    Request req;
    req.url = url("/bytes?n=" + std::to_string(c.n));
    req.maxBody = c.cap;
    req.overCap = c.mode;
    auto r = client.Do(Ctx(), req);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().code, Code::TooLarge);
      continue;
    }
    EXPECT_EQ(r->body.size(), c.size);
    EXPECT_EQ(r->truncated, c.truncated);
  }
}

TEST_F(NetTest, ErrorTextsNeverCarrySecrets) {
  // A port that nothing listens on: bind one and close it.
  LocalServer closed;
  closed.start();
  std::string base = closed.base();
  closed.stop();
  std::string withUser = base;
  withUser.insert(std::string("http://").size(), "user:PASSWORD@");

  Request req;
  req.method = "POST";
  req.url = withUser + "/upload?X-Signature=SIGNATURE#frag";
  req.headers = {{"Authorization", "Bearer BEARER-TOKEN"}};
  req.body = "x";
  auto r = client.Do(Ctx(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Unavailable);
  const std::string& m = r.error().message;
  // rfind from position 0 tests for a prefix: the message must open with the method and the bare
  // URL, without user, query or fragment.
  EXPECT_EQ(m.rfind("POST \"" + base + "/upload\": ", 0), 0u) << m;
  for (const char* secret : {"PASSWORD", "SIGNATURE", "BEARER-TOKEN", "frag"}) {
    EXPECT_EQ(m.find(secret), std::string::npos) << secret << " in " << m;
  }
}

TEST_F(NetTest, RefusesHeaderInjection) {
  // A line break in a value would start a second header line, and a space in a name or an empty
  // name is not valid in HTTP.
  for (const Headers& h :
       {Headers{{"X-A", "a\r\nInjected: 1"}}, Headers{{"Bad Name", "v"}}, Headers{{"", "v"}}}) {
    Request req;
    req.url = url("/count");
    req.headers = h;
    hits = 0;
    auto r = client.Do(Ctx(), req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Invalid);
    // The refusal has to come before anything is sent, not from the server's reply.
    EXPECT_EQ(hits.load(), 0);
  }
}

TEST_F(NetTest, AuthorizationStaysWithTheFirstHost) {
  // A second loopback address counts as a different host, so the redirect leaves the host that the
  // header was meant for.
  LocalServer other("127.0.0.2");
  // Starts as a value the final check rejects, so passing also proves that the handler ran.
  std::string seen = "unset";
  other.srv.Get("/land", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("Authorization");
    res.set_content("ok", "text/plain");
  });
  other.start();
  Client local;  // closed before `other`, so its pooled connection does not hold it up
  Request req;
  req.url = url("/to?u=" + QueryEscape(other.base() + "/land"));
  req.headers = {{"Authorization", "Bearer T"}};
  auto r = local.Do(Ctx(), req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(seen, "");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed again, not left behind with a value.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a bare pointer, so the name must outlive this object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(NetTest, LoopbackNeverGoesThroughAProxy) {
  LocalServer proxy;
  std::vector<std::string> proxied;
  std::mutex mu;
  // Answers every request before routing, so "from proxy" in a body, or an entry in proxied, shows
  // that a request came this way.
  proxy.srv.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    proxied.push_back(req.get_header_value("Host"));
    res.set_content("from proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  ScopedEnv http("http_proxy", proxy.base());
  // Overrides the surrounding environment, so that an exemption set there cannot be what keeps
  // loopback away from the proxy.
  ScopedEnv noProxy("NO_PROXY", "");
  ScopedEnv noProxyLower("no_proxy", "");
  Client viaProxy;

  for (const std::string& target :
       {url("/count"), "http://localhost:" + std::to_string(srv.port()) + "/count"}) {
    Request req;
    req.url = target;
    auto r = viaProxy.Do(Ctx(), req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "counted") << target;
  }
  // The proxy itself works: a name that is not loopback goes to it (and nowhere else).
  Request far;
  // Names under .invalid are reserved and never resolve, so a reply can only have come through the
  // proxy.
  far.url = "http://proxy-check.invalid/x";
  auto r = viaProxy.Do(Ctx(), far);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "from proxy");
  // The proxy's threads append to proxied under the same mutex.
  std::lock_guard lock(mu);
  EXPECT_EQ(proxied, (std::vector<std::string>{"proxy-check.invalid"}));
}

TEST(NetResend, ARequestIsNotSentAgainWhenAReusedConnectionDiesUnanswered) {
  testkit::TempDir dir;
  auto file = dir / "body.bin";
  ASSERT_TRUE(WriteFileAtomic(file, std::string(5000, 'f')));
  struct Case {
    std::string name, method;
    std::optional<std::string> body;
    bool fromFile = false;
    bool fromReader = false;
    bool sentAgain = false;  // safe to repeat: curl opens a fresh connection and is answered
  };
  const std::vector<Case> cases = {
      {"post bytes", "POST", std::string(R"({"prompt":"猫"})")},
      {"post without body", "POST", std::nullopt},
      {"put file", "PUT", std::nullopt, true},
      {"post chunked reader", "POST", std::nullopt, false, true},
      {"delete", "DELETE", std::nullopt},
      {"get", "GET", std::nullopt, false, false, true},
      {"head", "HEAD", std::nullopt, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer and client for each case, so the pool holds just the connection that the warm-up
    // request leaves behind.
    testing::HangUpPeer peer;
    Client client;
    Request warm;
    warm.url = peer.base() + "/first";
    auto r = client.Do(Ctx(), warm);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->body, "ok");

    Request req;
    req.method = c.method;
    req.url = peer.base() + "/again";
    req.body = c.body;
    if (c.fromFile) req.bodyFile = file.string();
    bool given = false;
    if (c.fromReader) {
      req.bodyReader = [&given](char* buf, size_t len) -> Result<size_t> {
        // Gives "abc" once and then reports the end; bodySize stays -1, so the body goes out
        // chunked.
        if (given || len < 3) return size_t{0};
        given = true;
        std::copy_n("abc", 3, buf);
        return size_t{3};
      };
    }
    r = client.Do(Ctx(), req);
    const std::string line = c.method + " /again";
    // A repeated GET gives "GET /first", "GET /again", "GET /again": the peer drops the second
    // request unanswered and answers the third, the first on its new connection.
    std::vector<std::string> want = {"GET /first", line};
    if (c.sentAgain) {
      ASSERT_TRUE(r) << r.error().message;
      // Only the status is compared, because a reply to HEAD has no body.
      EXPECT_EQ(r->status, 200);
      want.push_back(line);
    } else {
      ASSERT_FALSE(r) << "status " << r->status;
      EXPECT_EQ(r.error().code, Code::Unavailable);
      EXPECT_EQ(r.error().message,
                c.method + " \"" + peer.base() + "/again\": connection closed before a reply");
    }
    // The peer answers the first request of every connection, so a failure means the second
    // request went out on the reused connection and nowhere else.
    EXPECT_EQ(peer.seen(), want);
  }
}

TEST(NetRedact, URLsLoseQueryFragmentAndUser) {
  EXPECT_EQ(RedactURL("https://u:p@h.example:8/a/b?x=1#f"), "https://h.example:8/a/b");
  // An @ after the first slash belongs to the path, so it must not be taken for the end of a user
  // name.
  EXPECT_EQ(RedactURL("http://h/a@b?c"), "http://h/a@b");
}

}  // namespace
}  // namespace loomhall::net
