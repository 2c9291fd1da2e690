/*
 * Routes requests through a tree with one level per path segment. Registration grows the tree from
 * patterns; serving wraps the transport's request, runs the global steps, then looks up the route,
 * fills in its path values and runs its own chain and handler. Nothing here takes a lock, so steps
 * and routes must be in place before requests are served on other threads.
 */
#include "api/router.h"

#include "api/helpers.h"
#include "base/strings.h"

namespace loomhall::api {

// Patterns that name a parameter differently share one param child, so the names are kept in each
// Route, not here.
struct Mux::Node {
  std::map<std::string, std::unique_ptr<Node>> statics;
  std::unique_ptr<Node> param;
  std::map<std::string, Route> routes;  // by method
};

Mux::Mux() : root_(std::make_unique<Node>()) {}
// Defined here because destroying root_ needs the complete Node.
Mux::~Mux() = default;

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  // "<=" lets a trailing "/" yield a last empty segment: "/a/" gives {"a", ""}, which keeps it
  // distinct from "/a".
  while (i <= path.size()) {
    size_t p = path.find('/', i);
    if (p == std::string::npos) p = path.size();
    out.push_back(path.substr(i, p - i));
    i = p + 1;
  }
  // "/" and "" both arrive here as one empty segment and become the root, with no segments.
  if (out.size() == 1 && out[0].empty()) out.clear();
  return out;
}

void Mux::use(Middleware m) {
  global_.push_back(std::move(m));
}

void Mux::handle(const std::string& method, const std::string& pattern, Handler h,
                 std::vector<Middleware> chain) {
  Node* n = root_.get();
  Route route{std::move(h), std::move(chain), {}};
  for (const auto& seg : SplitPath(pattern)) {
    if (!seg.empty() && seg[0] == ':') {
      route.paramNames.push_back(seg.substr(1));
      if (!n->param) n->param = std::make_unique<Node>();
      n = n->param.get();
    } else {
      auto& child = n->statics[seg];
      if (!child) child = std::make_unique<Node>();
      n = child.get();
    }
  }
  n->routes[method] = std::move(route);
  names_.push_back({method, pattern});
}

namespace {
// No route is deeper than this; longer paths are refused before any walk.
constexpr size_t kMaxSegments = 16;
}  // namespace

const Mux::Route* Mux::match(const std::string& method, const std::string& path,
                             std::vector<std::string>& values) const {
  auto segs = SplitPath(path);
  values.clear();
  if (segs.size() > kMaxSegments) return nullptr;
  // Static children first; a parameter matches one non-empty segment.
  std::function<const Route*(const Node*, size_t)> walk = [&](const Node* n,
                                                              size_t d) -> const Route* {
    if (d == segs.size()) {
      auto it = n->routes.find(method);
      return it == n->routes.end() ? nullptr : &it->second;
    }
    if (auto it = n->statics.find(segs[d]); it != n->statics.end()) {
      // A dead end below a static child falls back to the parameter: with /a/b/c and /a/:x/d
      // registered, /a/b/d matches the second with x = "b".
      if (auto* r = walk(it->second.get(), d + 1)) return r;
    }
    if (n->param && !segs[d].empty()) {
      values.push_back(segs[d]);
      if (auto* r = walk(n->param.get(), d + 1)) return r;
      // Drops the abandoned branch's value, so values stay aligned with paramNames.
      values.pop_back();
    }
    return nullptr;
  };
  return walk(root_.get(), 0);
}

bool Mux::serve(const httplib::Request& req, httplib::Response& res, const Incoming& in) {
  Request r(req, in.reader, in.method);
  Response w(res);
  std::stop_source cancel;
  r.ctx = Ctx().withStop(cancel.get_token());
  r.stop = cancel;
  // Runs at once if shutdown was already requested. Declared after cancel, it is destroyed first,
  // so the reference holds.
  std::stop_callback onShutdown(in.shutdown, [&cancel] { cancel.request_stop(); });

  size_t i = 0;
  // A step that does not call next ends the request there. next refers to locals, so it must not
  // be called after serve returns.
  std::function<void()> next = [&] {
    if (i < global_.size()) {
      auto& m = global_[i++];
      m(w, r, next);
      return;
    }
    dispatch(w, r);
  };
  next();
  // The transport marks a failed read as 400; the handler's answer stands.
  int status = res.status;
  bool inStep = false;
  try {
    inStep = r.drain();
  } catch (...) {
    // Whatever went wrong in the read, the stream past it cannot be trusted.
  }
  // A negative status means none was set, which counts as 200.
  res.status = status < 0 ? 200 : status;
  return inStep;
}

void Mux::dispatch(Response& w, Request& r) {
  if (r.badFraming()) {
    writeError(w, 400, kMsgBodyUnreadable);
    return;
  }
  std::vector<std::string> values;
  const std::string path = r.rawPath();
  const Route* route = match(r.method(), path, values);
  if (!route && path.size() > 1 && path.back() == '/') {
    std::string trimmed = path.substr(0, path.size() - 1);
    // Redirects only when the trimmed path has a route for the same method.
    if (match(r.method(), trimmed, values)) {
      std::string target = trimmed;
      auto q = r.rawQuery();
      if (!q.empty()) target += "?" + q;
      w.setHeader("Location", target);
      // 307 makes the client repeat the method and body, which 301 does not guarantee.
      w.write(r.method() == "GET" ? 301 : 307, "", "");
      return;
    }
  }
  // A known path with an unregistered method ends here too.
  if (!route) {
    w.write(404, "404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  for (size_t k = 0; k < route->paramNames.size() && k < values.size(); ++k) {
    // A malformed escape is kept as sent.
    auto decoded = PathUnescape(values[k]);
    r.setPathValue(route->paramNames[k], decoded ? std::move(*decoded) : values[k]);
  }
  size_t i = 0;
  std::function<void()> next = [&] {
    if (i < route->chain.size()) {
      auto& m = route->chain[i++];
      m(w, r, next);
      return;
    }
    route->handler(w, r);
  };
  next();
}

}  // namespace loomhall::api
