// Steps every request passes before its route: recovery, loopback Host check and CORS.
#pragma once

#include <functional>
#include <string>

#include "api/http.h"

namespace loomhall::api {

void recoverStep(Response& w, Request& r, const std::function<void()>& next);
void hostCheckStep(Response& w, Request& r, const std::function<void()>& next);
void corsStep(Response& w, Request& r, const std::function<void()>& next);

// Origins the CORS step echoes: the app's own page and loopback pages.
bool allowedOrigin(const std::string& origin);
bool loopbackHost(const std::string& host);

}  // namespace loomhall::api
