/*
 * Keeps one process-wide, two-way table between file extensions and media types, and answers
 * lookups from it. The built-in rows fill the table on first use, and Add changes it later through
 * the same private step, so both directions stay in agreement. Extensions and bare types are
 * lower-cased before they become keys, while the stored type string keeps its parameters. A
 * reader-writer lock lets lookups run together and makes each change exclusive.
 */
#include "mime/mime.h"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/strings.h"

namespace loomhall::mime {
namespace {

// Extension -> type. Text types get their charset when the table is built.
constexpr std::pair<std::string_view, std::string_view> kBuiltin[] = {
    // images
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".webp", "image/webp"},
    // video
    {".3gp", "video/3gpp"},
    {".avi", "video/x-msvideo"},
    {".flv", "video/x-flv"},
    {".m4v", "video/x-m4v"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".ogv", "video/ogg"},
    {".webm", "video/webm"},
    {".wmv", "video/x-ms-wmv"},
    // audio
    {".aac", "audio/aac"},
    {".aif", "audio/aiff"},
    {".aiff", "audio/aiff"},
    {".amr", "audio/amr"},
    {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".opus", "audio/opus"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".wma", "audio/x-ms-wma"},
    // text
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".log", "text/plain"},
    {".markdown", "text/markdown"},
    {".md", "text/markdown"},
    {".mjs", "text/javascript"},
    {".tsv", "text/tab-separated-values"},
    {".txt", "text/plain"},
    {".vtt", "text/vtt"},
    {".xml", "text/xml"},
    {".json", "application/json"},
    {".srt", "application/x-subrip"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    // documents
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".epub", "application/epub+zip"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".pdf", "application/pdf"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rtf", "application/rtf"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    // archives, fonts, code
    {".7z", "application/x-7z-compressed"},
    {".gz", "application/gzip"},
    {".rar", "application/vnd.rar"},
    {".tar", "application/x-tar"},
    {".zip", "application/zip"},
    {".otf", "font/otf"},
    {".ttf", "font/ttf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
    // 3D models
    {".fbx", "model/vnd.fbx"},
    {".glb", "model/gltf-binary"},
    {".gltf", "model/gltf+json"},
    {".obj", "model/obj"},
    {".stl", "model/stl"},
    {".usdz", "model/vnd.usdz+zip"},
};

// The media type alone: before the first ";", trimmed, lower-cased.
std::string justType(std::string_view type) {
  // Without a ";" find gives npos, and substr then takes the whole string. " Text/HTML; q=1"
  // becomes "text/html".
  auto semi = type.find(';');
  return ToLowerASCII(TrimSpace(type.substr(0, semi)));
}

// The type keeps its own spelling and parameters; only the tests run on lower-cased copies.
// "text/css" becomes "text/css; charset=utf-8", while "Text/Plain; Charset=UTF-16" and
// "application/json" come back unchanged.
std::string withCharset(std::string_view type) {
  std::string t(TrimSpace(type));
  if (justType(t).starts_with("text/") && ToLowerASCII(t).find("charset=") == std::string::npos) {
    t += "; charset=utf-8";
  }
  return t;
}

// Invariant: each extension in byExt_ is listed in byType_ under the bare form of its current
// type, and under no other.
class Table {
 public:
  Table() {
    // No lock is needed here, since no other thread can reach the table while it is being
    // constructed.
    for (const auto& [ext, type] : kBuiltin) set(std::string(ext), withCharset(type));
  }

  // Returns a copy, because a reference into the map could be changed by a later add once the lock
  // is released.
  std::string byExt(std::string_view ext) const {
    std::shared_lock lock(mu_);
    auto it = byExt_.find(ToLowerASCII(ext));
    return it == byExt_.end() ? std::string() : it->second;
  }

  // The argument must already be in justType form, as the keys are compared exactly. The set
  // supplies the ascending order.
  std::vector<std::string> exts(const std::string& just) const {
    std::shared_lock lock(mu_);
    auto it = byType_.find(just);
    if (it == byType_.end()) return {};
    return {it->second.begin(), it->second.end()};
  }

  void add(std::string ext, std::string type) {
    std::unique_lock lock(mu_);
    set(std::move(ext), std::move(type));
  }

 private:
  // Callers hold the unique lock or are still constructing; taking mu_ here would deadlock under
  // add, as the mutex is not recursive.
  void set(std::string ext, std::string type) {
    auto old = byExt_.find(ext);
    if (old != byExt_.end()) {
      auto t = byType_.find(justType(old->second));
      // Erasing comes before the insert below, so registering an extension again under the same
      // type doesn't remove it from that type's list.
      if (t != byType_.end()) t->second.erase(ext);
    }
    // This must precede the next line, which moves both strings away. A type that lost its last
    // extension keeps an empty set, which reads like an unknown type.
    byType_[justType(type)].insert(ext);
    byExt_[std::move(ext)] = std::move(type);
  }

  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> byExt_;
  std::map<std::string, std::set<std::string>> byType_;
};

// The static is built once on the first call, even with several threads, so callers during static
// initialisation also find a filled table.
Table& table() {
  static Table t;
  return t;
}

}  // namespace

std::string TypeByExtension(std::string_view ext) {
  return table().byExt(ext);
}

Result<void> Add(std::string_view ext, std::string_view type) {
  if (!ext.starts_with('.'))
    return Fail(Code::Invalid, "mime: extension " + Quote(ext) + " missing leading dot");
  // Testing the bare type means a slash in a parameter doesn't count: "text; a=b/c" is refused.
  if (justType(type).find('/') == std::string::npos) {
    return Fail(Code::Invalid, "mime: invalid media type " + Quote(type));
  }
  table().add(ToLowerASCII(ext), withCharset(type));
  return {};
}

std::vector<std::string> ExtensionsByType(std::string_view type) {
  auto just = justType(type);
  if (just.empty()) return {};
  return table().exts(just);
}

// Scans backwards, so the first dot met is the last one and a separator met earlier ends the
// search: "x.tar.gz" gives ".gz", "dir.d/file" gives "". Index i is one past the character, which
// lets the unsigned counter stop at 0.
std::string Ext(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(name.substr(i - 1));
  }
  return {};
}

std::string RawFileContentType(std::string_view name, std::string_view recorded) {
  // A recorded type wins as it stands: it is neither checked nor given a charset.
  std::string type(TrimSpace(recorded));
  if (!type.empty()) return type;
  std::string byExt = TypeByExtension(ToLowerASCII(Ext(TrimSpace(name))));
  if (!IsBlank(byExt)) return byExt;
  return "application/octet-stream";
}

}  // namespace loomhall::mime
