// Real PNG files for the stand-in's image answers, so pages and archives meet images they can
// decode and measure. The pixels follow from a seed: the same name always gives the same file.
#include <zlib.h>

#include <algorithm>
#include <charconv>

#include "standin.h"

namespace loomhall::standin {
namespace {

void put32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

std::optional<int> side(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

uint64_t Fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::pair<int, int> FitImageSize(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  int longest = std::max(width, height);
  if (longest <= kMaxImageSide) return {width, height};
  double k = static_cast<double>(kMaxImageSide) / longest;
  return {std::max(1, static_cast<int>(width * k + 0.5)),
          std::max(1, static_cast<int>(height * k + 0.5))};
}

std::optional<std::pair<int, int>> ParseImageSize(std::string_view size) {
  auto x = size.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto w = side(size.substr(0, x));
  auto h = side(size.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return FitImageSize(*w, *h);
}

std::string MakePNG(int width, int height, uint64_t seed) {
  auto [w, h] = FitImageSize(width, height);
  const uint8_t r = static_cast<uint8_t>(seed), g = static_cast<uint8_t>(seed >> 8),
                b = static_cast<uint8_t>(seed >> 16);
  const size_t stride = static_cast<size_t>(w) * 3 + 1;
  std::string raw(stride * h, '\0');
  for (int y = 0; y < h; ++y) {
    char* row = raw.data() + stride * y;
    // A band across the middle third, so the picture is not one flat colour.
    bool band = y >= h / 3 && y < 2 * h / 3;
    for (int x = 0; x < w; ++x) {
      row[1 + 3 * x] = static_cast<char>(band ? 255 - r : r);
      row[2 + 3 * x] = static_cast<char>(band ? 255 - g : g);
      row[3 + 3 * x] = static_cast<char>(band ? 255 - b : b);
    }
  }
  // The seed's bytes in the first pixels, so two seeds never give the same file.
  for (int i = 0; i < 8 && i < w; ++i) raw[1 + 3 * i] = static_cast<char>(seed >> (8 * i));

  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 1);
  packed.resize(packedSize);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, static_cast<uint32_t>(w));
  put32(header, static_cast<uint32_t>(h));
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace loomhall::standin
