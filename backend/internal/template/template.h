// The template package: one canvas document and the library files it refers to, in one zip
// (assets/N<ext> entries, then template.json). Packing and unpacking keep no state; how files
// are found and stored is the caller's, through the two callbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "storage/file.h"

namespace loomhall::templates {

inline constexpr int kMaxAssets = 500;
inline constexpr int64_t kMaxDocBytes = int64_t{32} << 20;   // template.json when read
inline constexpr int64_t kMaxAssetTotal = int64_t{1} << 30;  // declared asset bytes on install
inline constexpr std::string_view kDocEntry = "template.json";

inline constexpr std::string_view kMsgPackBadDoc = "画布内容解析失败";
inline constexpr std::string_view kMsgPackNoNodes = "画布上没有节点,不能发布成模板";
inline constexpr std::string_view kMsgPackReadAsset = "读取素材失败";
inline constexpr std::string_view kMsgNotZip = "模板包不是有效的 zip";
inline constexpr std::string_view kMsgNoDoc = "模板包里没有 template.json";
inline constexpr std::string_view kMsgDocTooLarge = "模板内容过大";
inline constexpr std::string_view kMsgDocBad = "模板内容解析失败";
inline constexpr std::string_view kMsgTooManyAssets = "模板里的素材太多";
inline constexpr std::string_view kMsgAssetList = "模板素材清单不完整";
inline constexpr std::string_view kMsgAssetTotal = "模板素材总量过大";
inline constexpr std::string_view kMsgSaveAsset = "保存模板素材失败";
// The archive's own error for an entry whose bytes are not what its header declared.
inline constexpr std::string_view kMsgEntrySize = "zip 条目的内容与声明的大小不符";

// "模板里的素材超过 500 个"
std::string TooManyAssetsText();
// "不支持的模板格式(2),请升级 Canvas"
std::string FormatText(int64_t format);

// One library file being packed. `keep` owns whatever `read` draws from; dropping the source
// closes it. `size` is its length when known (-1 otherwise).
struct AssetSource {
  std::string name;
  std::string mime;
  storage::Reader read;
  std::shared_ptr<void> keep;
  int64_t size = -1;
};

// The bytes of one library file by id; a failure leaves the reference as it is.
using OpenTemplateAsset = std::function<Result<AssetSource>(const std::string& fileID)>;
// Stores one asset as a new library file and answers its id. The reader ends at the entry's
// declared size and fails when the entry holds other than that many bytes.
using SaveTemplateAsset = std::function<Result<std::string>(
    const std::string& name, const std::string& mime, const storage::Reader& bytes)>;

struct Packed {
  int64_t nodeCount = 0;
  int64_t assetCount = 0;
};

// Writes the package of a canvas document to `out` (created or replaced). On an error the file
// may hold a partial archive; the caller removes it.
Result<Packed> PackTemplate(std::string_view doc, std::string_view title,
                            const OpenTemplateAsset& open, const std::filesystem::path& out);

struct Unpacked {
  Json doc;           // without "format" and "assets", asset references rewritten
  std::string title;  // the document's title trimmed, "" when it has none
};

// Reads the package at `archive`, saving every usable asset through `save`. Assets saved before
// an error stay saved; the caller cleans up. Entry names are only looked up, never used as paths.
Result<Unpacked> UnpackTemplate(const std::filesystem::path& archive,
                                const SaveTemplateAsset& save);

// The id of "file:ID" or of a raw-file path ("[http[s]://host]/api/files/ID/raw[?query]").
std::optional<std::string> templateFileRef(std::string_view text);
// The asset number of "asset:N" (decimal digits only), as its digits.
std::optional<std::string_view> templateAssetRef(std::string_view text);
// The extension, dot included, of a MIME type: the fixed media table, then the system table,
// then ".bin".
std::string extensionFor(std::string_view mimeType);

// Applies `fn` to every text value inside objects and lists at any depth, in place, without
// recursion: list elements in order, object members in their stored order.
void rewriteStrings(Json& value, const std::function<void(std::string&)>& fn);
// In every object whose `content` starts with "blob:" and whose `storageKey` is a file reference,
// `content` becomes the `storageKey`.
void fixBlobContent(Json& value);

}  // namespace loomhall::templates
