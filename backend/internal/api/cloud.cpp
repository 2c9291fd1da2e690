// The per-project cloud sync hooks the project and file routes call.
#include "api/server.h"

namespace loomhall::api {

// Cloud drive sync is not wired in yet: new and changed project files stay local.
void ContentAPI::startProjectCloudSync(const Ctx&, const std::string&) {}

std::string ContentAPI::projectCloudError(const std::string&) { return ""; }

}  // namespace loomhall::api
