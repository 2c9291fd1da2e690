// The user's cloud drive: uploads of library files through the transfer addresses the account
// service hands out. The bytes never pass through the account-service client, and the transfer
// never carries the account token or the app code.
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
#include "net/client.h"
#include "storage/storage.h"
#include "store/store.h"

namespace loomhall::cloud {

inline constexpr std::string_view kMsgSignedOut = "登录已失效,请重新登录";
inline constexpr std::string_view kMsgBadReply = "云盘响应异常";
inline constexpr std::string_view kMsgNoUploadURL = "云盘没有返回上传地址";
inline constexpr std::string_view kQuotaWord = "空间不足";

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

// True when the error is the drive's quota refusal.
bool isQuotaMessage(const Error& e);

// Read-only after construction; safe from any number of threads (the transfer client is shared,
// the units it calls say how they are).
class Cloud {
 public:
  // `dropQuota` forgets the cached storage quota of an account token after an upload.
  Cloud(store::Store& repo, storage::Router& files, const home::Client& home,
        std::function<void(const std::string& token)> dropQuota = {}, Timings timings = {});

  // The file's cloud id: the one it has, or that of a new upload (recorded only once the drive
  // confirmed it). `f.cloudID` is set on success.
  Result<std::string> uploadFileToCloud(const Ctx& ctx, content::File& f) const;
  // The owner's files by id ("file:" + id also), in order; a quota refusal stops the rest.
  UploadOutcome uploadFiles(const Ctx& ctx, const std::vector<std::string>& ids) const;

 private:
  Result<void> transfer(const Ctx& ctx, const Json& upload, storage::File& bytes) const;

  store::Store& repo_;
  storage::Router& files_;
  const home::Client& home_;
  std::function<void(const std::string&)> dropQuota_;
  net::Client cloudHTTPClient_;
};

}  // namespace loomhall::cloud
