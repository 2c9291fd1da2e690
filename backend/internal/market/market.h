// The template market, a client of the account service: official and market templates, the
// install of a market template as a new project, and publishing, own items, withdrawal and the
// developer application.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "canvasservice/service.h"
#include "home/client.h"
#include "library/library.h"
#include "net/client.h"
#include "projects/projects.h"
#include "store/store.h"

namespace loomhall::market {

inline constexpr std::string_view kMsgNoHomeToken =
    "当前账号的 HOME 登录凭证已失效，请重新登录后再试";
inline constexpr std::string_view kMsgNoPackage = "这个模板还没有可用的模板包";
inline constexpr std::string_view kMsgDownload = "下载模板失败";
inline constexpr std::string_view kMsgPackageTooLarge = "模板包超过 200 MB";
inline constexpr std::string_view kMsgPackageHash = "模板包校验失败,请稍后重试";
inline constexpr std::string_view kMsgDefaultTitle = "模板项目";
inline constexpr std::string_view kMsgNoCanvas = "新项目没有画布";
inline constexpr std::string_view kMsgAssetTooLarge = "素材过大";
inline constexpr std::string_view kAssetSource = "模板素材";
inline constexpr std::string_view kMsgItemGone = "找不到这个模板,可能已被删除";
inline constexpr std::string_view kMsgNoUploadURL = "HOME 没有返回上传地址";
inline constexpr std::string_view kMsgUpload = "上传失败";
inline constexpr std::string_view kMsgPublishTooLarge =
    "模板包超过 200 MB,请删掉一些大的视频再发布";
inline constexpr std::string_view kMsgSubmit = "模板已上传,但提交审核失败";
inline constexpr std::string_view kMsgAssetMissing = "素材不存在";
inline constexpr std::string_view kKind = "canvas_template";

// Limits of transfers; tests shrink them, the service keeps the defaults.
struct Limits {
  int64_t packageBytes = int64_t{200} << 20;  // a downloaded or published package
  int64_t assetBytes = int64_t{512} << 20;    // one installed asset
  int64_t coverBytes = int64_t{5} << 20;      // a cover image
  std::chrono::seconds transfer{600};         // one package download or upload
};

// A refusal with the status the route answers it with.
struct Refusal {
  int status = 502;
  std::string message;
};
template <class T>
using Answer = std::expected<T, Refusal>;

// One market item as the account service sends it.
struct Item {
  int64_t id = 0;
  std::string identifier, name, description, category, icon;
  int64_t status = 0;
  std::string reason;
  int64_t revision = 0;
  std::string payload;
};

struct Installed {
  std::string projectID;
  std::string canvasID;
};

struct PublishRequest {
  std::string canvasID;
  int64_t itemID = 0;
  std::string name;         // trimmed
  std::string description;  // trimmed
  std::string category;
  Json tags;  // a list of texts, or null
  std::string coverFileID;
  std::string canvasVersion;
};

// Safe for concurrent use: it keeps no state between calls beyond references to its units.
class Market {
 public:
  Market(store::Store& repo, storage::Router& files, projects::Projects& projects,
         library::Library& library, canvas::Service& canvases, home::Client& home,
         Limits limits = {})
      : repo_(repo),
        files_(files),
        projects_(projects),
        library_(library),
        canvases_(canvases),
        home_(home),
        limits_(limits),
        transfer_(net::Options{.timeout = limits.transfer}) {}

  // A call of the account service with the session's account token: the envelope's `data` as
  // JSON text. A refused token is forgotten.
  Result<std::string> HomeData(const Ctx& ctx, std::string_view method, std::string_view path,
                               const std::optional<Json>& body = std::nullopt);

  // The official templates of a path with its query; relative media links get the base URL.
  Result<Json> OfficialTemplates(const Ctx& ctx, const std::string& path);
  // Downloads, checks and unpacks a market template into a new single project.
  Answer<Installed> Install(const Ctx& ctx, std::string_view identifier);

  // {"developer": profile or null, "items": the canvas templates}.
  Result<Json> Mine(const Ctx& ctx);
  Result<std::string> ApplyDeveloper(const Ctx& ctx, std::string_view ns,
                                     std::string_view displayName, std::string_view bio);
  Result<Json> Offline(const Ctx& ctx, int64_t itemID);
  // Packs the owner's document and publishes it; the submit call's answer.
  Result<Json> Publish(const Ctx& ctx, std::string_view doc, const PublishRequest& req);

 private:
  // HomeData with `data` parsed (null when empty), read as one item, or as the developer's items.
  Result<Json> homeJSON(const Ctx& ctx, std::string_view method, std::string_view path,
                        const std::optional<Json>& body = std::nullopt);
  Result<Item> homeItem(const Ctx& ctx, std::string_view method, std::string_view path,
                        const std::optional<Json>& body = std::nullopt);
  Result<Json> devItemList(const Ctx& ctx);
  Result<Item> ownTemplateItem(const Ctx& ctx, int64_t id);
  Result<std::string> uploadObject(const Ctx& ctx, const std::string& templatePath,
                                   const std::string& object, const std::string& contentType,
                                   net::Request body, int64_t length);
  // Stores one installed asset as a new library file of the context's project.
  Result<std::string> saveProjectFile(const Ctx& ctx, const std::string& name,
                                      const std::string& mime, const storage::Reader& bytes);
  // The cover's bytes and type when it may be used.
  std::optional<std::pair<std::string, std::string>> readCover(const Ctx& ctx,
                                                               const std::string& fileID);

  store::Store& repo_;
  storage::Router& files_;
  projects::Projects& projects_;
  library::Library& library_;
  canvas::Service& canvases_;
  home::Client& home_;
  Limits limits_;
  net::Client transfer_;
};

// "canvas-" and 10 lower-case hex digits from the random source.
std::string randomIdentifier();
// A decimal integer with an optional sign, as a path names an item.
std::optional<int64_t> ParseItemID(std::string_view text);
// The item of a JSON object, its members checked by type.
Result<Item> DecodeItem(const Json& v);

}  // namespace loomhall::market
