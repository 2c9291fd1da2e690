/*
 * Builds a wider PATH for this process and the children that inherit its environment.
 * ensureToolPath gathers candidate folders, and ExtendToolPath splits the current value, picks the
 * candidates not yet listed and joins them on at the end. Existing entries keep their order in
 * front, so a tool already found there still wins over one in an added folder.
 */
#include "toolpath.h"

#include <cstdlib>
#include <filesystem>

#include "base/strings.h"
#include "platform/folders.h"

namespace loomhall::cmd {

#ifdef _WIN32
constexpr char kListSep = ';';
#else
constexpr char kListSep = ':';
#endif

std::vector<std::string> SplitWindowsList(std::string_view value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  std::string cur;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next entry is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> SplitPOSIXList(std::string_view value) {
  // With an entry for the empty value, the joined PATH would start with ':', which POSIX lookup
  // reads as the current directory.
  if (value.empty()) return {};
  return Split(value, ':');
}

std::optional<std::string> ExtendToolPath(std::string_view path,
                                          const std::vector<std::string>& candidates) {
  auto entries = kListSep == ';' ? SplitWindowsList(path) : SplitPOSIXList(path);
  std::vector<std::string> missing;
  for (const auto& c : candidates) {
    bool found = false;
    for (const auto& e : entries) {
      if (e == c) {
        found = true;
        break;
      }
    }
    if (!found) missing.push_back(c);
  }
  if (missing.empty()) return std::nullopt;
  entries.insert(entries.end(), missing.begin(), missing.end());
  return Join(entries, std::string(1, kListSep));
}

std::vector<std::string> ToolPathCandidates(std::string_view exeDir,
                                            std::string_view programFiles) {
  std::vector<std::string> out;
  if (!exeDir.empty()) {
    out.emplace_back(exeDir);
    out.push_back((std::filesystem::path(exeDir) / "ffmpeg").string());
  }
  if (!programFiles.empty()) {
    out.push_back((std::filesystem::path(programFiles) / "ffmpeg" / "bin").string());
  }
  return out;
}

// Changing the environment must not race with threads reading it; run calls this before starting
// its signal, watch and serving threads.
void ensureToolPath() {
  const char* pf = std::getenv("ProgramFiles");
  auto candidates = ToolPathCandidates(platform::ExecutableDir(), pf ? pf : "");
  const char* cur = std::getenv("PATH");
  if (auto next = ExtendToolPath(cur ? cur : "", candidates)) ::setenv("PATH", next->c_str(), 1);
}

}  // namespace loomhall::cmd
