#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/opener.h"

namespace quillfen::platform {

namespace {

constexpr std::string_view kOpener = "xdg-open";

// The first executable of that name in PATH; an empty entry or a relative one is skipped,
// so the opener never comes from the working folder.
std::expected<std::string, std::string> FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::unexpected("在 PATH 中找不到 " + std::string(name));
}

}  // namespace

std::expected<SpawnedChild, std::string> StartUrlHandler(const std::string& url) {
  auto program = FindOnPath(kOpener);
  if (!program) return std::unexpected(program.error());
  return SpawnChild(*program, {url});
}

}  // namespace quillfen::platform
