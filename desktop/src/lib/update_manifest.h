// The update server's manifest: versions, the offered release and its publication date.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::shell {

// The manifest's entry for this system.
#if defined(_WIN32)
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#endif

// A semantic version: major.minor.patch, optional pre-release, optional build (ignored when
// comparing).
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};
std::optional<SemVer> ParseSemVer(std::string_view text);

// An RFC 3339 date and time written as "2025-12-01 8:20:03.0 +00:00:00"; nullopt when the
// text is not one.
std::optional<std::string> FormatUpdateDate(std::string_view rfc3339);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // already in the form above
  std::string url;
  std::string signature;  // base64 of the .minisig file
};

// Reads a manifest answered with 200. Nothing when its version is not newer than current.
std::expected<std::optional<Release>, std::string> ParseManifest(
    std::string_view body, std::string_view current, std::string_view platform = kUpdatePlatform);

}  // namespace quillfen::shell
