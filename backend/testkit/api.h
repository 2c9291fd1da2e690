// Signed-in JSON calls against a running service.
#pragma once

#include <string>

#include "base/json.h"
#include "testkit/testkit.h"

namespace testkit {

struct Reply {
  int status = 0;  // 0 when the request failed
  std::string body;
  httplib::Headers headers;
  loomhall::Json json() const;  // null when the body is not JSON
  std::string header(const std::string& name) const;
};

// Writes a session straight into the service's database and returns its bearer token.
// The account token is protected with the key of the service's user (its HOME).
std::string AddSession(const Service& svc, const std::string& userID,
                       const std::string& homeToken = "home-token",
                       const std::string& appCode = "canvas");

// The whole raw reply (status line, headers, body) of a GET over a fresh connection.
std::string RawGet(int port, const std::string& path);

class Api {
 public:
  Api(const Service& svc, std::string token) : client_(svc.client()), token_(std::move(token)) {}
  Reply get(const std::string& path, httplib::Headers extra = {});
  Reply head(const std::string& path, httplib::Headers extra = {});
  Reply del(const std::string& path);
  Reply post(const std::string& path, const loomhall::Json& body);
  Reply put(const std::string& path, const loomhall::Json& body);
  // A raw body with its content type.
  Reply send(const std::string& method, const std::string& path, const std::string& body,
             const std::string& contentType, httplib::Headers extra = {});
  httplib::Client& client() { return *client_; }
  const std::string& token() const { return token_; }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
};

}  // namespace testkit
