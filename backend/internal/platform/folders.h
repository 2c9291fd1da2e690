// The user folders the service and the shell rely on, per operating system.
#pragma once

#include <string>

namespace loomhall::platform {

// The folder holding the running executable; "" when it cannot be found.
std::string ExecutableDir();
// The user's roaming configuration folder (APPDATA on Windows, XDG_CONFIG_HOME or ~/.config
// here); "" when it cannot be determined.
std::string UserConfigDir();
// The user's home folder; "" when it cannot be determined.
std::string HomeDir();
// The user's Documents folder (~/Documents here); "" without a home folder.
std::string DocumentsDir();

}  // namespace loomhall::platform
