// The listening HTTP server: cpp-httplib parses and answers with no-delay sockets; connections
// wait between requests without a worker (connections.h) and a pool grows with the requests,
// so long polls, slow work and idle or slow clients never starve other routes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/router.h"
#include "base/error.h"

namespace loomhall::api {

struct ServerOptions {
  std::chrono::seconds headerTimeout{15};
  size_t maxThreads = 1024;
};

class HttpServer {
 public:
  HttpServer(Mux& mux, ServerOptions opts = {});
  ~HttpServer();

  // Binds "host:port" (port 0 = any free port). Returns the address as bound, "host:port".
  Result<std::string> listen(const std::string& addr);
  // Serves until shutdown(); returns an error only when serving failed.
  Result<void> serve();
  // Stops accepting, stops the context of every request in progress (so its remote calls and
  // children end) and waits up to `grace` for them to answer; returns true when they all
  // finished in time.
  bool shutdown(std::chrono::milliseconds grace);

 private:
  class Transport;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits "host:port" or "[v6]:port"; an empty host means every interface.
Result<std::pair<std::string, int>> SplitHostPort(const std::string& addr);

}  // namespace loomhall::api
