/*
 * Checks, repairs and trims UTF-8 text. The three public functions walk the bytes with
 * SequenceLength, which either accepts a whole sequence and gives its code point or returns 0.
 * What a 0 means is the caller's choice: invalid text, one replacement mark, or the end of
 * trimming.
 */
#include "lib/text.h"

#include <cstdint>

namespace quillfen::shell {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t SequenceLength(std::string_view s, size_t i, char32_t* cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  size_t n;
  char32_t v;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by n. C0 AF decodes to 0x2F, below the
  // 0x80 that two bytes need, so it is refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = SequenceLength(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string DecodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = SequenceLength(bytes, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so a valid character right after a broken lead byte is kept.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  char32_t cp;
  size_t start = 0;
  while (start < s.size()) {
    size_t n = SequenceLength(s, start, &cp);
    if (n == 0 || !IsSpace(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t n = SequenceLength(s, k, &cp);
    // The sequence must end exactly at end: in "a\x80" the step back lands on the one-byte a,
    // which leaves the stray byte uncovered, so trimming stops.
    if (n == 0 || k + n != end || !IsSpace(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

}  // namespace quillfen::shell
