// Moving a file or folder to the desktop's trash, where the file manager can put it back.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace loomhall::platform {

inline constexpr std::string_view kMsgNoTrash = "这台电脑没有可用的废纸篓(回收站)";
inline constexpr std::string_view kMsgTrashOtherDisk = "文件夹和废纸篓(回收站)不在同一个磁盘上";

// Moves `item` into the user's trash and answers where it went there ("" where the system does
// not tell). Unavailable when it cannot go there (no trash, or the trash lies on another file
// system): then nothing has moved, and nothing has moved after any other failure either.
Result<std::filesystem::path> MoveToTrash(const std::filesystem::path& item);

}  // namespace loomhall::platform
