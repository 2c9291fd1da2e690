// A generation road over a fresh database (SQLite file or MariaDB), a file storage in a
// temporary folder and the stand-in's gateway, with short waits.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "canvas/store.h"
#include "content/session_ctx.h"
#include "generation/calllog.h"
#include "generation/road.h"
#include "home/client.h"
#include "library/library.h"
#include "projects/projects.h"
#include "storage/storage.h"
#include "store/store_fixture.h"
#include "testkit/library_stack.h"
#include "testkit/standin.h"

namespace loomhall::generation::testing {

inline constexpr const char* kDemoToken = "demo-token-10001";
inline constexpr const char* kOwner = "u-10001";

// Cuts three waits to 20 ms so that retries and polls finish quickly; the other timings keep their
// defaults.
inline Timings ShortTimings() {
  Timings t;
  t.retryUnit = std::chrono::milliseconds(20);
  t.fetchWait = std::chrono::milliseconds(20);
  t.videoPollEvery = std::chrono::milliseconds(20);
  return t;
}

inline testkit::Standin& SharedStandin() {
  return testkit::Standin::Shared();
}

class RoadFixture : public store::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // After a skip or a fatal failure in the base there may be no database to build on, so nothing
    // below may run.
    if (IsSkipped() || HasFatalFailure()) return;
    standin = &SharedStandin();
    standin->reset();
    filesRoot = dir / "files";
    // The units are moved out of the stack into the fixture's own pointers, so tests must use
    // these members and not those of the stack.
    stack = std::make_unique<testkit::LibraryStack>(*st, dir.path());
    files = std::move(stack->files);
    folders = std::move(stack->folders);
    projects = std::move(stack->projects);
    library = std::move(stack->library);
    home = std::make_unique<home::Client>(standin->base(), "canvas",
                                          home::Options{.onRefused = [this](const std::string& t) {
                                            // The lock lets refused tokens be collected from calls
                                            // on several threads.
                                            std::lock_guard lock(refusedMu);
                                            refused.push_back(t);
                                          }});
    // The limits are passed by value here, so changing the member after SetUp has no effect on
    // this road.
    road = std::make_unique<Road>(*st, *files, *library, *home, ShortTimings(), limits);
    logDir = dir / "logs";
    // The log folder is a setting outside the road; TearDown clears it so that later calls don't
    // log into this test's folder.
    SetGenCallLogDir(logDir.string());
  }

  void TearDown() override {
    SetGenCallLogDir("");
    StoreFixture::TearDown();
  }

  // A signed-in user's context (the token "" for a session without one).
  Ctx user(const std::string& token = kDemoToken, const std::string& owner = kOwner) const {
    content::Session s;
    // The local session token differs from the home token, so a test can tell which of the two was
    // sent.
    s.token = "local-" + owner;
    s.homeToken = token;
    s.userID = owner;
    return content::withSession(as(owner), s);
  }

  std::string gateway(const std::string& path) const { return std::string(kGatewayPath) + path; }

  // The JSON bodies the gateway received at a path, oldest first.
  std::vector<Json> sentJSON(const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : standin->requests(gateway(path))) {
      auto j = ParseJSON(r["body"].get<std::string>());
      // A body that isn't JSON becomes null instead of being skipped, which keeps the indexes in
      // step with the requests.
      out.push_back(j ? *j : Json());
    }
    return out;
  }

  // The bytes the result-file host serves for a path.
  std::string hostBytes(const std::string& pathAndQuery) const {
    auto colon = standin->filesBase().rfind(':');
    auto c = testkit::HttpClient(standin->filesBase().substr(7, colon - 7),
                                 std::stoi(standin->filesBase().substr(colon + 1)));
    auto r = c->Get(pathAndQuery.c_str());
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->body : "";
  }

  // The call log's records, oldest first.
  std::vector<Json> callLog() const {
    std::vector<Json> out;
    std::ifstream in(logDir / std::string(kGenCallLogFile));
    std::string line;
    while (std::getline(in, line)) {
      // Lines that don't parse are skipped, and a missing log file gives an empty list.
      if (auto j = ParseJSON(line)) out.push_back(*j);
    }
    return out;
  }

  // Every file under the data folder whose bytes hold the text.
  std::vector<std::string> filesHolding(const std::string& text) const {
    std::vector<std::string> hits;
    // Walks the whole folder, database and logs included, and compares raw bytes, so text stored
    // in an encoded form isn't found.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (all.find(text) != std::string::npos) hits.push_back(e.path().string());
    }
    return hits;
  }

  Limits limits;
  testkit::Standin* standin = nullptr;
  std::filesystem::path filesRoot, logDir;
  std::unique_ptr<testkit::LibraryStack> stack;
  std::unique_ptr<storage::Router> files;
  std::unique_ptr<canvas::Store> folders;
  std::unique_ptr<projects::Projects> projects;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<home::Client> home;
  // Declared after the units it refers to, and so destroyed before them.
  std::unique_ptr<Road> road;
  std::mutex refusedMu;
  std::vector<std::string> refused;
};

}  // namespace loomhall::generation::testing
