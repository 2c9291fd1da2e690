// Sign-in, the one local session and the sign-in check, sign-out, bridge tokens and the
// settings in config.json.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "config/config.h"
#include "home/client.h"
#include "store/store.h"

namespace loomhall::api {

// The password part of "user:password@address" (between the first ":" and the last "@")
// replaced by six asterisks; other texts unchanged.
std::string maskDSN(const std::string& dsn);

struct AuthRoutes {
  store::Store& repo;
  home::Client& home;
  const config::Config& cfg;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  // The sign-in check in front of the signed-in group.
  void requireAuth(Response& w, Request& r, const std::function<void()>& next);

  void loginPassword(Response& w, Request& r);
  void loginSMS(Response& w, Request& r);
  void loginToken(Response& w, Request& r);
  void sendSMS(Response& w, Request& r);
  void me(Response& w, Request& r);
  void logout(Response& w, Request& r);
  void mintAppToken(Response& w, Request& r);
  void getSettings(Response& w, Request& r);
  void putSettings(Response& w, Request& r);

 private:
  void completeLogin(const Ctx& ctx, Response& w, const std::string& homeToken,
                     const std::string& accountID);
};

}  // namespace loomhall::api
