#include "testkit/standin.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

namespace testkit {
namespace {

constexpr const char* kReady = "STANDIN_READY ";

}  // namespace

std::unique_ptr<Standin> Standin::Start() {
  auto s = std::unique_ptr<Standin>(new Standin());
  s->child_ = Child::Spawn(STANDIN_BIN, {"--addr", "127.0.0.1:0"});
  if (!s->child_) {
    ADD_FAILURE() << "cannot start " << STANDIN_BIN;
    return nullptr;
  }
  auto line = s->child_->waitForLine(kReady, std::chrono::seconds(30));
  if (!line) {
    ADD_FAILURE() << "stand-in did not become ready; stderr:\n" << s->child_->stderrText();
    return nullptr;
  }
  s->base_ = line->substr(std::strlen(kReady));
  s->port_ = std::stoi(s->base_.substr(s->base_.rfind(':') + 1));
  return s;
}

Standin::~Standin() {
  if (child_) {
    child_->signal(SIGTERM);
    child_->wait(std::chrono::seconds(10));
  }
}

void Standin::script(const std::string& method, const std::string& path, loomhall::Json spec) {
  spec["method"] = method;
  spec["path"] = path;
  httplib::Client c("127.0.0.1", port_);
  auto r = c.Post("/_standin/scripts", loomhall::DumpJSON(spec), "application/json");
  ASSERT_TRUE(r && r->status == 200) << "scripting the stand-in failed";
}

loomhall::Json Standin::requests(const std::string& path) {
  httplib::Client c("127.0.0.1", port_);
  httplib::Params q;
  if (!path.empty()) q.emplace("path", path);
  auto r = c.Get("/_standin/requests", q, httplib::Headers{});
  if (!r || r->status != 200) {
    ADD_FAILURE() << "reading the stand-in's request log failed";
    return loomhall::Json::array();
  }
  return ParseBody(r->body)["requests"];
}

void Standin::reset() {
  httplib::Client c("127.0.0.1", port_);
  auto a = c.Delete("/_standin/requests");
  auto b = c.Delete("/_standin/scripts");
  ASSERT_TRUE(a && b && a->status == 200 && b->status == 200) << "resetting the stand-in failed";
}

}  // namespace testkit
