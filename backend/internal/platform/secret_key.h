// The per-user key behind Protect/Unprotect; one implementation per operating system.
#pragma once

#include <string>

#include "base/error.h"

namespace loomhall::platform::detail {

// 32 bytes, made on first use and then the same for every process of this user.
Result<std::string> UserKey();
Result<std::string> RandomBytes(size_t n);

}  // namespace loomhall::platform::detail
