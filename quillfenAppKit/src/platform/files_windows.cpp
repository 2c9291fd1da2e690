/*
 * Process checks and file replacement through the Windows API. The new bytes go to a temporary
 * beside the target, are flushed, and then move over the old file in one step; a failure after the
 * temporary is opened goes through one helper that closes and deletes it.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

namespace quillfen::kit::platform {

namespace {

std::string ErrorText(DWORD err) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // When the system has no text for the code, the number itself is reported.
  std::string out = n && text ? std::string(text, n) : "system error " + std::to_string(err);
  // FormatMessageA allocated this buffer, so it has to be released with LocalFree.
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

bool ProcessRuns(long pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied means that the process exists but may not be opened, so it counts as running.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so the exit
  // code decides.
  bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
}

std::expected<void, std::string> RestrictFolder(const std::filesystem::path&) {
  // The roaming folder's inherited rights already keep it to this user.
  return {};
}

std::expected<void, std::string> ReplaceFilePrivately(const std::filesystem::path& folder,
                                                      const std::string& tempName,
                                                      const std::string& name,
                                                      std::string_view bytes) {
  std::filesystem::path temp = folder / tempName;
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(ErrorText(GetLastError()));
  auto fail = [&](DWORD err) -> std::expected<void, std::string> {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(temp.c_str());
    return std::unexpected(ErrorText(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    // WriteFile takes a 32-bit length, so the bytes go in pieces of at most 1 MiB: 2.5 MiB takes
    // pieces of 1, 1 and 0.5.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) return fail(GetLastError());
    done += wrote;
  }
  if (!FlushFileBuffers(file)) return fail(GetLastError());
  // The file was opened without sharing, so it must be closed before the move; the handle is then
  // invalidated to keep fail from closing it again.
  CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(temp.c_str(), (folder / name).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(GetLastError());
  return {};
}

}  // namespace quillfen::kit::platform
