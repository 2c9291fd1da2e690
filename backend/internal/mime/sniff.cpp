// Content sniffing: the WHATWG MIME Sniffing signature tables in the order that a server without
// a declared type applies them (markup, BOM text, images, audio and video, fonts, archives),
// ending with the binary-byte test that tells text from octet streams.
#include <array>
#include <cstdint>
#include <span>

#include "mime/mime.h"

namespace loomhall::mime {
namespace {

using Bytes = std::string_view;

// White space bytes of the standard: TAB, LF, FF, CR, SPACE.
bool isWS(unsigned char b) {
  return b == '\t' || b == '\n' || b == 0x0c || b == '\r' || b == ' ';
}
// Bytes that end a tag name: SPACE and ">".
bool isTT(unsigned char b) {
  return b == ' ' || b == '>';
}

enum class Kind { Html, Masked, Exact, Mp4, Text };

struct Sig {
  Kind kind;
  Bytes pattern;
  Bytes mask;   // Masked only; same length as the pattern
  bool skipWS;  // Masked only; Html always skips
  std::string_view type;
};

constexpr Sig html(Bytes p) {
  return {Kind::Html, p, {}, true, "text/html; charset=utf-8"};
}
constexpr Sig exact(Bytes p, std::string_view t) {
  return {Kind::Exact, p, {}, false, t};
}
constexpr Sig masked(Bytes p, Bytes m, std::string_view t, bool ws = false) {
  return {Kind::Masked, p, m, ws, t};
}

using namespace std::string_view_literals;

constexpr std::array kSigs = {
    html("<!DOCTYPE HTML"),
    html("<HTML"),
    html("<HEAD"),
    html("<SCRIPT"),
    html("<IFRAME"),
    html("<H1"),
    html("<DIV"),
    html("<FONT"),
    html("<TABLE"),
    html("<A"),
    html("<STYLE"),
    html("<TITLE"),
    html("<B"),
    html("<BODY"),
    html("<BR"),
    html("<P"),
    html("<!--"),
    masked("<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8", true),
    exact("%PDF-", "application/pdf"),
    exact("%!PS-Adobe-", "application/postscript"),

    // Byte order marks. The masks require four bytes, as the standard's patterns are written.
    masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"),
    masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"),

    // Images.
    exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    exact("BM", "image/bmp"),
    exact("GIF87a", "image/gif"),
    exact("GIF89a", "image/gif"),
    masked("RIFF\x00\x00\x00\x00WEBPVP"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"),
    exact("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"),
    exact("\xFF\xD8\xFF"sv, "image/jpeg"),

    // Audio and video, in the standard's order.
    masked(".snd", "\xFF\xFF\xFF\xFF", "audio/basic"),
    masked("FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"),
    masked("ID3", "\xFF\xFF\xFF", "audio/mpeg"),
    masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"),
    masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"),
    masked("RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"),
    masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/wave"),
    Sig{Kind::Mp4, {}, {}, false, "video/mp4"},
    exact("\x1A\x45\xDF\xA3"sv, "video/webm"),

    // Fonts: Embedded OpenType has "LP" after 34 bytes of anything.
    masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "application/vnd.ms-fontobject"),
    exact("\x00\x01\x00\x00"sv, "font/ttf"),
    exact("OTTO", "font/otf"),
    exact("ttcf", "font/collection"),
    exact("wOFF", "font/woff"),
    exact("wOF2", "font/woff2"),

    // Archives. RAR follows RAR Labs' own signatures (v1.5-4.0 and v5), which the standard's
    // table gets wrong.
    exact("\x1F\x8B\x08"sv, "application/x-gzip"),
    exact("PK\x03\x04"sv, "application/zip"),
    exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    exact("7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"),

    exact("\x00\x61\x73\x6D"sv, "application/wasm"),

    Sig{Kind::Text, {}, {}, false, "text/plain; charset=utf-8"},
};

bool matchHtml(Bytes data, Bytes pat) {
  if (data.size() < pat.size() + 1) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    auto p = static_cast<unsigned char>(pat[i]);
    auto d = static_cast<unsigned char>(data[i]);
    if (p >= 'A' && p <= 'Z') d &= 0xDF;  // letters match in either case
    if (p != d) return false;
  }
  return isTT(static_cast<unsigned char>(data[pat.size()]));
}

bool matchMasked(Bytes data, Bytes pat, Bytes mask) {
  if (pat.size() != mask.size() || data.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i])) {
      return false;
    }
  }
  return true;
}

uint32_t be32(Bytes d) {
  return uint32_t(static_cast<unsigned char>(d[0])) << 24 |
         uint32_t(static_cast<unsigned char>(d[1])) << 16 |
         uint32_t(static_cast<unsigned char>(d[2])) << 8 |
         uint32_t(static_cast<unsigned char>(d[3]));
}

// An "ftyp" box whose major or compatible brands include one starting with "mp4".
bool matchMp4(Bytes data) {
  if (data.size() < 12) return false;
  uint64_t boxSize = be32(data);
  if (boxSize > data.size() || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (uint64_t at = 8; at < boxSize; at += 4) {
    if (at == 12) continue;  // the major brand's version, not a brand
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// No byte that the standard calls binary data.
bool matchText(Bytes data) {
  for (char ch : data) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F))
      return false;
  }
  return true;
}

}  // namespace

std::string Sniff(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t firstNonWS = 0;
  while (firstNonWS < data.size() && isWS(static_cast<unsigned char>(data[firstNonWS])))
    ++firstNonWS;
  Bytes trimmed = data.substr(firstNonWS);

  for (const auto& s : kSigs) {
    bool ok = false;
    switch (s.kind) {
      case Kind::Html:
        ok = matchHtml(trimmed, s.pattern);
        break;
      case Kind::Masked:
        ok = matchMasked(s.skipWS ? trimmed : data, s.pattern, s.mask);
        break;
      case Kind::Exact:
        ok = data.starts_with(s.pattern);
        break;
      case Kind::Mp4:
        ok = matchMp4(data);
        break;
      case Kind::Text:
        ok = matchText(trimmed);
        break;
    }
    if (ok) return std::string(s.type);
  }
  return "application/octet-stream";
}

}  // namespace loomhall::mime
