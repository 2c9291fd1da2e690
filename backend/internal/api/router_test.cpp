/*
 * Sends real HTTP requests to a Mux behind an HttpServer on a loopback port and checks the
 * replies: route choice, path decoding, redirects, the cross-origin and host checks, JSON body
 * reading and error statuses. The fixture registers small routes that report what matched, starts
 * serving on a second thread and gives each test a client; the test then compares status, headers
 * or body. Where the exact bytes of the request path matter, a raw socket replaces the client. The
 * last two tests need no server and call the origin and host predicates directly.
 */
#include "api/router.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "api/helpers.h"
#include "api/httpserver.h"
#include "api/steps.h"
#include "testkit/raw_http.h"
#include "testkit/testkit.h"

namespace loomhall::api {
namespace {

// A Mux served over loopback, answering each route with its own name and path values.
class MuxServer : public ::testing::Test {
 protected:
  // Routes and steps are registered before the serving thread starts, so no request can meet a
  // half-filled Mux.
  void SetUp() override {
    // Builds a handler that reports the name it was registered under, so the reply tells which
    // pattern won. The name is captured by copy because the parameter is gone by the time the
    // handler runs.
    auto named = [](std::string name) {
      return [name](Response& w, Request& r) {
        Json j = Json::object();
        j["route"] = name;
        j["id"] = r.pathValue("id");
        j["cid"] = r.pathValue("cid");
        j["key"] = r.pathValue("key");
        writeJSON(w, 200, j);
      };
    };
    // The same steps in the same order as ContentAPI::Router installs, so the tests exercise the
    // chain that the service itself uses.
    mux.use(recoverStep);
    mux.use(hostCheckStep);
    mux.use(corsStep);
    // These patterns overlap: /api/projects/defaults fits this route and the next one, and a path
    // ending in canvases/order fits both PUT routes below.
    mux.handle("GET", "/api/projects/defaults", named("defaults"));
    mux.handle("GET", "/api/projects/:id", named("project"));
    mux.handle("PUT", "/api/projects/:id/canvases/order", named("order"));
    mux.handle("PUT", "/api/projects/:id/canvases/:cid", named("canvas"));
    mux.handle("GET", "/api/files/:id/raw", named("raw"));
    mux.handle("HEAD", "/api/files/:id/raw", named("raw-head"));
    mux.handle("GET", "/api/apps/:app_id/kv/:key", named("kv"));
    mux.handle("POST", "/api/boom", [](Response&, Request&) { throw std::runtime_error("boom"); });
    mux.handle("POST", "/api/echo", [](Response& w, Request& r) {
      Json body;
      // On false, decodeJSON has already written the 400 reply, so the handler must return without
      // writing another.
      if (!decodeJSON(w, r, body)) return;
      writeJSON(w, 200, body);
    });
    mux.handle("GET", "/api/fail/:code", [](Response& w, Request& r) {
      // Built once, on first use, and keyed by the last path segment. at() throws for a key that
      // is not listed, which would end as the bodiless 500 that /api/boom gets.
      static const std::map<std::string, Error> errors{
          {"record", Wrap("读取项目失败", NotFoundError())},
          {"notfound", Error(Code::NotFound, "项目不存在")},
          {"invalid", Error(Code::Invalid, "请填写名称")},
          {"forbidden", Error(Code::Forbidden, "不允许")},
          {"conflict", Error(Code::Conflict, "画布 id 已被占用")},
          {"toolarge", Error(Code::TooLarge, "太大")},
          {"unavailable", Error(Code::Unavailable, "ffmpeg 不可用")},
          {"notexist", Error(Code::NotExist, "open x: no such file")},
          {"internal", Error("disk full")}};
      fail(w, errors.at(r.pathValue("code")));
    });
    mux.handle("POST", "/api/typed", [](Response& w, Request& r) {
      Json body;
      std::optional<std::string> title;
      std::optional<bool> flag;
      std::optional<int64_t> n;
      std::vector<std::string> ids;
      // The checks run left to right and stop at the first failure, which has already produced the
      // reply. A body with both a wrong title and a wrong flag therefore reports only the title.
      if (!decodeJSON(w, r, body) || !objectBody(w, body) || !readText(w, body, "title", title) ||
          !readBool(w, body, "flag", flag) || !readInteger(w, body, "n", n) ||
          !readTextList(w, body, "ids", ids))
        return;
      Json j = Json::object();
      j["title"] = title.value_or("(unset)");
      j["ids"] = ids.size();
      writeJSON(w, 200, j);
    });
    server = std::make_unique<HttpServer>(mux);
    auto bound = server->listen("127.0.0.1:0");
    ASSERT_TRUE(bound);
    port = std::stoi(bound->substr(bound->rfind(':') + 1));
    // Serving needs its own thread because the test body sends requests meanwhile. The result is
    // dropped; the tests judge the replies alone.
    serving = std::thread([this] { (void)server->serve(); });
    client = testkit::HttpClient("127.0.0.1", port);
  }
  void TearDown() override {
    // Shutdown has to come first: join waits until serve() returns, and destroying a thread that
    // is still joinable would terminate the process.
    server->shutdown(std::chrono::seconds(1));
    serving.join();
  }
  // Gives the name of the route that answered, or "" when the request failed or the status is not
  // 200, so a wrong answer shows as a failed comparison rather than a dereference of an empty
  // result.
  std::string route(const httplib::Result& res) {
    if (!res || res->status != 200) return "";
    return ParseJSON(res->body)->value("route", "");
  }

  // Declared before the server built on it, so it is destroyed after it.
  Mux mux;
  std::unique_ptr<HttpServer> server;
  std::thread serving;
  int port = 0;
  std::unique_ptr<httplib::Client> client;
};

// A literal segment wins over a parameter in the same position, also behind an earlier parameter:
// "order" is not taken as a :cid, while "c9" is.
TEST_F(MuxServer, StaticSegmentBeatsParameter) {
  EXPECT_EQ(route(client->Get("/api/projects/defaults")), "defaults");
  auto p = client->Get("/api/projects/abc");
  EXPECT_EQ(route(p), "project");
  EXPECT_EQ(ParseJSON(p->body)->value("id", ""), "abc");
  EXPECT_EQ(route(client->Put("/api/projects/p1/canvases/order", "", "application/json")), "order");
  auto c = client->Put("/api/projects/p1/canvases/c9", "", "application/json");
  EXPECT_EQ(route(c), "canvas");
  EXPECT_EQ(ParseJSON(c->body)->value("cid", ""), "c9");
}

// Matching splits the undecoded path at "/", and each value is decoded afterwards. So x%2Fy is one
// segment and yields the key "x/y", while x/y is two segments and matches nothing. default%73
// differs from the literal "defaults" as sent, so it goes to :id and only then becomes "defaults".
// A "+" is not turned into a space.
TEST_F(MuxServer, PathsMatchAsSentAndParametersAreDecodedAfterwards) {
  struct Case {
    std::string path;
    std::string route;  // "" for 404
    std::string field, value;
  } cases[] = {
      {"/api/apps/a/kv/x%2Fy", "kv", "key", "x/y"},
      {"/api/apps/a/kv/%2F", "kv", "key", "/"},
      {"/api/apps/a/kv/100%25", "kv", "key", "100%"},
      {"/api/apps/a/kv/%E4%BD%A0%20a+b", "kv", "key", "你 a+b"},
      {"/api/apps/a/kv/bad%zz", "kv", "key", "bad%zz"},  // a malformed escape stays as sent
      {"/api/apps/a/kv/x/y", "", "", ""},                // an unescaped "/" still separates
      {"/api/projects/default%73", "project", "id", "defaults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = testkit::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    // Written straight to the socket so the escapes reach the server byte for byte, with no client
    // in between to normalise them.
    ASSERT_TRUE(testkit::SendAll(fd, "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    auto reply = testkit::ReadReply(fd, std::chrono::seconds(5));
    ::close(fd);
    ASSERT_TRUE(reply);
    if (c.route.empty()) {
      EXPECT_EQ(reply->status, 404);
      continue;
    }
    ASSERT_EQ(reply->status, 200) << reply->body;
    // A body that does not parse becomes a default Json, so the comparisons below report a
    // mismatch instead of dereferencing an empty result.
    auto j = ParseJSON(reply->body).value_or(Json());
    EXPECT_EQ(j["route"], c.route);
    EXPECT_EQ(j[c.field], c.value);
  }
  // The redirect keeps the path as sent.
  int fd = testkit::ConnectLoopback(port);
  ASSERT_TRUE(
      testkit::SendAll(fd, "GET /api/apps/a/kv/x%2Fy/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto redirect = testkit::ReadReply(fd, std::chrono::seconds(5));
  ::close(fd);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  // The line break added to the head lets the search match even when Location is the last header.
  EXPECT_NE((redirect->head + "\r\n").find("\r\nLocation: /api/apps/a/kv/x%2Fy\r\n"),
            std::string::npos)
      << redirect->head;
}

// A known path with an unregistered method gets 404 rather than 405, and HEAD does not fall back
// to the GET route. Empty segments are not collapsed: otherwise /api/projects//raw would match as
// the project "raw".
TEST_F(MuxServer, UnknownPathsAndMethodsAre404PlainText) {
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {{"GET", "/api/nothing"},
               {"DELETE", "/api/projects/x"},
               {"HEAD", "/api/projects/x"},
               {"GET", "/api/projects/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r"},
               {"GET", "/api/projects//raw"}};
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.set_header("Origin", "http://127.0.0.1:5173");
    auto res = client->send(req);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, 404) << c.method << " " << c.path;
    // A HEAD reply carries no body, so there is no text to compare.
    if (std::string(c.method) != "HEAD") {
      EXPECT_EQ(res->body, "404 page not found\n");
    }
    // The steps run for unmatched paths too, so a page from an allowed origin can read even the
    // 404.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
  }
}

// Counterpart of the HEAD case above: this path answers because it has its own HEAD registration
// beside the GET one.
TEST_F(MuxServer, HeadOnlyWhereRegistered) {
  auto res = client->Head("/api/files/f1/raw");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// The query survives the redirect. PUT gets 307 instead of 301 because 307 obliges the client to
// repeat the same method and body, while after a 301 some clients change the method.
TEST_F(MuxServer, TrailingSlashRedirects) {
  auto get = client->Get("/api/projects/abc/?x=1");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 301);
  EXPECT_EQ(get->get_header_value("Location"), "/api/projects/abc?x=1");
  auto put = client->Put("/api/projects/p/canvases/order/", "", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 307);
  EXPECT_EQ(put->get_header_value("Location"), "/api/projects/p/canvases/order");
}

// The path matches no route, yet the reply is 204, so the preflight is answered before a missing
// route can turn it into a 404.
TEST_F(MuxServer, PreflightAnsweredByCORS) {
  httplib::Request req;
  req.method = "OPTIONS";
  req.path = "/api/anything/at/all";
  req.set_header("Origin", "app://localhost");
  auto res = client->send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"),
            "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"),
            "Authorization, Content-Type, Accept, Range, X-Requested-With");
  EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"),
            "Content-Disposition, Content-Length, Content-Range, Accept-Ranges");
  EXPECT_EQ(res->get_header_value("Access-Control-Max-Age"), "600");
  // The allowed origin is echoed from the request, so a cache must keep replies for different
  // origins apart.
  EXPECT_EQ(res->get_header_value("Vary"), "Origin");
}

// Both refusals happen although the path is valid. A request without an Origin header passes,
// since the origin rule concerns only requests that carry one, and it gets no cross-origin header.
TEST_F(MuxServer, ForeignOriginAndHostRefused) {
  auto origin = client->Get("/api/projects/defaults", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->status, 403);
  EXPECT_EQ(origin->get_header_value("Access-Control-Allow-Origin"), "");
  // The connection still goes to loopback; only the Host header names another machine, and that
  // alone is enough for the 403.
  auto host = client->Get("/api/projects/defaults", {{"Host", "rebound.example:80"}});
  ASSERT_TRUE(host);
  EXPECT_EQ(host->status, 403);
  auto noOrigin = client->Get("/api/projects/defaults");
  EXPECT_EQ(route(noOrigin), "defaults");
  EXPECT_EQ(noOrigin->get_header_value("Access-Control-Allow-Origin"), "");
}

// The exception text stays out of the reply, and the second request shows that the serving side
// survived the throw.
TEST_F(MuxServer, HandlerFailureIs500WithoutBodyAndServiceGoesOn) {
  auto res = client->Post("/api/boom", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(route(client->Get("/api/projects/defaults")), "defaults");
}

TEST_F(MuxServer, DecodeJSONRefusesBadBodies) {
  // The last body is balanced and valid JSON, 600 arrays deep, so it is refused for its depth and
  // not for its syntax.
  for (std::string body :
       std::vector<std::string>{"", "{", "[1,2", std::string(600, '[') + std::string(600, ']')}) {
    auto res = client->Post("/api/echo", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body.substr(0, 20);
    auto err = ParseJSON(res->body)->value("error", "");
    EXPECT_TRUE(err.starts_with("请求体不是合法的 JSON: ")) << err;
    EXPECT_EQ(res->body.back(), '\n');
  }
  // Only the first value is read; the rest is ignored.
  auto res = client->Post("/api/echo", R"({"a":"<b>&"} trailing)", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"a\":\"\\u003cb\\u003e\\u0026\"}\n");
}

// The status follows the error's code and the text its message. For "record" the context added by
// Wrap is left out and only the inner text is sent. NotExist is not NotFound: a file missing on
// disk answers 500, not 404.
TEST_F(MuxServer, FailAnswersEachCodesStatusWithTheErrorsText) {
  struct Case {
    std::string code;
    int status;
    std::string error;
  } cases[] = {{"record", 404, "未找到"},
               {"notfound", 404, "项目不存在"},
               {"invalid", 400, "请填写名称"},
               {"forbidden", 403, "不允许"},
               {"conflict", 409, "画布 id 已被占用"},
               {"toolarge", 413, "太大"},
               {"unavailable", 503, "ffmpeg 不可用"},
               {"notexist", 500, "open x: no such file"},
               {"internal", 500, "disk full"}};
  for (const auto& c : cases) {
    auto res = client->Get("/api/fail/" + c.code);
    ASSERT_TRUE(res) << c.code;
    EXPECT_EQ(res->status, c.status) << c.code;
    EXPECT_EQ(ParseJSON(res->body)->value("error", ""), c.error) << c.code;
  }
}

// A null member is accepted like an absent one, and so is a body that is null as a whole. The
// message names the JSON type found; for a list with one bad element it names that element's type,
// so ["a",{}] reports an object and not a list.
TEST_F(MuxServer, MembersOfTheWrongTypeGetOneText) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // "" for success
  } cases[] = {
      {R"({"title":null,"flag":null,"n":null,"ids":null})", 200, ""},
      {"null", 200, ""},
      {R"([1])", 400, "请求体不是合法的 JSON: the body must be an object, not list"},
      {R"({"title":5})", 400, "请求体不是合法的 JSON: title must be text, not number"},
      {R"({"flag":"yes"})", 400, "请求体不是合法的 JSON: flag must be true or false, not text"},
      {R"({"n":1.5})", 400, "请求体不是合法的 JSON: n must be a whole number, not number"},
      {R"({"ids":"a"})", 400, "请求体不是合法的 JSON: ids must be a list of texts, not text"},
      {R"({"ids":["a",{}]})", 400,
       "请求体不是合法的 JSON: ids must be a list of texts, not object"},
  };
  for (const auto& c : cases) {
    auto res = client->Post("/api/typed", c.body, "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(ParseJSON(res->body)->value("error", ""), c.error) << c.body;
    }
  }
}

TEST(Origins, AllowedAndRefused) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {{"app://localhost", true},
               {"http://127.0.0.1:5173", true},
               {"http://localhost:1", true},
               {"http://[::1]:8080", true},
               {"http://127.0.0.1", true},
               {"http://127.0.0.1.evil.io", false},
               {"http://localhost:80@evil", false},
               {"https://localhost:1", false},
               {"null", false},
               {"http://localhost.:1", false}};
  for (const auto& c : cases) EXPECT_EQ(allowedOrigin(c.origin), c.allowed) << c.origin;
}

TEST(Hosts, LoopbackOnly) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {{"127.0.0.1:18080", true}, {"localhost", true},          {"LOCALHOST:1", true},
               {"[::1]:9", true},         {"127.1.2.3", true},          {"10.0.0.1", false},
               {"evil.com", false},       {"127.0.0.1.nip.io", false},  {"[::2]:1", false},
               {"127.0.0.256", false},    {"localhost.evil.com", false}};
  for (const auto& c : cases) EXPECT_EQ(loopbackHost(c.host), c.ok) << c.host;
}

}  // namespace
}  // namespace loomhall::api
