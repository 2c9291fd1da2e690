// The folder that the maker's programs share for their exchange files (the app card, the dock
// and request files), named the same way by every program that looks for it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillfen::kit {

// One environment variable; nothing when it is unset.
using GetEnv = std::function<std::optional<std::string>(const char* name)>;

// The environment of this process.
std::optional<std::string> ProcessEnv(const char* name);

// APPDATA/Quillfen when APPDATA is set and not empty (Windows, or whoever sets it here); else
// XDG_CONFIG_HOME/Quillfen when that is an absolute path; else HOME/.config/Quillfen when HOME
// is absolute; nothing otherwise.
std::optional<std::filesystem::path> SharedFolder(const GetEnv& env);

}  // namespace quillfen::kit
