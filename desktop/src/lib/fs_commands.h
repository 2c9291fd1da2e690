// The page's file write: bytes it made (an export, a download) saved where the user chose.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "lib/runtime.h"

namespace quillfen::shell {

inline constexpr std::string_view kWriteFileCommand = "plugin:fs|write_file";
inline constexpr std::string_view kBadBase64Text = "文件内容不是合法的 base64";
inline constexpr std::string_view kWriteFailedText = "写入文件失败: ";

// Standard base64 with padding, as the page's btoa writes it.
std::expected<std::string, std::string> DecodeBase64(std::string_view text);

// Writes the bytes to path (absolute) through a temporary file beside it, so a crash or a
// failure never leaves a torn file. The path is resolved as the access check resolved it, so
// the bytes land where the check looked.
std::expected<void, std::string> WriteUserFile(const std::string& path, std::string_view bytes);

// plugin:fs|write_file {path, data (base64)}, answered with null. The access check holds the
// path against the file scope before this runs.
void RegisterFsCommands(CommandRegistry& commands, Runtime& runtime);

}  // namespace quillfen::shell
