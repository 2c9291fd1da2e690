// The page's file write: bytes it made (an export, a download) saved where the user chose.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "lib/runtime.h"

namespace quillfen::shell {

inline constexpr std::string_view kWriteFileCommand = "plugin:fs|write_file";
inline constexpr std::string_view kStatCommand = "plugin:fs|stat";
inline constexpr std::string_view kReadFileCommand = "plugin:fs|read_file";
inline constexpr std::string_view kResolveDirectoryCommand = "plugin:path|resolve_directory";
inline constexpr std::string_view kJoinCommand = "plugin:path|join";
inline constexpr std::string_view kStatFailedText = "读取文件信息失败: ";
inline constexpr std::string_view kReadFailedText = "读取文件失败: ";
inline constexpr std::string_view kLinkRefusedText = "不能通过链接读取文件";
inline constexpr std::string_view kUnknownDirectoryText = "不认识的目录: ";
inline constexpr std::string_view kBadBase64Text = "文件内容不是合法的 base64";
inline constexpr std::string_view kWriteFailedText = "写入文件失败: ";
inline constexpr std::string_view kOpenCommand = "plugin:fs|open";
inline constexpr std::string_view kWriteCommand = "plugin:fs|write";
inline constexpr std::string_view kCloseCommand = "plugin:resources|close";
inline constexpr std::string_view kUnknownHandleText = "文件句柄无效或已关闭";
inline constexpr std::string_view kTooManyBytesText = "写入的内容超过了打开时声明的大小";
inline constexpr std::string_view kUnfinishedText = "文件未写完,已放弃保存";

// Standard base64 with padding, as the page's btoa writes it.
std::expected<std::string, std::string> DecodeBase64(std::string_view text);

// Writes the bytes to path (absolute) through a temporary file beside it, so a crash or a
// failure never leaves a torn file. The path is resolved as the access check resolved it, so
// the bytes land where the check looked.
std::expected<void, std::string> WriteUserFile(const std::string& path, std::string_view bytes);

std::string EncodeBase64(std::string_view bytes);

// The entry itself, never what a link points to: {isFile, isDirectory, isSymlink, size}.
std::expected<nlohmann::json, std::string> StatEntry(const std::string& path);

// The bytes of a regular file; a link is refused rather than followed.
std::expected<std::string, std::string> ReadUserFile(const std::string& path);

// plugin:fs|write_file {path, data (base64)}, answered with null; plugin:fs|stat {path};
// plugin:fs|read_file {path}, answered with base64. The access check holds the path against
// the file scope before these run. plugin:path|resolve_directory {directory: home, data or
// document} names the folder of that variable in `folders`; plugin:path|join {paths}.
// Large files go in pieces: plugin:fs|open {path, size} answers a handle (a number) for a file
// written beside path; plugin:fs|write {rid, data (base64)}, or {rid} with the piece as the
// call's bytes, appends a piece and answers the bytes written so far; plugin:resources|close {rid}
// renames it over path once exactly `size` bytes arrived, else drops it and leaves path as it was.
void RegisterFsCommands(CommandRegistry& commands, Runtime& runtime,
                        std::map<std::string, std::string> folders = {});

}  // namespace quillfen::shell
