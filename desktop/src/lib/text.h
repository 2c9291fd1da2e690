// Small text helpers of the shell.
#pragma once

#include <string>
#include <string_view>

namespace quillfen::shell {

bool IsValidUtf8(std::string_view s);
// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence.
std::string DecodeUtf8Lossy(std::string_view bytes);
// Trims Unicode white space (ASCII white space, NBSP, the U+2000 block, U+3000 and friends).
std::string_view TrimSpace(std::string_view s);

}  // namespace quillfen::shell
