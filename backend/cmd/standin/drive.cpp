// The cloud drive of the stand-in (uploads) and its transfer host on the second listener.
//
//   POST /api/v1/storage/files/upload-url {app, name, size, mime, sha256}: a ticket; `reused`
//        when the account already holds complete content of that hash; "空间不足" (code 4007)
//        when the size does not fit the quota
//   POST /api/v1/storage/files/{id}/complete: the file is complete and counts against the quota
// The transfer host takes PUT /transfer/{id}?size=N&sha256=H with the ticket's signature header
// (else 403) and refuses a body of another length or hash (400). It logs sizes, never bytes.
#include "standin.h"
#include "storage/file.h"

namespace loomhall::standin {
namespace {

constexpr const char* kSigHeader = "X-Transfer-Signature";
constexpr int64_t kQuotaBytes = int64_t{10} << 30;

// What the signature covers: the object, its length and hash. Both listeners compute it, so
// the transfer host needs no state of the drive.
std::string signatureOf(const std::string& id, const std::string& size, const std::string& sha) {
  return storage::Sha256Hex("standin-transfer\n" + id + "\n" + size + "\n" + sha);
}

Reply uploadURL(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  if (!c.body.is_object() || !c.body["size"].is_number_integer() || !c.body["sha256"].is_string())
    return Refuse(400, "参数错误", 400);
  int64_t size = c.body["size"].get<int64_t>();
  std::string sha = c.body["sha256"].get<std::string>();
  for (const auto& [id, f] : w.driveFiles) {
    if (f["owner"] == a->id && f["sha256"] == sha && f["status"] == "complete")
      return OK(Json{{"file", f["record"]}, {"reused", true}, {"upload", nullptr}});
  }
  if (a->usedBytes + size > kQuotaBytes + a->extraBytes) return Refuse(4007, "空间不足");
  std::string id = "cf-" + std::to_string(++w.driveSeq);
  Json record = {{"id", id},
                 {"app", c.body.value("app", "")},
                 {"name", c.body.value("name", "")},
                 {"size", size},
                 {"mime", c.body.value("mime", "")},
                 {"kind", "file"},
                 {"sha256", sha},
                 {"status", "pending"},
                 {"created_at", "2026-01-01T00:00:00Z"}};
  w.driveFiles[id] = Json{
      {"owner", a->id}, {"sha256", sha}, {"status", "pending"}, {"size", size}, {"record", record}};
  std::string n = std::to_string(size);
  Json upload = {{"url", w.filesBase + "/transfer/" + id + "?size=" + n + "&sha256=" + sha},
                 {"method", "PUT"},
                 {"headers", {{kSigHeader, signatureOf(id, n, sha)}}}};
  return OK(Json{{"file", record}, {"reused", false}, {"upload", upload}});
}

Reply complete(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  auto it = w.driveFiles.find(c.params.at("id"));
  if (it == w.driveFiles.end() || it->second["owner"] != a->id) return Refuse(404, "文件不存在");
  if (it->second["status"] != "complete") {
    it->second["status"] = "complete";
    it->second["record"]["status"] = "complete";
    a->usedBytes += it->second["size"].get<int64_t>();
  }
  return OK(it->second["record"]);
}

Reply transferPut(World&, const Call& c) {
  const std::string& id = c.params.at("id");
  std::string size = c.query("size"), sha = c.query("sha256");
  if (c.header(kSigHeader) != signatureOf(id, size, sha))
    return Reply{403, "signature does not match", "text/plain"};
  const std::string& body = c.raw->body;
  if (std::to_string(body.size()) != size || storage::Sha256Hex(body) != sha)
    return Reply{400, "length or hash does not match", "text/plain"};
  return Reply{200, "", "text/plain"};
}

}  // namespace

void AddDriveRoutes(Routes& routes) {
  routes.push_back({"POST", "/api/v1/storage/files/upload-url", uploadURL});
  routes.push_back({"POST", "/api/v1/storage/files/{id}/complete", complete});
}

void AddTransferRoutes(Routes& routes) {
  routes.push_back({"PUT", "/transfer/{id}", transferPut});
}

}  // namespace loomhall::standin
