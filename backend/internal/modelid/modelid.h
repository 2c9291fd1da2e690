// Rules on a bare model id, shared by the catalogue, the workflow checks and the proxies.
#pragma once

#include <string>
#include <string_view>

namespace loomhall::modelid {

// The id trimmed and lower-cased.
std::string Normalize(std::string_view id);
// Whether the id names a voice-cloning model.
bool IsVoiceEnrollment(std::string_view id);

}  // namespace loomhall::modelid
