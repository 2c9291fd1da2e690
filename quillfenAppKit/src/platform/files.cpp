/*
 * Creates the whole path, then restricts only the last folder; parents keep their default rights.
 */
#include "platform/files.h"

namespace quillfen::kit::platform {

std::expected<void, std::string> MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return RestrictFolder(folder);
}

}  // namespace quillfen::kit::platform
