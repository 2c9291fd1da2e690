// The update server's side: the manifest route answers what a test put in place (204 while
// there is none), and packages are served with a length, chunked, or broken off after a number
// of bytes. Requests are in the stand-in's log with their headers.
//   PUT    /_update/manifest                 body: the manifest text
//   DELETE /_update/manifest
//   PUT    /_update/packages/{name}?mode=length|chunked|cut&cut_after=N   body: the bytes
//   GET    /packages/{name}
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "standin.h"

namespace loomhall::standin {
namespace {

// The most one provider call writes, so a large package goes out in several steps.
constexpr size_t kPiece = 64 * 1024;

// The bytes are shared and immutable: a download in progress keeps its own reference and finishes
// with the old content even if a PUT replaces the package meanwhile. `cutAfter` matters only in
// "cut" mode.
struct Package {
  std::shared_ptr<const std::string> bytes;
  std::string mode = "length";
  size_t cutAfter = 0;
};

// Held apart from World and guarded by its own `mu`, which each route below locks before touching
// it. An empty optional means no manifest was put in place; a PUT with an empty body still counts
// as one and is answered with 200.
struct UpdateState {
  std::mutex mu;
  std::optional<std::string> manifest;
  std::map<std::string, Package> packages;
};

UpdateState& State() {
  static UpdateState state;
  return state;
}

// Only sets up the reply; the bytes are written later, when the response is sent. The lambdas
// therefore capture the shared pointer by value and need neither the package entry nor the lock by
// then.
Reply Serve(const Package& p) {
  Reply r;
  auto bytes = p.bytes;
  if (p.mode == "chunked") {
    r.stream = [bytes](httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [bytes](size_t offset, httplib::DataSink& sink) {
                                         // A chunked reply has no announced length, so the end
                                         // must be signalled with done(). An empty package ends
                                         // here on the first call.
                                         if (offset >= bytes->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min(kPiece, bytes->size() - offset);
                                         return sink.write(bytes->data() + offset, n);
                                       });
    };
    return r;
  }
  // With a length; "cut" announces the whole length and breaks off after cutAfter bytes.
  size_t stopAt = p.mode == "cut" ? std::min(p.cutAfter, bytes->size()) : bytes->size();
  r.stream = [bytes, stopAt](httplib::Response& res) {
    res.set_content_provider(
        bytes->size(), "application/octet-stream",
        [bytes, stopAt](size_t offset, size_t length, httplib::DataSink& sink) {
          // Returning false makes httplib drop the connection. With a package of 100 bytes and
          // cut_after=40, the client is promised 100, gets 40 and sees the transfer break. A cut
          // at or beyond the size sends everything, and a cut at 0 sends no body bytes.
          if (offset >= stopAt) return false;
          size_t n = std::min({kPiece, length, stopAt - offset});
          return sink.write(bytes->data() + offset, n);
        });
  };
  return r;
}

}  // namespace

void AddUpdateRoutes(Routes& routes) {
  routes.push_back({"GET", "/api/v1/update/canvas/pro-client/latest.json", [](World&, const Call&) {
                      auto& s = State();
                      std::lock_guard lock(s.mu);
                      if (!s.manifest) return Plain(204, "");
                      return Reply{200, *s.manifest, "application/json"};
                    }});
  routes.push_back({"PUT", "/_update/manifest", [](World&, const Call& c) {
                      auto& s = State();
                      std::lock_guard lock(s.mu);
                      s.manifest = c.raw->body;
                      return Plain(200, "ok");
                    }});
  routes.push_back({"DELETE", "/_update/manifest", [](World&, const Call&) {
                      auto& s = State();
                      std::lock_guard lock(s.mu);
                      s.manifest.reset();
                      return Plain(200, "ok");
                    }});
  routes.push_back({"PUT", "/_update/packages/{name}", [](World&, const Call& c) {
                      Package p;
                      p.bytes = std::make_shared<const std::string>(c.raw->body);
                      if (c.hasQuery("mode")) p.mode = c.query("mode");
                      // Checked before anything is stored, so a refused upload leaves an earlier
                      // package of that name as it was.
                      if (p.mode != "length" && p.mode != "chunked" && p.mode != "cut")
                        return Plain(400, "mode: length, chunked or cut");
                      if (p.mode == "cut") {
                        try {
                          // An absent cut_after reads as "", which stoull rejects by throwing, so
                          // "cut" without a number gets a 400.
                          p.cutAfter = std::stoull(c.query("cut_after"));
                        } catch (...) {
                          return Plain(400, "cut_after: a number of bytes");
                        }
                      }
                      auto& s = State();
                      std::lock_guard lock(s.mu);
                      // A second upload under the same name replaces the first, mode included.
                      s.packages[c.params.at("name")] = std::move(p);
                      return Plain(200, "ok");
                    }});
  routes.push_back({"GET", "/packages/{name}", [](World&, const Call& c) {
                      auto& s = State();
                      std::lock_guard lock(s.mu);
                      auto it = s.packages.find(c.params.at("name"));
                      if (it == s.packages.end()) return Plain(404, "no such package");
                      // The lock covers the lookup and the copy of the pointer, not the transfer,
                      // so a slow download does not block the other update routes.
                      return Serve(it->second);
                    }});
}

}  // namespace loomhall::standin
