// The few system calls the kit's app card needs, per operating system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillfen::kit::platform {

long ProcessId();
// Whether a process with this id runs now (ours included).
bool ProcessRuns(long pid);
// Creates folder and any missing parents; folder itself is then open to this user only.
std::expected<void, std::string> MakePrivateFolder(const std::filesystem::path& folder);
// Makes folder open to this user only; each system's own form.
std::expected<void, std::string> RestrictFolder(const std::filesystem::path& folder);
// Writes bytes to folder/tempName (open to this user only, never through a link), flushes it
// to disk and renames it over folder/name; on failure the temporary is removed.
std::expected<void, std::string> ReplaceFilePrivately(const std::filesystem::path& folder,
                                                      const std::string& tempName,
                                                      const std::string& name,
                                                      std::string_view bytes);

}  // namespace quillfen::kit::platform
