// The user's cloud drive: uploads of library files and imports of cloud files, both through the
// transfer addresses the account service hands out, the drive's listing with local marks, its
// download links and deletes. The bytes never pass through the account-service client, and a
// transfer never carries the account token or the app code.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "content/records.h"
#include "home/client.h"
#include "library/library.h"
#include "net/client.h"
#include "projects/projects.h"
#include "storage/storage.h"
#include "store/store.h"

namespace loomhall::cloud {

inline constexpr std::string_view kMsgSignedOut = "登录已失效,请重新登录";
inline constexpr std::string_view kMsgBadReply = "云盘响应异常";
inline constexpr std::string_view kMsgNoUploadURL = "云盘没有返回上传地址";
inline constexpr std::string_view kQuotaWord = "空间不足";
inline constexpr std::string_view kMsgNoDownloadURL = "云盘没有返回下载地址";
inline constexpr std::string_view kMsgTooLarge = "素材过大";
inline constexpr std::string_view kImportSource = "云盘导入";
// An import stores at most this many bytes.
inline constexpr int64_t kMaxImportBytes = int64_t{512} << 20;

struct Timings {
  // One transfer to or from the drive, as a whole.
  std::chrono::milliseconds transfer{std::chrono::seconds(1800)};
};

inline constexpr std::string_view kMsgNoSuchFile = "素材不存在";

// One entry of an upload request's answer; cloudID or error is set.
struct UploadResult {
  std::string fileID, cloudID, error;
};
struct UploadOutcome {
  std::vector<UploadResult> results;
  // A request for exactly one file that the drive refused for lack of space.
  std::optional<Error> quota;
};

// One file of an import request.
struct ImportEntry {
  std::string id, name, mime;
};

// The drive's listing: the object with local marks, or the data as the service sent it.
struct Listing {
  std::optional<Json> marked;
  std::string raw;
};

// True when the error is the drive's quota refusal.
bool isQuotaMessage(const Error& e);
// The account-service path of a cloud file's download link.
std::string DownloadURLPath(std::string_view cloudID);
// An imported file's name: trimmed, its last path element ("\" also separates), "file" for
// "", "." and "..".
std::string ImportName(std::string_view name);

// Read-only after construction; safe from any number of threads (the transfer client is shared,
// the units it calls say how they are).
class Cloud {
 public:
  // `dropQuota` forgets the cached storage quota of an account token after an upload.
  Cloud(store::Store& repo, storage::Router& files, library::Library& library,
        projects::Projects& projects, const home::Client& home,
        std::function<void(const std::string& token)> dropQuota = {}, Timings timings = {});

  // The file's cloud id: the one it has, or that of a new upload (recorded only once the drive
  // confirmed it). `f.cloudID` is set on success.
  Result<std::string> uploadFileToCloud(const Ctx& ctx, content::File& f) const;
  // The owner's files by id ("file:" + id also), in order; a quota refusal stops the rest.
  UploadOutcome uploadFiles(const Ctx& ctx, const std::vector<std::string>& ids) const;

  // The owner's file in the project that is this cloud file: by cloud id, else by content.
  std::optional<content::File> localCopyOfCloudFile(const Ctx& ctx, std::string_view cloudID,
                                                    std::string_view sha256,
                                                    std::string_view projectID) const;
  // The drive's listing for `query` ("" or "?" and the encoded filters), each item marked with
  // its local copy in the project ("" = outside projects).
  Result<Listing> listFiles(const Ctx& ctx, std::string_view query,
                            std::string_view projectID) const;
  // A cloud file as a library file of the context's project: the one that has its cloud id or
  // its bytes, else a new file streamed from the drive.
  Result<content::File> importCloudFile(const Ctx& ctx, std::string_view cloudID,
                                        std::string_view name, std::string_view mime) const;
  // Imports into the project ("" = none), in order, stopping at the first failure (those before
  // it stay). Invalid when the project is not the owner's or a name is refused (then nothing is
  // imported); otherwise a failure names the entry.
  Result<std::vector<content::File>> importFiles(const Ctx& ctx, std::string_view projectID,
                                                 const std::vector<ImportEntry>& entries) const;
  // Deletes the cloud file, unlinks its local copies and starts the sync of their projects.
  Result<void> deleteCloudFile(const Ctx& ctx, std::string_view cloudID) const;

 private:
  Result<void> transfer(const Ctx& ctx, const Json& upload, storage::File& bytes) const;
  Result<void> download(const Ctx& ctx, const std::string& url, storage::PendingFile& into) const;

  store::Store& repo_;
  storage::Router& files_;
  library::Library& library_;
  projects::Projects& projects_;
  const home::Client& home_;
  std::function<void(const std::string&)> dropQuota_;
  net::Client cloudHTTPClient_;
};

}  // namespace loomhall::cloud
