// Protection of secrets kept at rest (account tokens, passwords in settings).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace loomhall::platform {

inline constexpr std::string_view kProtectedPrefix = "enc:v1:";

// "enc:v1:" + base64(nonce | ciphertext | tag), AES-256-GCM under this user's key.
Result<std::string> Protect(std::string_view plain);
// The plain text of a protected value; a value without the prefix is returned as it is, so
// values stored before protection still read.
Result<std::string> Unprotect(std::string_view stored);
bool IsProtected(std::string_view stored);
// This user's folder of the key, where other per-user secrets of the product live too ("" when
// the user has no configuration folder).
std::string SecretFolder();

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace loomhall::platform
