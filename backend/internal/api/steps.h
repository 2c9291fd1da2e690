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
bool AllowedOrigin(const std::string& origin);
bool LoopbackHost(const std::string& host);

}  // namespace loomhall::api
