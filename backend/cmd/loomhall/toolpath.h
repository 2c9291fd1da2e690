// Extends the process's own PATH so a shipped or installed ffmpeg is found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loomhall::cmd {

// Splits a PATH value by the Windows list rules: ';' separates except inside double quotes,
// quotes are removed, empty entries stay, an empty value has no entries.
std::vector<std::string> SplitWindowsList(std::string_view value);
// Splits a PATH value by the POSIX rule: ':' separates, empty entries stay.
std::vector<std::string> SplitPOSIXList(std::string_view value);

// The PATH that results from adding the missing candidates after the existing entries, or
// nullopt when every candidate is already there (compared exactly, case-sensitive).
std::optional<std::string> ExtendToolPath(std::string_view path,
                                          const std::vector<std::string>& candidates);

// Candidates: the executable's folder, its "ffmpeg" subfolder, and ffmpeg/bin under ProgramFiles.
std::vector<std::string> ToolPathCandidates(std::string_view exeDir, std::string_view programFiles);

void ensureToolPath();

}  // namespace loomhall::cmd
