/*
 * Provides the text primitives for trimming, UTF-8 checks, name and id rules, quoting, random ids,
 * hex and percent-encoding. The functions share no mutable state and work on bytes, independent of
 * the locale. Those that move by code point lean on seqLen, which yields 1 for a malformed byte,
 * so their loops advance on bad input too; IsValidUTF8 is the separate strict check. IsBlank,
 * FirstTrimmed and FirstNonEmpty all take their idea of white space from TrimSpace. The decoders
 * answer nullopt on a bad escape, while RandomHex and NewID throw when RAND_bytes fails.
 */
#include "base/strings.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace loomhall {
namespace {

// Length of a UTF-8 sequence starting at s[i], 1 for an invalid byte.
size_t seqLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 110xxxxx means 2 bytes, 1110xxxx 3 and 11110xxx 4. Only the
  // shape is tested here, so overlong forms and surrogates still count as one sequence.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the text counts byte by byte, which keeps i + n within s for
  // the callers.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
  }
  return n;
}

// Tells whether a white-space character starts at s[i] and sets len to its bytes. The caller must
// pass i < s.size(); on false, len is 1 and says nothing about the character there.
bool isSpaceAt(std::string_view s, size_t i, size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
  // U+0085, U+00A0
  if (c == 0xc2 && i + 1 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    if (d == 0x85 || d == 0xa0) {
      len = 2;
      return true;
    }
  }
  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
  if (c == 0xe2 && i + 2 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]), e = static_cast<unsigned char>(s[i + 2]);
    if ((d == 0x80 && (e <= 0x8a || e == 0xa8 || e == 0xa9 || e == 0xaf)) ||
        (d == 0x81 && e == 0x9f)) {
      len = 3;
      return true;
    }
  }
  if (c == 0xe3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) == 0x80) {
    len = 3;
    return true;
  }
  return false;
}

}  // namespace

// Returns a view into the caller's text, so it is valid only as long as that text is. Blanks
// inside are kept: after the front is trimmed, "a b " moves end to 1 and then 3, giving "a b".
std::string_view TrimSpace(std::string_view s) {
  size_t len = 0;
  while (!s.empty() && isSpaceAt(s, 0, len)) s.remove_prefix(len);
  // Walk forward by code points so multi-byte spaces at the end are seen whole.
  size_t i = 0, end = 0;
  while (i < s.size()) {
    if (isSpaceAt(s, i, len)) {
      i += len;
    } else {
      i += seqLen(s, i);
      // Only a non-blank character moves end, so a trailing run of blanks falls outside the
      // result.
      end = i;
    }
  }
  return s.substr(0, end);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsBlank(std::string_view s) {
  return TrimSpace(s).empty();
}

namespace {

// The bytes of the control character at s[i]; 0 when none starts there.
size_t controlCharAt(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  if (c == 0xc2 && i + 1 < s.size()) {
    auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

}  // namespace

bool HasControlChars(std::string_view s) {
  // Stepping by single bytes is enough: 0xC2 is never a continuation byte, so in valid UTF-8 it
  // cannot turn up inside another character.
  for (size_t i = 0; i < s.size(); ++i) {
    if (controlCharAt(s, i)) return true;
  }
  return false;
}

std::string WithoutControlChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (size_t n = controlCharAt(s, i)) {
      i += n;
      continue;
    }
    out += s[i++];
  }
  return out;
}

bool IsValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    // min is the smallest code point that needs n bytes. A smaller result is an overlong form: E0
    // 80 80 decodes to 0, below 0x800, and is refused.
    char32_t cp, min;
    if (c >= 0xc2 && c <= 0xdf) {
      n = 2, cp = c & 0x1f, min = 0x80;
    } else if ((c >> 4) == 0xe) {
      n = 3, cp = c & 0x0f, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;  // a continuation byte, C0/C1 (always overlong) or F5 to FF
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (d & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

bool IsNameText(std::string_view s) {
  return IsValidUTF8(s) && !HasControlChars(s);
}

bool IsPlainID(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string FirstTrimmed(std::initializer_list<std::string_view> values) {
  for (auto v : values) {
    auto t = TrimSpace(v);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string FirstNonEmpty(std::initializer_list<std::string_view> values) {
  for (auto v : values) {
    if (!IsBlank(v)) return std::string(v);
  }
  return "";
}

std::string Truncate(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // Moving by whole sequences means the cut never falls inside a well-formed character; a text
    // shorter than n comes back complete.
    i += seqLen(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// The lead byte carries the length mark and the top bits, and each later byte six more: U+20AC
// becomes E2, 82, AC. The value is not checked, so surrogates and numbers past U+10FFFF are for
// the caller to keep out.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t CodePointCount(std::string_view s) {
  size_t i = 0, count = 0;
  while (i < s.size()) {
    i += seqLen(s, i);
    ++count;
  }
  return count;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t n = seqLen(s, i);
    auto c = static_cast<unsigned char>(s[i]);
    // Multi-byte sequences are copied as they are; a stray byte from 0x80 up has length 1 and ends
    // up as \xNN below.
    if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string RandomHex(size_t nBytes) {
  std::string raw(nBytes, '\0');
  // RAND_bytes reports success with 1 only. Throwing on anything else keeps a buffer that was not
  // filled, still all zeros, from being returned as random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(nBytes)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return HexEncode(raw);
}

std::string NewID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xff
  // becomes 0x4f and 0xbf. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the closing NUL make 37.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

// Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty field, so
// the result is never an empty list.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give a negative index
  // into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  // Left as they are, these would move the path up instead of naming something in it.
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  std::string out;
  for (unsigned char c : segment) {
    if (unreserved(c) ||
        std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // A literal '+' lands here and becomes %2B, so QueryUnescape can tell it from a space.
      percent(out, c);
    }
  }
  return out;
}

namespace {
// Decodes in one pass, so text made by an escape is not decoded again: "%2541" gives "%41". The
// result may hold any byte, NUL and '/' included, and need not be valid UTF-8.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 refuses it before s[i + 2] is
      // read.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> QueryUnescape(std::string_view s) {
  return unescape(s, true);
}

std::optional<std::string> PathUnescape(std::string_view s) {
  return unescape(s, false);
}

}  // namespace loomhall
