/*
 * Reduces a model id to one spelling, so the enrollment check is an exact comparison with two
 * names.
 */
#include "modelid/modelid.h"

#include "base/strings.h"

namespace loomhall::modelid {

std::string Normalize(std::string_view id) {
  return ToLowerASCII(TrimSpace(id));
}

bool IsVoiceEnrollment(std::string_view id) {
  std::string n = Normalize(id);
  return n == "voice-enrollment" || n == "qwen-voice-enrollment";
}

}  // namespace loomhall::modelid
