// The kit's loopback HTTP server: POST "/sign-in", "/mcp" and "/focus", each behind the bearer
// secret, the last two also behind the signed-in account. Each connection has its own thread
// (a tool call may hold it for 30 seconds), with a cap on how many run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "lib/kit_host.h"

namespace quillfen::kit {

struct ServerLimits {
  std::size_t maxBody = 1u << 20;        // a body of exactly this many bytes is accepted
  std::size_t maxConnections = 64;       // further connections wait to be accepted
  std::chrono::milliseconds idle{5000};  // a connection silent this long is dropped
};

class LocalServer {
 public:
  virtual ~LocalServer() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting, ends every connection and waits for their threads. Requests waiting for
  // the front end must have been released first (the kit closes its pending table).
  virtual void Stop() = 0;
};

// Binds 127.0.0.1 at a port the system picks and serves until Stop or the process ends.
std::expected<std::unique_ptr<LocalServer>, std::string> StartLocalServer(
    std::shared_ptr<KitHost> host, std::string secret, ServerLimits limits = {});

}  // namespace quillfen::kit
