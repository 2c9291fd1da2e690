// File helpers: atomic replacement and paths that must stay inside a root.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace loomhall {

namespace fs = std::filesystem;

// Writes to a uniquely named temporary file beside the target, fsyncs it, then renames it over
// the target, so a reader sees the old or the new content, never a torn one.
Result<void> WriteFileAtomic(const fs::path& target, std::string_view data, mode_t mode = 0644);
// True for the temporary names WriteFileAtomic makes ("<target>.tmp-XXXXXX"); one left behind
// is a write a crash cut short.
bool IsWriteTemporary(std::string_view name);
// Makes an empty, uniquely named folder beside `target` (".<name>.moving-XXXXXX") for a copy
// that is renamed to the target only once it is whole.
Result<fs::path> MakeMoveTemporary(const fs::path& target);
// True for the names MakeMoveTemporary makes; one left behind is a copy a crash cut short.
bool IsMoveTemporary(std::string_view name);

Result<std::string> ReadWholeFile(const fs::path& path);

// Joins a relative path from outside input under root. The relative part is cleaned lexically;
// absolute paths, NUL bytes and anything that climbs out of root are refused.
Result<fs::path> JoinInside(const fs::path& root, std::string_view rel);

// True when `p` equals `root` or lies beneath it, compared by path components after lexical
// normalisation (never by string prefix).
bool IsWithin(const fs::path& root, const fs::path& p);

// "errno text" in the form the C library gives.
std::string ErrnoText(int err);

}  // namespace loomhall
