// Small text helpers shared by every unit.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loomhall {

// Trims ASCII white space and the Unicode spaces a pasted value may carry.
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
bool IsBlank(std::string_view s);
// Holds a C0 control character, DEL or a C1 control (U+0080 to U+009F): text that may name a
// file, folder or record never does, since a NUL cuts a path short and the others cannot be
// seen.
bool HasControlChars(std::string_view s);
// The text with those characters left out.
std::string WithoutControlChars(std::string_view s);
// Well-formed UTF-8: no overlong form, no surrogate (U+D800 to U+DFFF, as CESU-8 or WTF-8
// write them), nothing past U+10FFFF, no stray byte.
bool IsValidUTF8(std::string_view s);
// Text that may name a file, folder or record: valid UTF-8 without control characters, so the
// name read back is the name that was stored.
bool IsNameText(std::string_view s);
// 1 to 128 of A-Z a-z 0-9 _ -: the ids that may name a file or folder as they stand.
bool IsPlainID(std::string_view s);

// The first value that is not blank, trimmed ("" when all are blank).
std::string FirstTrimmed(std::initializer_list<std::string_view> values);
// The first value that is not blank, as it stands ("" when all are blank).
std::string FirstNonEmpty(std::initializer_list<std::string_view> values);

// The first n Unicode code points of s.
std::string Truncate(std::string_view s, size_t n);
// Appends the UTF-8 form of a code point.
void AppendUTF8(std::string& out, char32_t cp);
// Number of code points (invalid bytes count one each).
size_t CodePointCount(std::string_view s);

// A double-quoted form with escapes, as Go's %q prints it.
std::string Quote(std::string_view s);

// A random version-4 UUID in lower-case 36-character form.
std::string NewID();
// n random bytes as lower-case hex.
std::string RandomHex(size_t nBytes);

std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Lower-case hex of bytes.
std::string HexEncode(std::string_view bytes);

// Percent-encoding of one path segment: letters, digits, "-_.~" and "$&+:=@" stay, every
// other byte (so "/", "?", "#", ";" and ",") is escaped; "." and ".." are escaped whole, so they
// stay a name.
std::string PathEscape(std::string_view segment);
// Query-component encoding: space becomes "+", reserved bytes are percent-encoded.
std::string QueryEscape(std::string_view s);
// Decodes a query component ("+" is a space); nullopt on a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view s);
// Decodes a path segment ("+" stays); nullopt on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);

}  // namespace loomhall
