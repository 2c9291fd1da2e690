/*
 * Decides whether a file path or URL falls within lists of wildcard patterns. File patterns are
 * compiled once, when the scope is built: variables are replaced, links in the fixed leading
 * folders are resolved, and the result is split into levels. Each path asked about goes through
 * the same CanonicalPath, so both sides are compared in resolved form, level by level. The same
 * star matcher serves levels against "**" and characters against "*".
 */
#include "lib/file_scope.h"

#include <deque>
#include <filesystem>
#include <system_error>

namespace quillfen::shell {

namespace fs = std::filesystem;

namespace {

// Greedy matching where a star element stands for any run of text elements, with one
// backtrack point: linear in practice, no recursion. Serves characters and path levels alike.
template <class Pattern, class Text, class IsStar, class Same>
bool StarMatch(const Pattern& pattern, const Text& text, IsStar isStar, Same same) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  // star is the index of the latest star and mark the text position up to which it has consumed.
  // Going back to an earlier star is never needed, since the latest one can absorb whatever the
  // earlier one would.
  size_t p = 0, t = 0, star = kNone, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && isStar(pattern[p])) {
      // The star first takes nothing. Testing for it before same() keeps a star in the pattern
      // from being used up as a literal match for a star in the text.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && same(pattern[p], text[t])) {
      ++p, ++t;
    } else if (star != kNone) {
      // On a mismatch the latest star takes one more element and matching resumes after it. With
      // "a*c" and "abcc" it takes "b", matches the first "c", finds text left over, then takes
      // "bc" and ends on the last "c".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && isStar(pattern[p])) ++p;
  return p == pattern.size();
}

}  // namespace

// The whole text must match, and "*" also runs across "/". File patterns avoid that by passing one
// level at a time.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  return StarMatch(
      pattern, text, [](char c) { return c == '*'; }, [](char a, char b) { return a == b; });
}

namespace {

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives no parts at all; JoinPath
// turns that back into "/".
std::vector<std::string> SplitPath(std::string_view p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    if (slash > i) parts.emplace_back(p.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

constexpr int kMaxSymlinks = 40;

}  // namespace

std::expected<std::string, std::string> CanonicalPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::unexpected(std::string("路径不是绝对路径"));
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("路径含有 NUL"));
  // A deque, because the parts of a link's target are put in front of those still waiting.
  std::deque<std::string> todo;
  for (auto& p : SplitPath(path)) todo.push_back(std::move(p));
  std::vector<std::string> done;
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // Links before this point are already resolved, so ".." leaves the link's target: if "/a/l"
      // points to "/b/c", "/a/l/../x" is "/b/x". At the root it has no effect.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    std::error_code ec;
    fs::path here = JoinPath(done);
    // Missing parts (and parts under a file) cannot be links; they stay as written.
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;
    if (++hops > kMaxSymlinks) return std::unexpected(std::string("符号链接层数过多"));
    fs::path target = fs::read_symlink(here, ec);
    if (ec) return std::unexpected("读取符号链接失败: " + ec.message());
    done.pop_back();
    std::string t = target.string();
    if (!t.empty() && t[0] == '/') done.clear();
    auto parts = SplitPath(t);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return JoinPath(done);
}

FileScope::FileScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                     const std::map<std::string, std::string>& vars)
    : allow_(Compile(allow, vars)), deny_(Compile(deny, vars)) {}

std::vector<FileScope::Pattern> FileScope::Compile(const std::vector<std::string>& entries,
                                                   const std::map<std::string, std::string>& vars) {
  std::vector<Pattern> out;
  for (const auto& entry : entries) {
    std::string text = entry;
    if (text.starts_with('$')) {
      size_t end = text.find('/');
      // For "$APP/x" the slash is at 4, so three characters from index 1 give "APP"; with no
      // slash, the rest of the entry is the name.
      auto it = vars.find(text.substr(1, end == std::string::npos ? end : end - 1));
      // A folder the system does not have makes the entry match nothing.
      if (it == vars.end() || it->second.empty()) continue;
      text = it->second + (end == std::string::npos ? "" : text.substr(end));
    }
    if (!text.starts_with('/')) continue;
    auto parts = SplitPath(text);
    // The literal prefix is canonicalised like the paths it is compared with, so a folder
    // that is itself a link still matches what lies inside it.
    size_t glob = 0;
    while (glob < parts.size() && parts[glob].find('*') == std::string::npos) ++glob;
    std::vector<std::string> prefix(parts.begin(), parts.begin() + glob);
    auto canon = CanonicalPath(JoinPath(prefix));
    if (!canon) continue;
    Pattern p{SplitPath(*canon)};
    p.parts.insert(p.parts.end(), parts.begin() + glob, parts.end());
    out.push_back(std::move(p));
  }
  return out;
}

bool FileScope::Match(const Pattern& pat, const std::vector<std::string>& path) {
  // "**" is any number of levels; other parts match one level each.
  return StarMatch(
      pat.parts, path, [](const std::string& p) { return p == "**"; },
      [](const std::string& p, const std::string& level) { return WildcardMatch(p, level); });
}

// A deny match wins over any allow match, and a path that cannot be resolved or matches neither
// list is refused.
bool FileScope::Allows(std::string_view path) const {
  auto canon = CanonicalPath(path);
  if (!canon) return false;
  auto parts = SplitPath(*canon);
  for (const auto& d : deny_) {
    if (Match(d, parts)) return false;
  }
  for (const auto& a : allow_) {
    if (Match(a, parts)) return true;
  }
  return false;
}

// The URL is compared as given, with no normalising, and an empty list allows nothing.
bool UrlScope::Allows(std::string_view url) const {
  for (const auto& a : allow_) {
    if (WildcardMatch(a, url)) return true;
  }
  return false;
}

}  // namespace quillfen::shell
