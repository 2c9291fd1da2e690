/*
 * Pins down the extension table and the content sniffer, mostly through lists of input and
 * expected result. The table tests share one process-wide table with no reset between them, so the
 * test that registers types uses made-up names that the others never look up. The sniffing tests
 * feed short hand-built byte strings through a common helper, with two builders for container
 * headers. The last ones probe the exact edges of the box format and of the sniffing window.
 */
#include "mime/mime.h"

#include <gtest/gtest.h>

#include <string>

namespace loomhall::mime {
namespace {

using namespace std::string_literals;

TEST(MimeTable, TypeByExtension) {
  struct Case {
    std::string ext, want;
  } cases[] = {
      {".png", "image/png"},
      {".PNG", "image/png"},
      {".Jpg", "image/jpeg"},
      {".mp4", "video/mp4"},
      {".mp3", "audio/mpeg"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".glb", "model/gltf-binary"},
      {".usdz", "model/vnd.usdz+zip"},
      {"png", ""},  // the dot belongs to the extension
      {".nosuch", ""},
      {"", ""},
  };
  // The streamed extension names the failing row, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(TypeByExtension(c.ext), c.want) << c.ext;
}

TEST(MimeTable, AddExtendsAndReplaces) {
  // Registered in upper case and looked up in lower case, which shows that Add folds the key.
  // ASSERT stops the test here, since everything after it builds on this entry.
  ASSERT_TRUE(Add(".QFTEST", "application/x-qf-test"));
  EXPECT_EQ(TypeByExtension(".qftest"), "application/x-qf-test");
  EXPECT_EQ(ExtensionsByType("application/x-qf-test"), std::vector<std::string>{".qftest"});

  // Moving an extension to another type takes it off the old type's list.
  ASSERT_TRUE(Add(".qftest", "text/x-qf-test"));
  // The charset was not in the registered string; Add supplied it because the new type is a
  // "text/" one.
  EXPECT_EQ(TypeByExtension(".qftest"), "text/x-qf-test; charset=utf-8");
  EXPECT_TRUE(ExtensionsByType("application/x-qf-test").empty());
  EXPECT_EQ(ExtensionsByType("text/x-qf-test"), std::vector<std::string>{".qftest"});

  auto noDot = Add("qf", "application/x-qf");
  // Must be an ASSERT, because the next line reads the error, which exists only on failure.
  ASSERT_FALSE(noDot);
  EXPECT_EQ(noDot.error().code, Code::Invalid);
  EXPECT_FALSE(Add(".qf2", "nonsense"));
  // A refused Add leaves no entry behind.
  EXPECT_EQ(TypeByExtension(".qf2"), "");
}

// The lists are compared whole, so another test registering an extension under one of these types
// would break this one, depending on the order of the run.
TEST(MimeTable, ExtensionsByTypeSortedAndIgnoresParameters) {
  EXPECT_EQ(ExtensionsByType("image/jpeg"), (std::vector<std::string>{".jpeg", ".jpg"}));
  // The parameter is cut off and the rest lower-cased before the lookup, so this asks for
  // "image/png".
  EXPECT_EQ(ExtensionsByType("IMAGE/PNG; q=1"), std::vector<std::string>{".png"});
  EXPECT_EQ(ExtensionsByType("text/plain; charset=utf-8"),
            (std::vector<std::string>{".log", ".txt"}));
  EXPECT_TRUE(ExtensionsByType("application/x-unknown").empty());
  EXPECT_TRUE(ExtensionsByType("").empty());
}

// The rows cover both separators, a dot that occurs only in a directory name, a name that is all
// extension, and a trailing dot, which counts as an extension of just ".".
TEST(MimeTable, Ext) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"a.PNG", ".PNG"},      {"dir/x.tar.gz", ".gz"}, {"C:\\shots\\a.png", ".png"},
      {"dir.d/file", ""},     {"dir.d\\file", ""},     {"noext", ""},
      {".hidden", ".hidden"}, {"trail.", "."},         {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ext(c.name), c.want) << c.name;
}

// Builds a little-endian RIFF header of the given form type.
std::string riff(const std::string& form) {
  // The s suffix keeps the two zero bytes; a plain literal would end at the first. The size field
  // reads 0x0824, or 2084, far more than the data that follows, so these cases also show that the
  // sniffer doesn't hold RIFF data to its stated size.
  return "RIFF\x24\x08\x00\x00"s + form;
}

struct SniffCase {
  std::string name, data, want;
};

// Takes the rows as a vector so that both signature and box tests can pass a braced list; the name
// of a row appears only when it fails.
void expectSniffs(const std::vector<SniffCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Sniff(c.data), c.want) << c.name;
}

// Data with zero bytes needs the s suffix to keep its full length. Some literals are split in two
// because a hex escape swallows every hex digit after it: "\x00asm" would read the "a" as part of
// the number. In the eot rows 34 filler bytes put "LP" at offset 34, and with 33 it sits one byte
// early, so the binary filler decides the result.
TEST(MimeSniff, Signatures) {
  expectSniffs({
      {"empty", "", "text/plain; charset=utf-8"},
      {"html doctype", "<!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
      {"html after white space", " \t\r\n<HtMl><body>", "text/html; charset=utf-8"},
      {"html tag needs a terminator", "<htmlx>", "text/plain; charset=utf-8"},
      {"html tag at the very end", "<html", "text/plain; charset=utf-8"},
      {"comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"paragraph", "<p>hi", "text/html; charset=utf-8"},
      {"xml", "\n<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"bom too short", "\xFE\xFF\x01"s, "application/octet-stream"},
      {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
      {"gif87", "GIF87a\x01\x00"s, "image/gif"},
      {"gif89", "GIF89a\x01\x00"s, "image/gif"},
      {"webp", riff("WEBPVP8 "), "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"au", ".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"aiff",
       "FORM\x00\x00\x10\x00"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi", riff("AVI LIST"), "video/avi"},
      {"wav", riff("WAVEfmt "), "audio/wave"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s, "video/webm"},
      {"ttf", "\x00\x01\x00\x00\x00\x0A"s, "font/ttf"},
      {"otf", "OTTO\x00\x0A"s, "font/otf"},
      {"ttc", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"eot", std::string(34, '\x01') + "LP\x00"s, "application/vnd.ms-fontobject"},
      {"eot too short", std::string(33, '\x01') + "LP"s, "application/octet-stream"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"7z", "7z\xBC\xAF\x27\x1C\x00\x04"s, "application/x-7z-compressed"},
      {"wasm",
       "\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
      {"plain text", "hello, 世界\n", "text/plain; charset=utf-8"},
      {"escape is text", "\x1B[1mbold"s, "text/plain; charset=utf-8"},
      {"binary byte", "abc\x01"s, "application/octet-stream"},
      {"nul byte", "abc\x00"s, "application/octet-stream"},
  });
}

// An ftyp box: size, "ftyp", major brand, version, compatible brands.
std::string ftyp(const std::string& major, const std::string& compat) {
  std::string body = "ftyp" + major + "\x00\x00\x02\x00"s + compat;
  // The size counts its own four bytes. For "mp42" with "isom" the body is 16 bytes and n is 20.
  uint32_t n = static_cast<uint32_t>(body.size() + 4);
  // Big-endian, unlike the RIFF size: each cast keeps the low byte of the shifted value, so 20
  // becomes 00 00 00 14 in hex.
  std::string box = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return box + body;
}

// Offsets in a built box are size 0, "ftyp" 4, major brand 8, version 12 and compatible brands
// from 16. Hence replace(12, 4, ...) puts a brand-like text in the version field, and in the
// second row "mp41" is found at 20. The cut box holds 15 bytes but claims 20. The odd one is
// complete at 14 bytes, so only the multiple-of-four rule rejects it.
TEST(MimeSniff, Mp4Box) {
  expectSniffs({
      {"major brand", ftyp("mp42", "isom"), "video/mp4"},
      {"compatible brand", ftyp("isom", "avc1mp41"), "video/mp4"},
      {"version field is no brand", ftyp("isom", "avc1").replace(12, 4, "mp4x"),
       "application/octet-stream"},
      {"no mp4 brand", ftyp("qt  ", "qt  "), "application/octet-stream"},
      // A box longer than the data, or not a multiple of four, is no box.
      {"box past the end", ftyp("mp42", "isom").substr(0, 15), "application/octet-stream"},
      {"odd box size",
       "\x00\x00\x00\x0E"
       "ftypmp42\x00\x00"s,
       "application/octet-stream"},
  });
}

TEST(MimeSniff, LooksAtTheFirst512BytesOnly) {
  std::string text(kSniffLen, 'a');
  // The zero byte sits at index 512, the first one outside the window; in the next check it is at
  // 511, the last one inside.
  EXPECT_EQ(Sniff(text + "\x00"s), "text/plain; charset=utf-8");
  EXPECT_EQ(Sniff(std::string(kSniffLen - 1, 'a') + "\x00"s), "application/octet-stream");
  // White space before a tag counts against the window too.
  EXPECT_EQ(Sniff(std::string(kSniffLen - 3, ' ') + "<p>"), "text/html; charset=utf-8");
  // With 510 spaces the window ends after "<p", so the tag has lost its ">" and the data counts as
  // text. With 509, as above, the tag just fits.
  EXPECT_EQ(Sniff(std::string(kSniffLen - 2, ' ') + "<p>"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace loomhall::mime
