// Smaller copies of pictures, for drawing them at the size they are shown: decoded with libvips,
// which shrinks a JPEG or WebP picture while it decodes it and streams a PNG row by row, so a
// large picture is never held whole.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace loomhall::preview {

// The widths a copy is made at. Powers of two: the smallest step at least as wide as a picture is
// drawn is never more than twice that width, and one file has at most five copies.
inline constexpr std::array<int, 5> kSteps{128, 256, 512, 1024, 2048};

// The content type of every copy: WebP keeps transparency and is small at these sizes.
inline constexpr std::string_view kContentType = "image/webp";

// A width bound as a request sends it: one of kSteps in decimal, else Invalid.
Result<int> ParseStep(std::string_view text);

// A copy of the picture at `path`, `width` pixels wide with its height following (its EXIF
// orientation applied, its colours in sRGB, no metadata), as WebP bytes; nullopt when the
// picture is no wider than that. Invalid for a file that is no JPEG, PNG or WebP picture the
// decoder can read, or one of more than kMaxPixels; Unavailable when the decoder cannot start.
// Safe to call from several threads; at most a few copies are made at once, the rest wait.
inline constexpr int64_t kMaxPixels = int64_t{256} << 20;
Result<std::optional<std::string>> Shrink(const std::filesystem::path& path, int width);

}  // namespace loomhall::preview
