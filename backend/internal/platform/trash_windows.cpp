// Windows form of the trash: the shell's recycle bin, which keeps its own names and records.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

#include "platform/trash.h"

namespace loomhall::platform {

Result<std::filesystem::path> MoveToTrash(const std::filesystem::path& item) {
  std::filesystem::path abs = std::filesystem::absolute(item).lexically_normal();
  // A drive without a recycle bin (a network share, say) would delete for good.
  std::wstring root = abs.root_path().wstring();
  SHQUERYRBINFO bin{};
  bin.cbSize = sizeof bin;
  if (root.empty() || FAILED(::SHQueryRecycleBinW(root.c_str(), &bin))) {
    return Fail(Code::Unavailable, std::string(kMsgNoTrash));
  }
  std::wstring from = abs.wstring();
  from.push_back(L'\0');  // the list ends with two NULs
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // FOF_WANTNUKEWARNING: should the bin refuse it after all, the user is asked before anything
  // is destroyed.
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_WANTNUKEWARNING;
  int rc = ::SHFileOperationW(&op);
  if (rc != 0 || op.fAnyOperationsAborted) {
    return Fail("移到回收站失败: " + std::to_string(rc));
  }
  return std::filesystem::path();
}

}  // namespace loomhall::platform

#endif  // _WIN32
