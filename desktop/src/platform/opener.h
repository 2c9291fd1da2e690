// Handing an address to the desktop's own handler (browser, mail program, dialler).
#pragma once

#include <expected>
#include <string>

#include "platform/child_process.h"

namespace quillfen::platform {

// Starts the system's opener for url as a child (xdg-open from PATH here), the address as its
// one argument and no shell in between. The error is the system's text.
std::expected<SpawnedChild, std::string> StartUrlHandler(const std::string& url);

}  // namespace quillfen::platform
