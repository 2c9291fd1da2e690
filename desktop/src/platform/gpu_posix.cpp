/*
 * Searches a device folder for a renderD entry that this process may both read and write, stopping
 * at the first match.
 */
#include <unistd.h>

#include <system_error>

#include "platform/gpu.h"

namespace quillfen::platform {

bool HasGpuRenderNode(const std::filesystem::path& dri) {
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop body never runs and the answer is false.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace quillfen::platform
