// Helpers of the video frame and join routes shared with the workflow steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "storage/file.h"

namespace loomhall::api {

// At most this many bytes of one library video are copied into a work folder.
inline constexpr int64_t kVideoCopyLimit = int64_t{1} << 30;

// Creates (or empties) the file at `path` and copies the reader into it, up to kVideoCopyLimit
// bytes. Too much or nothing at all is an error; a partial file is left for the work folder's
// removal.
Result<void> writeLimited(const std::filesystem::path& path, const storage::Reader& r,
                          int64_t limit = kVideoCopyLimit);

// The library file name of a join's result: trimmed, "合并视频.mp4" when empty, ".mp4" added
// unless it already ends so (any case).
std::string joinResultName(std::string_view name);

// A library file's storage name: the name's last path element, "file" when that is empty,
// "." or "..".
std::string libraryBaseName(std::string_view name);

}  // namespace loomhall::api
