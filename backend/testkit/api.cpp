/*
 * Lets a test act as a signed-in client of a running service. AddSession opens the service's
 * database itself, inserts a session row and hands back the bearer token; an Api built with that
 * token adds it to each request it sends. The get, head, del, post and put calls all go through
 * Api::send, which turns the client's result into a Reply. RawGet bypasses the HTTP client and
 * works on a plain socket.
 */
#include "testkit/api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/strings.h"
#include "base/time.h"
#include "db/db.h"
#include "platform/secret.h"
#include "storage/file.h"

namespace testkit {

loomhall::Json Reply::json() const {
  // A parse failure ends up as a null Json, so a test that reads a field sees a failed expectation
  // and not a parse error.
  auto v = loomhall::ParseJSON(body);
  return v ? *v : loomhall::Json();
}

std::string Reply::header(const std::string& name) const {
  // Header names match whatever their case. A missing header and an empty one both read as "", and
  // of a repeated header just one value is returned.
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::string AddSession(const Service& svc, const std::string& userID, const std::string& homeToken,
                       const std::string& appCode) {
  ::setenv("HOME", (svc.dataDir() / "home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto database = loomhall::db::Open(svc.dbDriver(), svc.dbDSN());
  if (!database) {
    // ADD_FAILURE and a return, because the fatal ASSERT macros work only in functions returning
    // void. The caller goes on with an empty token.
    ADD_FAILURE() << database.error().message;
    return "";
  }
  // Written by hand, not through ReplaceSession, so tests can keep several users signed in.
  std::string token = "tok-" + userID + "-" + loomhall::RandomHex(8);
  // Has to follow the setenv above, since the key is found through HOME. That change applies to
  // the whole test process and is not undone here.
  auto sealed = loomhall::platform::Protect(homeToken);
  if (!sealed) {
    ADD_FAILURE() << sealed.error().message;
    return "";
  }
  auto now = loomhall::Now();
  // The row holds the SHA-256 of the token, while the caller gets the token itself. The user ID
  // also serves as the name, and both times are the same instant.
  auto r = (*database)->exec(
      loomhall::Ctx(),
      "INSERT INTO sessions (token, home_token, home_app_code, user_id, name, phone, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {loomhall::Sha256Hex(token), *sealed, appCode, userID, userID, "13800000000", now, now});
  if (!r) ADD_FAILURE() << r.error().message;
  (*database)->Close();
  return token;
}

std::string RawGet(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // "Connection: close" makes the server end the stream after its reply, and that end is what
    // stops the read loop below. If connecting fails, the result is an empty string.
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Reply Api::send(const std::string& method, const std::string& path, const std::string& body,
                const std::string& contentType, httplib::Headers extra) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = std::move(extra);
  if (!token_.empty()) req.set_header("Authorization", "Bearer " + token_);
  // A body travels only together with a content type; with an empty type the body argument is
  // ignored, which is how get, head and del send none.
  if (!contentType.empty()) {
    req.set_header("Content-Type", contentType);
    req.body = body;
  }
  auto res = client_->send(req);
  Reply out;
  // No response at all leaves status at 0, so callers can tell it from any HTTP status.
  if (!res) return out;
  out.status = res->status;
  out.body = res->body;
  out.headers = res->headers;
  return out;
}

Reply Api::get(const std::string& path, httplib::Headers extra) {
  return send("GET", path, "", "", std::move(extra));
}
Reply Api::head(const std::string& path, httplib::Headers extra) {
  return send("HEAD", path, "", "", std::move(extra));
}
Reply Api::del(const std::string& path) {
  return send("DELETE", path, "", "");
}
Reply Api::post(const std::string& path, const loomhall::Json& body) {
  return send("POST", path, loomhall::DumpJSON(body), "application/json");
}
Reply Api::put(const std::string& path, const loomhall::Json& body) {
  return send("PUT", path, loomhall::DumpJSON(body), "application/json");
}

}  // namespace testkit
