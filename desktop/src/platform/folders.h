// The user folders the shell relies on, per operating system.
#pragma once

#include <expected>
#include <string>

namespace quillfen::platform {

// The folder holding the running executable.
std::expected<std::string, std::string> ExecutableDir();
// The per-user application data folder (APPDATA on Windows; XDG_DATA_HOME, else
// ~/.local/share, here).
std::expected<std::string, std::string> UserDataDir();
// The user's home folder.
std::expected<std::string, std::string> HomeDir();
// This process's id.
long ProcessId();

}  // namespace quillfen::platform
