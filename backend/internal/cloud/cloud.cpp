#include "cloud/cloud.h"

#include "base/strings.h"
#include "content/session_ctx.h"
#include "library/library.h"

namespace loomhall::cloud {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

std::string textOf(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Header names and values may not smuggle further lines or cut the header short.
bool cleanHeaderText(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

}  // namespace

bool isQuotaMessage(const Error& e) {
  return e.message.find(kQuotaWord) != std::string::npos;
}

Cloud::Cloud(store::Store& repo, storage::Router& files, const home::Client& home,
             std::function<void(const std::string&)> dropQuota, Timings timings)
    : repo_(repo),
      files_(files),
      home_(home),
      dropQuota_(std::move(dropQuota)),
      cloudHTTPClient_(net::Options{.timeout = timings.transfer}) {}

Result<std::string> Cloud::uploadFileToCloud(const Ctx& ctx, content::File& f) const {
  if (!f.cloudID.empty()) return f.cloudID;
  std::string token = content::homeTokenFromCtx(ctx);
  if (token.empty()) return Fail(Code::Unauthorized, std::string(kMsgSignedOut));
  auto opened = files_.Open(ctx, f.path);
  if (!opened) return Fail(Wrap("读取素材失败", opened.error()));
  const int64_t size = (*opened)->size();
  std::string sha = f.sha256;
  if (sha.empty()) {
    // A streaming pass first; the transfer opens the bytes again.
    auto h = library::Sha256Reader((*opened)->reader());
    if (!h) return Fail(Wrap("读取素材失败", h.error()));
    sha = std::move(*h);
    opened = files_.Open(ctx, f.path);
    if (!opened) return Fail(Wrap("读取素材失败", opened.error()));
  }
  Json ask = Json::object();
  ask["app"] = "canvas";
  ask["name"] = f.name;
  ask["size"] = size;
  ask["mime"] = f.mime.empty() ? std::string(kOctetStream) : f.mime;
  ask["sha256"] = sha;
  auto data = home_.CallJSON(ctx, "POST", "/api/v1/storage/files/upload-url", ask, token);
  if (!data) return Fail(data.error());
  auto ticket = ParseJSON(*data);
  if (!ticket || !ticket->is_object()) return Fail(Code::Unavailable, std::string(kMsgBadReply));
  std::string cloudID;
  if (auto file = ticket->find("file"); file != ticket->end() && file->is_object())
    cloudID = textOf(*file, "id");
  if (cloudID.empty()) return Fail(Code::Unavailable, std::string(kMsgBadReply));
  auto reused = ticket->find("reused");
  if (reused == ticket->end() || !reused->is_boolean() || !reused->get<bool>()) {
    auto up = ticket->find("upload");
    if (up == ticket->end() || !up->is_object() || textOf(*up, "url").empty())
      return Fail(Code::Unavailable, std::string(kMsgNoUploadURL));
    if (auto sent = transfer(ctx, *up, **opened); !sent) return Fail(sent.error());
    auto done =
        home_.CallJSON(ctx, "POST", "/api/v1/storage/files/" + PathEscape(cloudID) + "/complete",
                       Json::object(), token);
    if (!done) return Fail(done.error());
  }
  // Recorded only now: a transfer cut off before the drive confirmed it is taken up again.
  if (auto set = repo_.SetFileCloudID(ctx, f.id, cloudID); !set) return Fail(set.error());
  f.cloudID = cloudID;
  if (dropQuota_) dropQuota_(token);
  return cloudID;
}

UploadOutcome Cloud::uploadFiles(const Ctx& ctx, const std::vector<std::string>& ids) const {
  UploadOutcome out;
  for (const auto& raw : ids) {
    std::string id(TrimSpace(raw));
    if (id.size() > 5 && id.starts_with("file:")) id.erase(0, 5);
    auto f = repo_.GetFile(ctx, id);
    if (!f) {
      out.results.push_back({id, "", std::string(kMsgNoSuchFile)});
      continue;
    }
    auto cloudID = uploadFileToCloud(ctx, *f);
    if (cloudID) {
      out.results.push_back({id, *cloudID, ""});
      continue;
    }
    bool quota = isQuotaMessage(cloudID.error());
    if (quota && ids.size() == 1) {
      out.quota = cloudID.error();
      return out;
    }
    out.results.push_back({id, "", cloudID.error().message});
    if (quota) break;
  }
  return out;
}

Result<void> Cloud::transfer(const Ctx& ctx, const Json& upload, storage::File& bytes) const {
  net::Request req;
  req.url = textOf(upload, "url");
  if (!req.url.starts_with("http://") && !req.url.starts_with("https://"))
    return Fail(Code::Unavailable, std::string(kMsgBadReply));
  std::string method = textOf(upload, "method");
  req.method = method.empty() ? "PUT" : method;
  if (!cleanHeaderText(req.method) || req.method.find(' ') != std::string::npos)
    return Fail(Code::Unavailable, std::string(kMsgBadReply));
  if (auto h = upload.find("headers"); h != upload.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      if (!value.is_string() || name.empty() || !cleanHeaderText(name) ||
          !cleanHeaderText(value.get_ref<const std::string&>()))
        return Fail(Code::Unavailable, std::string(kMsgBadReply));
      req.headers.emplace_back(canonicalHeaderName(name), value.get<std::string>());
    }
  }
  req.bodyReader = bytes.reader();
  req.bodySize = bytes.size();
  req.onData = [](std::string_view) { return true; };
  auto r = cloudHTTPClient_.Do(ctx, req);
  // The address's query is its signature: never shown.
  if (!r) {
    std::string cause = r.error().message;
    std::string bare = req.url.substr(0, req.url.find('?'));
    if (auto at = cause.find(req.url); at != std::string::npos)
      cause.replace(at, req.url.size(), bare);
    return Fail(r.error().code, "上传到云盘失败: " + cause);
  }
  if (r->status >= 300)
    return Fail(Code::Unavailable, "上传到云盘失败(HTTP " + std::to_string(r->status) + ")");
  return {};
}

}  // namespace loomhall::cloud
