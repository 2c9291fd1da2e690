// The account-service client: the one place that speaks the service's protocol. Every reply
// is a {code, msg, data} envelope; `data` is handed back as the JSON text that arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "net/client.h"

namespace loomhall::home {

inline constexpr std::string_view kMsgNoBaseURL = "未配置 HOME 地址";
inline constexpr std::string_view kMsgConnectPrefix = "连接 HOME 失败";
inline constexpr std::string_view kMsgUnauthorized = "HOME 登录已失效,请重新登录";
inline constexpr std::string_view kMsgFailed = "操作失败";
inline constexpr std::string_view kMsgNoToken = "HOME 登录响应异常(缺少 token)";
inline constexpr std::string_view kMsgBadUser = "HOME 用户信息响应异常";
inline constexpr std::string_view kMsgBadCatalog = "HOME 模型目录响应异常";
inline constexpr std::string_view kMsgSafeURLPrefix = "HOME 地址需形如 ";

// Replies are read up to this size; the rest is cut without notice.
inline constexpr size_t kMaxReplyBytes = 4u << 20;

// The one error every call returns on HTTP 401; Code::Unauthorized survives any Wrap.
const Error& ErrUnauthorized();
inline bool IsUnauthorized(const Error& e) {
  return e.is(Code::Unauthorized);
}

// "HOME 响应异常(HTTP n)"
std::string BadReplyText(int status);

struct User {
  int64_t id = 0;
  std::string phone, name, email;
};

struct CatalogModel {
  std::string id;
  std::string label;
  std::vector<std::string> capabilities;
  std::string category;
  std::vector<std::string> tiers;
  std::string defaultVariant;

  // The label trimmed, or the id when that is empty.
  std::string DisplayName() const;
  // Every member but `id` is left out when empty.
  Json toJSON() const;
};

// The `data` of GET /api/v1/storage/quota.
struct StoragePlan {
  std::string id;
  std::string label;
  int64_t bytes = 0;
  int64_t months = 0;
  double credits = 0;
};
struct StorageGrant {
  int64_t bytes = 0;
  std::string startsAt;
  std::string expiresAt;
};
struct StorageQuota {
  int64_t usedBytes = 0;
  std::optional<std::map<std::string, int64_t>> usageByApp;  // absent when not sent
  int64_t quotaBytes = 0;
  int64_t baseBytes = 0;
  int64_t extraBytes = 0;
  std::vector<StoragePlan> plans;
  std::vector<StorageGrant> grants;
};
// nullopt when the text does not decode as the record; missing lists stay empty.
std::optional<StorageQuota> DecodeStorageQuota(std::string_view data);

// Called with an account token that the service refused, so the caller can forget it.
using RefusedToken = std::function<void(const std::string& token)>;

struct Options {
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  RefusedToken onRefused;
};

// Made once at start and read-only afterwards; safe for any number of tasks at once.
class Client {
 public:
  // Trailing "/" of the base and blanks around the app code are removed.
  Client(std::string_view baseURL, std::string_view appCode, Options opts = {});

  const std::string& BaseURL() const { return base_; }
  const std::string& AppCode() const { return code_; }
  std::string GatewayBaseURL() const { return base_ + "/api/v1/model-gateway/v1"; }

  // The general call: `data` as JSON text ("" when the member is missing).
  Result<std::string> CallJSON(const Ctx& ctx, std::string_view method, std::string_view path,
                               const std::optional<Json>& body, std::string_view token) const;
  // The same with extra headers, set under their canonical names over the defaults.
  Result<std::string> CallJSONWithHeaders(const Ctx& ctx, std::string_view method,
                                          std::string_view path, const std::optional<Json>& body,
                                          std::string_view token, const net::Headers& extra) const;

  Result<std::string> LoginPassword(const Ctx& ctx, std::string_view phone,
                                    std::string_view password) const;
  Result<std::string> LoginSMS(const Ctx& ctx, std::string_view phone, std::string_view code) const;
  Result<void> SendSMS(const Ctx& ctx, std::string_view phone) const;
  Result<User> UserDetail(const Ctx& ctx, std::string_view token) const;
  Result<std::string> Refresh(const Ctx& ctx, std::string_view token) const;
  Result<std::vector<CatalogModel>> Catalog(const Ctx& ctx, std::string_view token) const;

  // When `err` is the service's refusal and the token is not empty, reports the token to
  // the onRefused callback. Writes no reply; harmless to repeat.
  void CheckAuth(std::string_view token, const Error& err) const;

 private:
  Result<std::string> callWithHeaders(const Ctx& ctx, std::string_view method,
                                      std::string_view path, const std::optional<Json>& body,
                                      std::string_view token, const net::Headers& extra) const;

  std::string base_;
  std::string code_;
  Options opts_;
  net::Client http_;
};

// Adds the query parameter `code` unless the code is blank, the URL does not parse, or the
// query already has a `code` (whatever its value).
std::string WithAppCode(std::string_view url, std::string_view code);

// A base URL typed into the settings: trimmed, trailing "/" removed, http or https with a host.
// A refusal shows `example` as the form to follow.
Result<std::string> SafeURL(std::string_view text, std::string_view example);

// The token of a sign-in or refresh reply, as received.
Result<std::string> parseToken(std::string_view data);

// The raw JSON text of a top-level member of a valid JSON object (the last one of that name).
std::optional<std::string_view> RawMember(std::string_view objectText, std::string_view key);

// "idempotency-key" -> "Idempotency-Key"; names with other than token bytes stay as given.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace loomhall::home
