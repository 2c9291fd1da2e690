// Every route that takes a body, sent every shape of body a client may send, signed in and not,
// over HTTP against a running loomhall and the stand-in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "api/account_fixture_test.h"
#include "api/helpers.h"
#include "api/server.h"
#include "store/schema.h"
#include "testkit/raw_http.h"

namespace loomhall::api {
namespace {

using namespace std::chrono_literals;
using testing::AccountTest;

// The routes as the service's router has them, so a new route is covered as it is added.
std::vector<Mux::RouteName> RoutesOfTheService() {
  testkit::TempDir dir;
  auto cfg = std::make_shared<config::Config>();
  cfg->dataDir = dir.path().string();
  cfg->homeURL = "http://127.0.0.1:9";
  cfg->homeAppCode = "canvas";
  cfg->db = {"sqlite", (dir.path() / "canvas.db").string()};
  auto database = store::OpenDatabase(cfg->db.driver, cfg->db.dsn);
  EXPECT_TRUE(database) << database.error().message;
  if (!database) return {};
  store::Store repo(**database);
  auto service = ContentAPI::New(cfg, repo);
  EXPECT_TRUE(service) << service.error().message;
  if (!service) return {};
  auto mux = (*service)->Router();
  return mux->routes();
}

// The pattern with a made-up value in every parameter.
std::string Filled(const std::string& pattern) {
  std::string out;
  for (const auto& seg : SplitPath(pattern)) out += "/" + (seg.starts_with(":") ? "x1" : seg);
  return out;
}

// The `error` text of a reply: loomhall's own, or the gateway's passed on by a proxy route.
std::string ErrorText(const std::string& body) {
  auto j = ParseJSON(body);
  if (!j || !j->is_object() || !j->contains("error")) return "";
  const Json& e = (*j)["error"];
  if (e.is_string()) return e.get<std::string>();
  if (e.is_object() && e.contains("message") && e["message"].is_string())
    return e["message"].get<std::string>();
  return "";
}

enum class After { InStep, Closes, Either };

struct Shape {
  std::string name;
  std::string headers;  // each ending in CRLF
  std::string body;
  bool halfClose = false;  // the client ends its side after sending
  After after = After::InStep;
};

std::vector<Shape> Shapes() {
  const std::string form =
      "--qfb\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nhello\r\n--qfb--\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  return {
      {"no length", json, ""},
      {"empty", json + "Content-Length: 0\r\n", ""},
      {"chunked", json + "Transfer-Encoding: chunked\r\n", "3\r\nnot\r\n0\r\n\r\n"},
      {"form",
       "Content-Type: multipart/form-data; boundary=qfb\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n",
       form},
      // The rest after the length is garbage for the next request.
      {"short length", json + "Content-Length: 1\r\n", "{}", false, After::Either},
      {"negative length", json + "Content-Length: -1\r\n", "{}", false, After::Closes},
      {"bad chunk", json + "Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n", false,
       After::Closes},
      {"ends early", json + "Content-Length: 100\r\n", "{\"a\":", true, After::Closes},
  };
}

class BodyShapesTest : public AccountTest {
 protected:
  struct Outcome {
    std::optional<testkit::RawReply> reply;
    bool closed = false;  // the connection ended after the reply
    bool inStep = false;  // a request after it was answered
  };

  Outcome send(const std::string& method, const std::string& path, const Shape& shape,
               const std::string& token) {
    Outcome out;
    int fd = testkit::ConnectLoopback(svc->port());
    if (fd < 0) return out;
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    req += shape.headers + "\r\n" + shape.body;
    if (testkit::SendAll(fd, req)) {
      if (shape.halfClose) ::shutdown(fd, SHUT_WR);
      // Generous: only a reply that never comes runs into it.
      out.reply = testkit::ReadReply(fd, 60s);
    }
    if (out.reply && shape.after == After::Closes) {
      auto rest = testkit::ReadToEnd(fd, 60s);
      out.closed = rest && rest->empty();
    }
    if (out.reply && shape.after == After::InStep &&
        testkit::SendAll(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      auto next = testkit::ReadReply(fd, 60s);
      out.inStep = next && next->status == 200;
    }
    ::close(fd);
    return out;
  }
};

TEST_F(BodyShapesTest, EveryRouteAnswersEveryBodyShapeWithAFramedClientError) {
  // The routes that take a form keep taking one.
  const std::set<std::string> formRoutes = {"/api/files", "/api/audio/transcriptions"};
  auto routes = RoutesOfTheService();
  size_t withBody = 0;
  for (const auto& route : routes) {
    if (route.method != "POST" && route.method != "PUT" && route.method != "PATCH") continue;
    ++withBody;
    for (bool signedIn : {false, true}) {
      // A session of its own: sign-out, or a token the account service refused, ends one.
      std::string token = signedIn ? signIn() : "";
      int noBody = 0;  // the answer to the request without a body
      for (const auto& shape : Shapes()) {
        SCOPED_TRACE(route.method + " " + route.pattern + " (" + shape.name + ", " +
                     (signedIn ? "signed in" : "not signed in") + ")");
        Outcome o = send(route.method, Filled(route.pattern), shape, token);
        if (signedIn && route.pattern == "/api/auth/logout") token = signIn();
        if (!o.reply) {
          ADD_FAILURE() << "no reply";
          continue;
        }
        const auto& r = *o.reply;
        EXPECT_TRUE(r.framed) << r.head;
        // A route whose answer comes from elsewhere (a remote refusal) answers so whatever the
        // body; the body itself never makes a server error.
        if (shape.name == "no length") noBody = r.status;
        if (r.status >= 500) {
          EXPECT_EQ(r.status, noBody) << r.head << "\n" << r.body;
          EXPECT_NE(r.status, 500) << r.body;
        }
        if (r.status >= 400) {
          EXPECT_FALSE(ErrorText(r.body).empty()) << r.body;
        }
        if (shape.name == "negative length") {
          EXPECT_EQ(r.status, 400);
          EXPECT_EQ(ParseJSON(r.body).value_or(Json())["error"], kMsgBodyUnreadable) << r.body;
        }
        if (shape.name == "form" && signedIn && formRoutes.count(route.pattern)) {
          EXPECT_LT(r.status, 300) << r.body;
        }
        if (shape.after == After::Closes) {
          EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << r.head;
          EXPECT_TRUE(o.closed) << "the connection stayed open";
        }
        if (shape.after == After::InStep) {
          EXPECT_TRUE(o.inStep) << "out of step";
        }
      }
    }
  }
  EXPECT_GT(withBody, 0u);
}

}  // namespace
}  // namespace loomhall::api
