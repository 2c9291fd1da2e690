// File types: a table by file extension, extended at start, and content sniffing of the first
// bytes after the WHATWG MIME Sniffing rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace loomhall::mime {

// Sniffing never looks further than this.
inline constexpr size_t kSniffLen = 512;

// The type registered for an extension with its leading dot (".png"), matched without regard to
// ASCII case; "" when unknown. Text types carry "; charset=utf-8".
std::string TypeByExtension(std::string_view ext);

// The type a library file is served with: the recorded type trimmed, else the type of the name's
// extension, else "application/octet-stream".
std::string RawFileContentType(std::string_view name, std::string_view recorded);

// Registers or replaces the type of an extension (leading dot required). A "text/" type without a
// charset gets "; charset=utf-8", as the built-in rows have. Meant for start-up; safe at any time.
Result<void> Add(std::string_view ext, std::string_view type);

// The registered extensions of a media type (parameters ignored), in ascending order.
std::vector<std::string> ExtensionsByType(std::string_view type);

// The extension of a file name: from the last "." of its last element ("/" and "\" both
// separate), dot included; "" without one. Case is kept.
std::string Ext(std::string_view name);

// The content type of data judged by its first kSniffLen bytes: a recognised signature's type,
// "text/plain; charset=utf-8" when no byte is binary, else "application/octet-stream".
std::string Sniff(std::string_view data);

}  // namespace loomhall::mime
