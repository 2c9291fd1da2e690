// A signed-in service with a projects folder, and small builders for canvas documents and zips.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "testkit/api.h"

namespace loomhall::api {

namespace fs = std::filesystem;
using testkit::Api;
using testkit::Reply;

// A canvas document with n nodes; `tag` keeps documents of equal size apart.
inline std::string canvasDoc(int nodes, const std::string& tag = "") {
  // Node ids run from n0 to n(nodes-1), so canvasDoc(2, "b") has the title "tb" and the nodes n0
  // and n1. Equal arguments give equal bytes, which lets a test compare a reply with a fresh call.
  Json j = Json::object();
  j["title"] = "t" + tag;
  Json list = Json::array();
  for (int i = 0; i < nodes; ++i)
    list.push_back({{"id", "n" + std::to_string(i)}, {"type", "text"}});
  j["nodes"] = std::move(list);
  j["connections"] = Json::array();
  return DumpJSON(j);
}

// Binary mode keeps the bytes exact for comparisons. A file that cannot be opened reads as an
// empty string, not as an error.
inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, closed at the end of its statement, so the bytes can be read as soon as this returns.
inline void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A zip archive of (name, bytes) entries.
inline std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  testkit::TempDir dir("qf-zip-");
  fs::path out = dir / "a.zip";
  int err = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The last argument 0 leaves the bytes owned by `entries`. libzip reads them only in
    // zip_close, so they must stay alive until then.
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    EXPECT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  // Closing is what writes the archive, so the file can be read only after it and before `dir`
  // goes out of scope.
  EXPECT_EQ(zip_close(za), 0);
  return readFile(out);
}

class CanvasFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Tokens are made only while they are empty, so a start() after stop() signs in with the same
  // ones. A failed ASSERT leaves only this function, and the clients then stay unset.
  void start(testkit::ServiceOptions opts = {}) {
    if (opts.dataDir.empty()) opts.dataDir = data.path().string();
    opts.args.insert(opts.args.end(), {"--projects-dir", projectsDir().string()});
    svc = testkit::Service::Start(opts);
    ASSERT_TRUE(svc);
    if (aliceToken.empty()) aliceToken = testkit::AddSession(*svc, "alice");
    if (bobToken.empty()) bobToken = testkit::AddSession(*svc, "bob");
    alice = std::make_unique<Api>(*svc, aliceToken);
    bob = std::make_unique<Api>(*svc, bobToken);
  }
  void stop() {
    // The clients were built on *svc, so they go before it.
    alice.reset();
    bob.reset();
    svc.reset();
  }

  virtual fs::path projectsDir() const { return root.path() / "projects"; }

  Reply putDoc(Api& as, const std::string& id, const std::string& body,
               const std::string& query = "") {
    return as.send("PUT", "/api/canvas/" + id + query, body, "application/json");
  }
  Reply putDoc(const std::string& id, const std::string& body, const std::string& query = "") {
    return putDoc(*alice, id, body, query);
  }
  Json projects(Api& as) { return as.get("/api/projects").json(); }
  Json projects() { return projects(*alice); }
  // The alice project that lists this canvas (null when none).
  Json projectOf(const std::string& canvasID) {
    for (const auto& p : projects()) {
      for (const auto& c : p["canvases"]) {
        if (c["id"] == canvasID) return p;
      }
    }
    return Json();
  }
  fs::path canvasFolder(const std::string& canvasID) {
    Json p = projectOf(canvasID);
    // A canvas that no project of alice lists is looked for under the data folder. The path is
    // returned whether or not it exists.
    if (p.is_null()) return data.path() / "canvas" / canvasID;
    return fs::path(p["path"].get<std::string>()) / "canvases" / canvasID;
  }
  std::vector<int64_t> versionNumbers(const std::string& canvasID) {
    std::vector<int64_t> out;
    for (const auto& v : alice->get("/api/canvas/" + canvasID + "/versions").json()) {
      out.push_back(v["version"].get<int64_t>());
    }
    return out;
  }

  // Members are destroyed in reverse order, so both folders outlive the service and its clients.
  testkit::TempDir root;
  testkit::TempDir data{"qf-data-"};
  std::unique_ptr<testkit::Service> svc;
  std::string aliceToken, bobToken;
  std::unique_ptr<Api> alice, bob;
};

}  // namespace loomhall::api
