// Our own segment router over httplib: static segments beat parameters at the same position,
// a trailing "/" redirects to the route without it, unknown paths and methods get 404. Paths
// match as sent, still percent-encoded, and each parameter is decoded after the match, so an
// escaped "/" stays inside its segment.
#pragma once

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "api/http.h"

namespace loomhall::api {

class Mux {
 public:
  Mux();
  ~Mux();
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  // Steps run in front of every request, route or not, in the order added.
  void use(Middleware m);
  // Registers `method pattern`; parameter segments are written ":name".
  // `chain` runs after the global steps and before the handler.
  void handle(const std::string& method, const std::string& pattern, Handler h,
              std::vector<Middleware> chain = {});

  // What the transport knows of a request beside its head.
  struct Incoming {
    const httplib::ContentReader* reader = nullptr;  // null: the request has no body to read
    std::string method;        // the request's method, when the transport's copy is not it
    std::stop_token shutdown;  // a stop ends the request's context
  };
  // Entry from the transport. False when the request's body was left unread, so the
  // connection must close after the reply.
  bool serve(const httplib::Request& req, httplib::Response& res, const Incoming& in);

  struct RouteName {
    std::string method, pattern;
  };
  // Every route in the order registered.
  const std::vector<RouteName>& routes() const { return names_; }

 private:
  struct Node;
  struct Route {
    Handler handler;
    std::vector<Middleware> chain;
    std::vector<std::string> paramNames;
  };
  const Route* match(const std::string& method, const std::string& path,
                     std::vector<std::string>& values) const;
  void dispatch(Response& w, Request& r);

  std::unique_ptr<Node> root_;
  std::vector<Middleware> global_;
  std::vector<RouteName> names_;
};

// A handler that calls a route group's member.
template <class Group>
Handler route(Group* group, void (Group::*member)(Response&, Request&)) {
  return [group, member](Response& w, Request& r) { (group->*member)(w, r); };
}

// Splits "/a/b/c" into {"a","b","c"}; an empty path gives no segments.
std::vector<std::string> SplitPath(const std::string& path);

}  // namespace loomhall::api
