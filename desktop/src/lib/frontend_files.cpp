/*
 * Turns request paths into front-end files, and picks the security policy, cross-origin rule and
 * content type that go with them. The lookup, the policy and the origin check clean the path with
 * the same function, so different spellings of one path are judged alike. Nothing is kept between
 * calls, and the disk is asked only through the caller's isFile.
 */
#include "lib/frontend_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>
#include <vector>

namespace quillfen::shell {

namespace {

// Gives -1 for anything but a hex digit. The cast to unsigned char is needed because tolower is
// undefined for negative values.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes in a single pass, so "%252e" becomes "%2e" and stays that way. A "+" is kept as it is.
std::expected<std::string, std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two characters must follow the "%": "%4" has size 2, and 0 + 2 >= 2 fails, while "%41" has
    // size 3 and passes.
    if (i + 2 >= s.size()) return std::unexpected(std::string("路径编码无效"));
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("路径编码无效"));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

namespace {

// The request path as clean components joined by "/", "" for the root.
std::expected<std::string, std::string> CleanRequestPath(std::string_view requestPath) {
  // The query is cut off before decoding, so an encoded "%3F" remains part of the file name.
  requestPath = requestPath.substr(0, requestPath.find_first_of("?#"));
  auto decoded = PercentDecode(requestPath);
  if (!decoded) return decoded;
  if (decoded->find('\0') != std::string::npos) return std::unexpected(std::string("路径含有 NUL"));
  std::string out;
  size_t i = 0;
  const std::string& p = *decoded;
  // Splitting comes after decoding, so "%2f" separates parts like a plain slash, and so does a
  // backslash. Any ".." is refused outright, even in "a/../b", which would stay inside the root.
  while (i <= p.size()) {
    size_t slash = p.find_first_of("/\\", i);
    if (slash == std::string::npos) slash = p.size();
    std::string part = p.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(std::string("路径越出前端目录"));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

constexpr std::string_view kEntryPage = "index.html";

// The character after the folder name must be a slash: "sandboxes.js" starts with "sandbox" but
// has "e" at index 7. The size test keeps that index in range.
bool InFolder(std::string_view rel, std::string_view dir) {
  return rel == dir || (rel.starts_with(dir) && rel.size() > dir.size() && rel[dir.size()] == '/');
}

bool InSandbox(std::string_view rel) {
  return InFolder(rel, kSandboxDir);
}

// Files that name themselves only: no fallback to another file or the entry page.
bool ExactOnly(std::string_view rel) {
  return InSandbox(rel) || InFolder(rel, kPluginFrameDir) || rel == kPluginFramePage;
}

}  // namespace

std::expected<std::string, std::string> FindFrontendFile(
    std::string_view root, std::string_view requestPath,
    const std::function<bool(const std::string&)>& isFile,
    const std::function<void(std::string_view)>& log) {
  auto rel = CleanRequestPath(requestPath);
  if (!rel) return rel;
  std::string name = rel->empty() ? std::string(kEntryPage) : *rel;
  std::vector<std::string> candidates = {name};
  // PolicyFor looks at the request path and not at the file found, so a fallback for an exact-only
  // name would send the entry page out under another page's policy.
  if (name != kEntryPage && !ExactOnly(name)) {
    candidates.push_back(name + ".html");
    candidates.push_back(name + "/index.html");
    candidates.push_back(std::string(kEntryPage));
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0 && log) log("前端文件 " + candidates[i - 1] + " 不存在，改用 " + candidates[i]);
    std::string file = (std::filesystem::path(root) / candidates[i]).string();
    if (isFile(file)) return file;
  }
  return std::unexpected("未找到: " + name);
}

std::string_view PolicyFor(std::string_view requestPath, std::string_view contentType,
                           const FrontendPolicies& policies) {
  auto rel = CleanRequestPath(requestPath);
  // The folder test comes before the HTML test, so an HTML file in the sandbox does not get the
  // page policy. A path that fails cleaning is judged by its content type alone.
  if (rel && InSandbox(*rel)) return policies.sandbox;
  if (rel && *rel == kPluginFramePage) return policies.pluginFrame;
  if (contentType.starts_with("text/html")) return policies.page;
  return "";
}

bool OpenToAnyOrigin(std::string_view requestPath) {
  auto rel = CleanRequestPath(requestPath);
  return rel && InFolder(*rel, kPluginFrameDir) && *rel != kPluginFrameDir;
}

std::string_view ContentTypeFor(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".glb", "model/gltf-binary"},
  }};
  size_t dot = fileName.rfind('.');
  size_t slash = fileName.find_last_of('/');
  // A dot before the last slash belongs to a folder: in "a.d/README" the dot is at 1 and the slash
  // at 3, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(fileName.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace quillfen::shell
