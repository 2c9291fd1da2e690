/*
 * Picks the shared folder by trying environment variables in a fixed order and taking the first
 * usable one. The lookup is passed in as a function, so the rules can run on made-up values;
 * ProcessEnv is the real one.
 */
#include "lib/shared_folder.h"

#include <cstdlib>

namespace quillfen::kit {

namespace {

constexpr const char* kFolderName = "Quillfen";

// The base-directory rules ignore a relative value; so is a relative home.
std::optional<std::filesystem::path> Absolute(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> ProcessEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> SharedFolder(const GetEnv& env) {
  // An empty APPDATA counts as unset; otherwise the path would become the relative "Quillfen".
  if (auto appData = env("APPDATA"); appData && !appData->empty())
    return std::filesystem::path(*appData) / kFolderName;
  if (auto config = Absolute(env("XDG_CONFIG_HOME"))) return *config / kFolderName;
  if (auto home = Absolute(env("HOME"))) return *home / ".config" / kFolderName;
  return std::nullopt;
}

}  // namespace quillfen::kit
