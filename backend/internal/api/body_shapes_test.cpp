// Every route that takes a body, sent every shape of body a client may send, signed in and not,
// over HTTP against a running loomhall and the stand-in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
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
using testing::Reply;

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

// Every route that takes a body, sent a body of the wrong type for it: not an object, a member
// of another type, a whole number past the 64-bit range. A route that decodes JSON refuses it
// with its 400 text, and nothing it would have written changes.
TEST_F(BodyShapesTest, EveryRouteRefusesABodyOfTheWrongTypeAndWritesNothing) {
  std::string token = signIn();
  ASSERT_EQ(call("PUT", "/api/apps/canvas/kv/k1", token, R"({"value":"stored"})").status, 200);
  Reply project =
      post("/api/projects", {{"type", "drama"}, {"title", "Kept"}, {"episodes", 1}}, token);
  ASSERT_EQ(project.status, 201) << project.body;
  std::string projectID = project.json["id"], canvasID = project.json["canvases"][0]["id"];
  auto uploaded = svc->client()->Post(
      "/api/files", {{"Authorization", "Bearer " + token}},
      httplib::MultipartFormDataItems{{"file", "kept bytes", "kept.txt", "text/plain"}});
  ASSERT_TRUE(uploaded && uploaded->status == 201);
  std::string fileID = ParseJSON(uploaded->body).value_or(Json())["id"];

  // What a wrong body could overwrite: the stored value, the project and its canvas, the file.
  auto stored = [&] {
    Json p = get("/api/projects/" + projectID, token).json;
    return DumpJSON(
        Json::array({get("/api/apps/canvas/kv/k1", token).json, p["title"], p["type"], p["path"],
                     p["canvases"][0]["title"], get("/api/files/" + fileID, token).json}));
  };
  const std::string before = stored();

  const std::string notObject = R"("text")";
  const std::string badJSON(kMsgBadJSONPrefix);
  struct Column {
    std::string body;
    int status;         // 0: the route does not read its body as a JSON object
    std::string error;  // the start of the refusal's text
  };
  const Column unread{notObject, 0, ""};
  const std::map<std::string, Column> wrongType = {
      {"POST /api/auth/login/password", {notObject, 400, badJSON}},
      {"POST /api/auth/login/sms", {R"({"phone":13800000001,"code":"246810"})", 400, badJSON}},
      {"POST /api/auth/login/token", {R"({"token":["t"]})", 400, badJSON}},
      {"POST /api/auth/sms/send", {R"({"phone":true})", 400, badJSON}},
      {"POST /api/auth/logout", unread},
      {"PUT /api/settings", {R"({"home_url":1})", 400, badJSON}},
      {"POST /api/canvas/import", {notObject, 400, "导入失败: "}},
      {"PUT /api/canvas/:id", unread},  // the document is stored as sent
      {"POST /api/canvas/:id/rollback", unread},
      {"POST /api/canvas/:id/assets/:name", unread},
      {"POST /api/projects", {R"({"type":"single","title":"t","parent_dir":5})", 400, badJSON}},
      {"POST /api/projects/open", {R"({"path":5})", 400, badJSON}},
      {"PUT /api/projects/:id", {R"({"title":5})", 400, badJSON}},
      {"POST /api/projects/:id/touch", unread},
      {"POST /api/projects/:id/canvases", {R"({"title":{"a":1}})", 400, badJSON}},
      {"PUT /api/projects/:id/canvases/order", {R"({"ids":"a"})", 400, badJSON}},
      {"PUT /api/projects/:id/canvases/:cid", {R"({"title":5})", 400, badJSON}},
      {"POST /api/projects/:id/assets/import", {R"({"file_ids":[5]})", 400, badJSON}},
      {"POST /api/market/developer/apply", {notObject, 400, badJSON}},
      {"POST /api/market/templates/publish", {R"({"item_id":9223372036854775808})", 400, badJSON}},
      {"POST /api/market/templates/:identifier/use", unread},
      {"POST /api/market/items/:id/offline", unread},
      {"POST /api/storage/purchase", {R"({"plan_id":1})", 400, badJSON}},
      {"POST /api/cloud/upload", {R"({"file_ids":"a"})", 400, badJSON}},
      {"POST /api/cloud/import", {notObject, 400, badJSON}},
      {"POST /api/files", {notObject, 400, "需要 multipart/form-data 格式: "}},
      {"PUT /api/files/:id", {R"({"chunks":9223372036854775808})", 400, badJSON}},
      {"PUT /api/apps/:app_id/kv/:key", {notObject, 400, badJSON}},
      {"POST /api/apps/:app_id/bridge-token", unread},
      {"POST /api/generations", {R"({"prompt":5})", 400, badJSON}},
      {"POST /api/audio/speech", unread},          // passed on to the gateway as sent
      {"POST /api/audio/transcriptions", unread},  // passed on to the gateway as sent
      {"POST /api/video/concat", {R"({"file_ids":"a"})", 400, "请求体不是合法的 JSON"}},
      {"POST /api/workflow-runs", {notObject, 400, "请求体不是合法 JSON"}},
      {"POST /api/workflow-runs/:id/stop", unread},
      {"POST /api/chat/completions", unread},  // passed on to the gateway as sent
  };
  // The made records in the parameters, so a route gets as far as its body.
  auto fill = [&](const std::string& pattern) {
    std::string out;
    for (const auto& seg : SplitPath(pattern)) {
      std::string v = seg;
      if (seg == ":id") {
        v = pattern.starts_with("/api/projects/") ? projectID
            : pattern.starts_with("/api/files/")  ? fileID
                                                  : "x1";
      } else if (seg == ":cid") {
        v = canvasID;
      } else if (seg == ":app_id") {
        v = "canvas";
      } else if (seg == ":key") {
        v = "k1";
      } else if (seg.starts_with(":")) {
        v = "x1";
      }
      out += "/" + v;
    }
    return out;
  };
  for (const auto& route : RoutesOfTheService()) {
    if (route.method != "POST" && route.method != "PUT" && route.method != "PATCH") continue;
    std::string name = route.method + " " + route.pattern;
    SCOPED_TRACE(name);
    auto it = wrongType.find(name);
    if (it == wrongType.end()) {
      ADD_FAILURE() << "no wrong-type body for this route";
      continue;
    }
    const Column& c = it->second;
    Reply r = call(route.method, fill(route.pattern), token, c.body);
    if (c.status) {
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_TRUE(ErrorText(r.body).starts_with(c.error)) << r.body;
    } else {
      // A remote refusal may pass on as a 5xx; a body never makes a server error.
      EXPECT_NE(r.status, 500) << r.body;
    }
    if (route.pattern == "/api/auth/logout") token = signIn();
    EXPECT_EQ(stored(), before);
  }
}

}  // namespace
}  // namespace loomhall::api
