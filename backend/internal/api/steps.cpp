/*
 * Request steps that run before a route. A step either calls `next` to pass the request inward or
 * writes its own reply and returns, which ends the chain. The recovery step catches exceptions
 * only from what runs inside its `next`, so it has to stand outside the steps it should cover. The
 * Host and CORS steps judge header text through two stateless checks.
 */
#include "api/steps.h"

#include <unistd.h>

#include "api/helpers.h"
#include "base/log.h"
#include "base/strings.h"

namespace loomhall::api {

void recoverStep(Response& w, Request& r, const std::function<void()>& next) {
  try {
    next();
  } catch (const std::exception& e) {
    std::string report = log::NowRFC3339Millis() + " panic recovered: " + r.method() + " " +
                         r.path() + ": " + e.what() + "\n";
    // The whole report goes out in one unbuffered write; if that fails, nothing is left to report
    // it to.
    ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
    (void)ignored;
    // A reply that has already started keeps its status; only an unstarted one becomes an empty
    // 500.
    if (!w.started()) w.write(500, "", "");
  } catch (...) {
    std::string report =
        log::NowRFC3339Millis() + " panic recovered: " + r.method() + " " + r.path() + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
    (void)ignored;
    if (!w.started()) w.write(500, "", "");
  }
}

bool loopbackHost(const std::string& hostHeader) {
  std::string host = hostHeader;
  // Brackets keep the address's own colons apart from the port's: "[::1]:8080" leaves rest ":8080"
  // and host "::1". Other spellings of the same address are refused.
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string::npos) return false;
    std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    host = host.substr(1, close - 1);
    return host == "::1";
  }
  // The port is dropped unchecked, so "localhost:8080" becomes "localhost"; an unbracketed "::1"
  // becomes empty and fails below.
  if (auto colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
  host = ToLowerASCII(host);
  if (host == "localhost") return true;
  // 127.0.0.0/8
  auto parts = Split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const auto& p : parts) {
    // The length and digit tests come first, so stoi sees one to three digits and cannot throw.
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(p) > 255)
      return false;
  }
  return true;
}

bool allowedOrigin(const std::string& origin) {
  if (origin == "app://localhost" || origin == "https://app.localhost" ||
      origin == "http://app.localhost")
    return true;
  for (std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (!origin.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(origin).substr(prefix.size());
    if (rest.empty()) return true;
    // After the prefix only a port may follow: ":5173" passes, while ":" alone or a longer host
    // name such as ".example" is refused.
    if (rest[0] != ':' || rest.size() == 1) return false;
    return rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

void hostCheckStep(Response& w, Request& r, const std::function<void()>& next) {
  // Refuses pages that reach us through a rebound DNS name.
  if (r.hasHeader("Host") && !loopbackHost(r.header("Host"))) {
    writeError(w, 403, "只接受本机地址的请求");
    return;
  }
  next();
}

void corsStep(Response& w, Request& r, const std::function<void()>& next) {
  std::string vary = w.header("Vary");
  // Set before the origin is judged, so the 403 carries it too; an earlier "Accept" becomes
  // "Accept, Origin".
  w.replaceHeader("Vary", vary.empty() ? "Origin" : vary + ", Origin");
  std::string origin = r.header("Origin");
  if (!origin.empty()) {
    if (!allowedOrigin(origin)) {
      writeError(w, 403, "不允许的来源");
      return;
    }
    w.setHeader("Access-Control-Allow-Origin", origin);
  }
  w.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
  w.setHeader("Access-Control-Allow-Headers",
              "Authorization, Content-Type, Accept, Range, X-Requested-With");
  w.setHeader("Access-Control-Expose-Headers",
              "Content-Disposition, Content-Length, Content-Range, Accept-Ranges");
  w.setHeader("Access-Control-Max-Age", "600");
  // Preflights end here and never reach a route or its sign-in check.
  if (r.method() == "OPTIONS") {
    w.write(204, "", "");
    return;
  }
  next();
}

}  // namespace loomhall::api
