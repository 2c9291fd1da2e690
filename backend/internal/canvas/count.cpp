// Node counting straight over the document text. A full JSON parse of a large canvas costs more
// than writing it, so the bytes are scanned once, accepting exactly what ParseJSON accepts and
// giving the count the parsed value would give.
#include <locale.h>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "canvas/store.h"

namespace loomhall::canvas {
namespace {

using u8 = unsigned char;

// One open array or object. Members of an object are kept only once they add to the count,
// so that a later member of the same name can take their place, as the parsed value keeps the
// last of duplicate names.
struct Frame {
  bool object = false;
  int64_t sum = 0;
  int64_t length = 0;       // elements of an array
  std::string_view rawKey;  // the member being read, as written
  std::string keyBuf;       // the same with its escapes resolved, when it had any
  bool resolved = false;
  std::unique_ptr<std::unordered_map<std::string_view, int64_t>> counted;

  void reset(bool isObject) {
    object = isObject;
    sum = 0;
    length = 0;
    rawKey = {};
    resolved = false;
    if (counted) counted->clear();
  }
  std::string_view key() const { return resolved ? std::string_view(keyBuf) : rawKey; }
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view doc) : s_(doc) {}

  NodeCount run();

 private:
  enum class Tok {
    Error,
    End,
    BeginArray,
    EndArray,
    BeginObject,
    EndObject,
    Colon,
    Comma,
    String,
    Scalar
  };

  Tok next();
  bool string();
  bool codepoint(size_t& i, int& out) const;
  bool number();
  bool literal(std::string_view word);

  // A finished value of `total` nodes inside the innermost open frame; `arrayLength` >= 0 when
  // the value was an array.
  void finish(int64_t total, int64_t arrayLength);
  bool open(bool object);

  std::string_view s_;
  size_t i_ = 0;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::deque<std::string> keptKeys_;  // resolved keys that a counted member still refers to
  std::string_view lastString_;
  bool lastHadEscape_ = false;
  int64_t result_ = 0;
};

Scanner::Tok Scanner::next() {
  while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  // The reader treats a NUL byte between tokens as the end of the text.
  if (i_ >= s_.size() || s_[i_] == '\0') return Tok::End;
  char c = s_[i_];
  switch (c) {
    case '[':
      ++i_;
      return Tok::BeginArray;
    case ']':
      ++i_;
      return Tok::EndArray;
    case '{':
      ++i_;
      return Tok::BeginObject;
    case '}':
      ++i_;
      return Tok::EndObject;
    case ':':
      ++i_;
      return Tok::Colon;
    case ',':
      ++i_;
      return Tok::Comma;
    case '"':
      return string() ? Tok::String : Tok::Error;
    case 't':
      return literal("true") ? Tok::Scalar : Tok::Error;
    case 'f':
      return literal("false") ? Tok::Scalar : Tok::Error;
    case 'n':
      return literal("null") ? Tok::Scalar : Tok::Error;
    default:
      if (c == '-' || isDigit(c)) return number() ? Tok::Scalar : Tok::Error;
      return Tok::Error;
  }
}

bool Scanner::literal(std::string_view word) {
  if (s_.substr(i_, word.size()) != word) return false;
  i_ += word.size();
  return true;
}

// Four hex digits after "\u" at i; i moves past them.
bool Scanner::codepoint(size_t& i, int& out) const {
  if (i + 4 > s_.size()) return false;
  out = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(s_[i + k]);
    if (h < 0) return false;
    out = out * 16 + h;
  }
  i += 4;
  return true;
}

// What a byte means inside a string.
enum ByteClass : u8 {
  kPlain,  // printable ASCII
  kQuote,
  kBackslash,
  kBad,     // control characters, stray continuation bytes, C0, C1, F5..FF
  kLead2,   // C2..DF: one continuation byte
  kLeadE0,  // E0: A0..BF, then 80..BF
  kLead3,   // E1..EC, EE, EF: two continuation bytes
  kLeadED,  // ED: 80..9F, then 80..BF (no surrogates)
  kLeadF0,  // F0: 90..BF, then two 80..BF
  kLead4,   // F1..F3: three continuation bytes
  kLeadF4,  // F4: 80..8F, then two 80..BF (nothing above U+10FFFF)
};

constexpr std::array<u8, 256> kClasses = [] {
  std::array<u8, 256> t{};
  for (int c = 0; c < 256; ++c) {
    u8 k = kBad;
    if (c >= 0x20 && c < 0x80) k = kPlain;
    if (c == '"') k = kQuote;
    if (c == '\\') k = kBackslash;
    if (c >= 0xC2 && c <= 0xDF) k = kLead2;
    if (c == 0xE0) k = kLeadE0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) k = kLead3;
    if (c == 0xED) k = kLeadED;
    if (c == 0xF0) k = kLeadF0;
    if (c >= 0xF1 && c <= 0xF3) k = kLead4;
    if (c == 0xF4) k = kLeadF4;
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}();

bool inRange(u8 b, u8 lo, u8 hi) {
  return b >= lo && b <= hi;
}
bool continuation(u8 b) {
  return (b & 0xC0) == 0x80;
}

// True when none of the 8 bytes at p is a control character, a quote, a backslash or non-ASCII.
bool plainWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto hasZero = [&](uint64_t x) { return (x - ones) & ~x & highs; };
  uint64_t low = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
  return ((w & highs) | low | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\'))) == 0;
}

// True when the 12 bytes at p are four three-byte characters whose lead bytes need no range
// check beyond the continuation pattern (E1..EC, EE, EF: most CJK text).
bool fourThreeByteChars(const char* p) {
  uint64_t w0;
  uint32_t w1;
  std::memcpy(&w0, p, sizeof w0);
  std::memcpy(&w1, p + 8, sizeof w1);
  // Bytes 0..11 are lead, cont, cont, lead, ...; the lowest byte comes first in memory.
  if ((w0 & 0xC0F0C0C0F0C0C0F0ull) != 0x80E08080E08080E0ull) return false;
  if ((w1 & 0xC0C0F0C0u) != 0x8080E080u) return false;
  return kClasses[static_cast<u8>(p[0])] == kLead3 && kClasses[static_cast<u8>(p[3])] == kLead3 &&
         kClasses[static_cast<u8>(p[6])] == kLead3 && kClasses[static_cast<u8>(p[9])] == kLead3;
}

// The string starting at the quote at i_; its raw text goes to lastString_.
bool Scanner::string() {
  const char* p = s_.data();
  const size_t n = s_.size();
  size_t i = i_ + 1;
  size_t start = i;
  bool escaped = false;
  while (true) {
    // The common runs first: three-byte characters (CJK text) four at a time, then one at a
    // time, and plain ASCII eight bytes at a time.
    while (i + 2 < n) {
      if (i + 12 <= n && fourThreeByteChars(p + i)) {
        i += 12;
        continue;
      }
      u8 k = kClasses[static_cast<u8>(p[i])];
      if (k == kLead3 && continuation(static_cast<u8>(p[i + 1])) &&
          continuation(static_cast<u8>(p[i + 2]))) {
        i += 3;
      } else if (k == kPlain) {
        i += (i + 8 <= n && plainWord(p + i)) ? 8 : 1;
      } else {
        break;
      }
    }
    if (i >= n) return false;
    u8 c = static_cast<u8>(p[i]);
    switch (kClasses[c]) {
      case kPlain:
        ++i;
        continue;
      case kQuote:
        lastString_ = s_.substr(start, i - start);
        lastHadEscape_ = escaped;
        i_ = i + 1;
        return true;
      case kLead3:
        if (i + 2 >= n || !continuation(static_cast<u8>(p[i + 1])) ||
            !continuation(static_cast<u8>(p[i + 2])))
          return false;
        i += 3;
        continue;
      case kLead2:
        if (i + 1 >= n || !continuation(static_cast<u8>(p[i + 1]))) return false;
        i += 2;
        continue;
      case kLeadE0:
      case kLeadED:
        if (i + 2 >= n ||
            !inRange(static_cast<u8>(p[i + 1]), c == 0xE0 ? 0xA0 : 0x80, c == 0xE0 ? 0xBF : 0x9F) ||
            !continuation(static_cast<u8>(p[i + 2])))
          return false;
        i += 3;
        continue;
      case kLeadF0:
      case kLead4:
      case kLeadF4: {
        u8 lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (i + 3 >= n || !inRange(static_cast<u8>(p[i + 1]), lo, hi) ||
            !continuation(static_cast<u8>(p[i + 2])) || !continuation(static_cast<u8>(p[i + 3])))
          return false;
        i += 4;
        continue;
      }
      case kBackslash: {
        escaped = true;
        if (i + 1 >= n) return false;
        char e = p[i + 1];
        i += 2;
        switch (e) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            continue;
          case 'u': {
            int cp = 0;
            if (!codepoint(i, cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i + 2 > n || p[i] != '\\' || p[i + 1] != 'u') return false;
              i += 2;
              int low = 0;
              if (!codepoint(i, low) || low < 0xDC00 || low > 0xDFFF) return false;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return false;
            }
            continue;
          }
          default:
            return false;
        }
      }
      default:
        return false;
    }
  }
}

// The C locale for strtod, as the reader converts numbers independent of the process locale.
locale_t cLocale() {
  static locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool Scanner::number() {
  size_t i = i_;
  const size_t n = s_.size();
  if (s_[i] == '-') ++i;
  size_t intStart = i;
  if (i < n && s_[i] == '0') {
    ++i;
  } else if (i < n && s_[i] >= '1' && s_[i] <= '9') {
    while (i < n && isDigit(s_[i])) ++i;
  } else {
    return false;
  }
  size_t intDigits = i - intStart;
  bool exponent = false;
  if (i < n && s_[i] == '.') {
    ++i;
    if (i >= n || !isDigit(s_[i])) return false;
    while (i < n && isDigit(s_[i])) ++i;
  }
  if (i < n && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    if (i < n && (s_[i] == '+' || s_[i] == '-')) ++i;
    if (i >= n || !isDigit(s_[i])) return false;
    while (i < n && isDigit(s_[i])) ++i;
    exponent = true;
  }
  // The reader refuses numbers that overflow a double. Without an exponent only an integer
  // part of more than 300 digits can get there.
  if (exponent || intDigits > 300) {
    std::string text(s_.substr(i_, i - i_));
    double v = ::strtod_l(text.c_str(), nullptr, cLocale());
    if (!std::isfinite(v)) return false;
  }
  i_ = i;
  return true;
}

bool Scanner::open(bool object) {
  if (depth_ >= static_cast<size_t>(kMaxJSONDepth)) return false;
  if (frames_.size() == depth_) frames_.emplace_back();
  frames_[depth_++].reset(object);
  return true;
}

// The key text with its escapes resolved (the string was validated before).
void resolveEscapes(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = raw[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&](size_t at) {
          int v = 0;
          for (size_t k = 0; k < 4; ++k) v = v * 16 + hexValue(raw[at + k]);
          return v;
        };
        uint32_t cp = static_cast<uint32_t>(hex4(i + 1));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = static_cast<uint32_t>(hex4(i + 3));
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUTF8(out, cp);
        break;
      }
      default:
        out += e;  // " \ /
    }
  }
}

void Scanner::finish(int64_t total, int64_t arrayLength) {
  if (depth_ == 0) {
    result_ = total;
    return;
  }
  Frame& f = frames_[depth_ - 1];
  if (!f.object) {
    f.sum += total;
    ++f.length;
    return;
  }
  std::string_view key = f.key();
  int64_t added = total + (arrayLength >= 0 && key == "nodes" ? arrayLength : 0);
  if (f.counted) {
    // A member of the same name read before gives way to this one.
    if (auto it = f.counted->find(key); it != f.counted->end()) {
      f.sum -= it->second;
      f.counted->erase(it);
    }
  }
  if (added == 0) return;
  if (!f.counted) f.counted = std::make_unique<std::unordered_map<std::string_view, int64_t>>();
  if (f.resolved) key = keptKeys_.emplace_back(f.keyBuf);
  f.counted->emplace(key, added);
  f.sum += added;
}

NodeCount Scanner::run() {
  constexpr NodeCount kInvalid{0, false};
  // A byte order mark is skipped; a broken one is refused.
  if (!s_.empty() && static_cast<u8>(s_[0]) == 0xEF) {
    if (s_.size() < 3 || static_cast<u8>(s_[1]) != 0xBB || static_cast<u8>(s_[2]) != 0xBF)
      return kInvalid;
    i_ = 3;
  }
  enum class Want { Value, ValueOrEndArray, KeyOrEndObject, Key, Colon, AfterValue };
  Want want = Want::Value;
  while (true) {
    Tok t = next();
    if (t == Tok::Error) return kInvalid;
    switch (want) {
      case Want::ValueOrEndArray:
        if (t == Tok::EndArray) {
          --depth_;
          finish(0, 0);
          want = Want::AfterValue;
          continue;
        }
        [[fallthrough]];
      case Want::Value:
        if (t == Tok::BeginArray) {
          if (!open(false)) return kInvalid;
          want = Want::ValueOrEndArray;
        } else if (t == Tok::BeginObject) {
          if (!open(true)) return kInvalid;
          want = Want::KeyOrEndObject;
        } else if (t == Tok::String || t == Tok::Scalar) {
          finish(0, -1);
          want = Want::AfterValue;
        } else {
          return kInvalid;
        }
        continue;
      case Want::KeyOrEndObject:
        if (t == Tok::EndObject) {
          int64_t sum = frames_[depth_ - 1].sum;
          --depth_;
          finish(sum, -1);
          want = Want::AfterValue;
          continue;
        }
        [[fallthrough]];
      case Want::Key: {
        if (t != Tok::String) return kInvalid;
        Frame& f = frames_[depth_ - 1];
        f.resolved = lastHadEscape_;
        if (f.resolved) {
          resolveEscapes(lastString_, f.keyBuf);
        } else {
          f.rawKey = lastString_;
        }
        want = Want::Colon;
        continue;
      }
      case Want::Colon:
        if (t != Tok::Colon) return kInvalid;
        want = Want::Value;
        continue;
      case Want::AfterValue: {
        if (depth_ == 0) return t == Tok::End ? NodeCount{result_, true} : kInvalid;
        Frame& f = frames_[depth_ - 1];
        if (t == Tok::Comma) {
          want = f.object ? Want::Key : Want::Value;
        } else if (!f.object && t == Tok::EndArray) {
          int64_t sum = f.sum, length = f.length;
          --depth_;
          finish(sum, length);
        } else if (f.object && t == Tok::EndObject) {
          int64_t sum = f.sum;
          --depth_;
          finish(sum, -1);
        } else {
          return kInvalid;
        }
        continue;
      }
    }
  }
}

}  // namespace

NodeCount CountNodes(std::string_view doc) {
  return Scanner(doc).run();
}

bool IsWipe(int64_t prevNodes, int64_t newNodes) {
  return prevNodes > 0 &&
         (newNodes == 0 || static_cast<double>(prevNodes) * 0.1 > static_cast<double>(newNodes));
}

}  // namespace loomhall::canvas
