#include "testkit/standin.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

namespace testkit {
namespace {

constexpr const char* kReady = "STANDIN_READY ";
constexpr const char* kFiles = "STANDIN_FILES ";
constexpr const char* kProvider = "STANDIN_PROVIDER ";

// `spec` is a copy, so method and path can be written into it, replacing keys of those names.
// ASSERT_TRUE returns from this function only; the calling test keeps running.
void postScript(const std::string& host, int port, const std::string& method,
                const std::string& path, loomhall::Json spec) {
  spec["method"] = method;
  spec["path"] = path;
  auto r = HttpClient(host, port)
               ->Post("/_standin/scripts", loomhall::DumpJSON(spec), "application/json");
  ASSERT_TRUE(r && r->status == 200)
      << "scripting the stand-in failed: "
      << (r ? std::to_string(r->status) : httplib::to_string(r.error()));
}

loomhall::Json readRequests(const std::string& host, int port, const std::string& path) {
  httplib::Params q;
  if (!path.empty()) q.emplace("path", path);
  auto r = HttpClient(host, port)->Get("/_standin/requests", q, httplib::Headers{});
  if (!r || r->status != 200) {
    ADD_FAILURE() << "reading the stand-in's request log failed";
    // An empty array lets a caller still loop over the result or take its size.
    return loomhall::Json::array();
  }
  return ParseBody(r->body)["requests"];
}

void clear(const std::string& host, int port) {
  auto c = HttpClient(host, port);
  auto a = c->Delete("/_standin/requests");
  auto b = c->Delete("/_standin/scripts");
  // Both deletes are sent before either is checked, so a failed first one does not keep the
  // scripts queued.
  ASSERT_TRUE(a && b && a->status == 200 && b->status == 200) << "resetting the stand-in failed";
}

}  // namespace

Standin& Standin::Shared() {
  static std::unique_ptr<Standin> s = Start();
  if (!s) ADD_FAILURE() << "no stand-in";
  return *s;
}

std::unique_ptr<Standin> Standin::Start(const std::vector<std::string>& args) {
  auto s = std::unique_ptr<Standin>(new Standin());
  std::vector<std::string> all = {"--addr", "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  s->child_ = Child::Spawn(STANDIN_BIN, all);
  if (!s->child_) {
    ADD_FAILURE() << "cannot start " << STANDIN_BIN;
    return nullptr;
  }
  auto line = s->child_->waitForLine(kReady, Patience());
  if (!line) {
    ADD_FAILURE() << "stand-in did not become ready; stderr:\n" << s->child_->stderrText();
    return nullptr;
  }
  s->base_ = line->substr(std::strlen(kReady));
  s->port_ = std::stoi(s->base_.substr(s->base_.rfind(':') + 1));
  // waitForLine scans all output kept so far, so this line is found even if it arrived together
  // with the ready line.
  auto files = s->child_->waitForLine(kFiles, Patience());
  if (!files) {
    ADD_FAILURE() << "stand-in named no result-file host";
    return nullptr;
  }
  s->filesBase_ = files->substr(std::strlen(kFiles));
  // This line is optional: without it providerBase_ stays empty and the start still succeeds.
  if (auto provider = s->child_->waitForLine(kProvider, Patience()))
    s->providerBase_ = provider->substr(std::strlen(kProvider));
  auto colon = s->filesBase_.rfind(':');
  s->filesHost_ = s->filesBase_.substr(std::strlen("http://"), colon - std::strlen("http://"));
  s->filesPort_ = std::stoi(s->filesBase_.substr(colon + 1));
  return s;
}

Standin::~Standin() {
  // child_ is null when the spawn failed. wait() ends with SIGKILL if its limit passes.
  if (child_) {
    child_->signal(SIGTERM);
    // A scripted delay may hold a thread for a minute; the stand-in keeps nothing worth waiting
    // for that.
    child_->wait(std::chrono::seconds(10));
  }
}

void Standin::script(const std::string& method, const std::string& path, loomhall::Json spec) {
  postScript("127.0.0.1", port_, method, path, std::move(spec));
}

void Standin::scriptFiles(const std::string& method, const std::string& path, loomhall::Json spec) {
  postScript(filesHost_, filesPort_, method, path, std::move(spec));
}

loomhall::Json Standin::requests(const std::string& path) {
  return readRequests("127.0.0.1", port_, path);
}

loomhall::Json Standin::fileRequests(const std::string& path) {
  return readRequests(filesHost_, filesPort_, path);
}

void Standin::reset() {
  clear("127.0.0.1", port_);
  clear(filesHost_, filesPort_);
}

}  // namespace testkit
