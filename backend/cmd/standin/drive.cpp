// The cloud drive of the stand-in and its transfer host on the second listener.
//
//   POST   /api/v1/storage/files/upload-url {app, name, size, mime, sha256}: a ticket; `reused`
//          when the account already holds complete content of that hash; "空间不足" (code 4007)
//          when the size does not fit the quota
//   POST   /api/v1/storage/files/{id}/complete: the file is complete and counts against the quota
//   GET    /api/v1/storage/files?app=&kind=&q=&p=&page_size=: {items, total, p, page_size} of the
//          account's complete files, oldest first; q matches part of the name
//   GET    /api/v1/storage/files/{id}/download-url: {url} on the transfer host
//   DELETE /api/v1/storage/files/{id}: the file goes and its bytes are given back to the quota
// Control routes (no token check beyond naming the account):
//   POST   /_seed/drive/quota {phone, quota_bytes?, used_bytes?}: the account's figures
//   POST   /_seed/drive/files {name, mime?, content? | generated_size?} with the account's bearer
//          token: a complete file; a generated one is never stored, only streamed when fetched
// The transfer host takes PUT /transfer/{id}?size=N&sha256=H with the ticket's signature header
// (else 403; another method is refused too), streams the body to disk while hashing and refuses
// another length or hash (400). GET /transfer/{id}?signature=S serves what was uploaded or
// seeded, or streams a generated object. Bodies are never held whole in memory; the request log
// keeps their sizes, never their bytes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "standin.h"
#include "storage/file.h"

namespace loomhall::standin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSigHeader = "X-Transfer-Signature";
constexpr int64_t kBaseQuotaBytes = int64_t{10} << 30;
constexpr size_t kPiece = 256 * 1024;

// The objects both listeners see: one folder of files named by cloud id.
struct Objects {
  std::mutex mu;
  fs::path dir;

  fs::path path(const std::string& id) {
    std::lock_guard lock(mu);
    if (dir.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "standin-drive-XXXXXX").string();
      if (::mkdtemp(tmpl.data())) dir = tmpl;
    }
    return dir / id;
  }
};

Objects& objects() {
  static Objects o;
  return o;
}

// Ids are ours ("cf-N"), so they are safe as file names; anything else is refused.
bool objectID(const std::string& id) {
  if (!id.starts_with("cf-") || id.size() < 4) return false;
  for (size_t i = 3; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return true;
}

// What the signature covers: the object, its length and hash. Both listeners compute it, so
// the transfer host needs no state of the drive.
std::string signatureOf(const std::string& id, const std::string& size, const std::string& sha) {
  return Sha256Hex("standin-transfer\n" + id + "\n" + size + "\n" + sha);
}
std::string downloadSignature(const std::string& id, const std::string& generated) {
  return Sha256Hex("standin-download\n" + id + "\n" + generated);
}

Json* ownedFile(World& w, const Account& a, const std::string& id) {
  auto it = w.driveFiles.find(id);
  if (it == w.driveFiles.end() || it->second["owner"] != a.id) return nullptr;
  return &it->second;
}

// The drive sorts files into kinds by their type, as the service's list filter does.
std::string kindOf(const std::string& mime) {
  for (const char* k : {"image", "video", "audio", "text"}) {
    if (mime.starts_with(std::string(k) + "/")) return k;
  }
  return "file";
}

Json newRecord(World& w, const Json& body, int64_t size, const std::string& sha) {
  std::string mime = body.value("mime", "");
  return Json{{"id", "cf-" + std::to_string(++w.driveSeq)},
              {"app", body.value("app", "canvas")},
              {"name", body.value("name", "")},
              {"size", size},
              {"mime", mime},
              {"kind", kindOf(mime)},
              {"sha256", sha},
              {"status", "pending"},
              {"created_at", "2026-01-01T00:00:00Z"}};
}

void markComplete(Account& a, Json& f) {
  f["status"] = "complete";
  f["record"]["status"] = "complete";
  a.usedBytes += f["size"].get<int64_t>();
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
  if (a->usedBytes + size > kBaseQuotaBytes + a->extraBytes) return Refuse(4007, "空间不足");
  Json record = newRecord(w, c.body, size, sha);
  std::string id = record["id"];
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
  Json* f = ownedFile(w, *a, c.params.at("id"));
  if (!f) return Refuse(404, "文件不存在");
  if ((*f)["status"] != "complete") markComplete(*a, *f);
  return OK((*f)["record"]);
}

int64_t positiveQuery(const Call& c, const std::string& name, int64_t fallback) {
  try {
    int64_t v = std::stoll(c.query(name));
    return v > 0 ? v : fallback;
  } catch (...) {
    return fallback;
  }
}

Reply listFiles(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  std::string app = c.query("app"), kind = c.query("kind"), q = c.query("q");
  int64_t p = positiveQuery(c, "p", 1),
          size = std::min<int64_t>(positiveQuery(c, "page_size", 20), 100);
  // Oldest first: ids are numbered, the map orders them as text.
  std::vector<std::pair<int64_t, const Json*>> all;
  for (const auto& [id, f] : w.driveFiles) {
    const Json& r = f["record"];
    if (f["owner"] != a->id || f["status"] != "complete") continue;
    if (!app.empty() && r["app"] != app) continue;
    if (!kind.empty() && r["kind"] != kind) continue;
    if (!q.empty() && r["name"].get<std::string>().find(q) == std::string::npos) continue;
    all.emplace_back(std::stoll(id.substr(3)), &r);
  }
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  Json items = Json::array();
  for (int64_t i = (p - 1) * size; i < static_cast<int64_t>(all.size()) && i < p * size; ++i)
    items.push_back(*all[i].second);
  return OK(Json{{"items", items}, {"total", all.size()}, {"p", p}, {"page_size", size}});
}

Reply downloadURL(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  const std::string& id = c.params.at("id");
  Json* f = ownedFile(w, *a, id);
  if (!f || (*f)["status"] != "complete") return Refuse(404, "文件不存在");
  std::string generated =
      f->contains("generated") ? std::to_string((*f)["generated"].get<int64_t>()) : "";
  std::string url = w.filesBase + "/transfer/" + id + "?";
  if (!generated.empty()) url += "generated=" + generated + "&";
  url += "expires=4102444800&signature=" + downloadSignature(id, generated);
  return OK(Json{{"url", url}});
}

Reply deleteFile(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  const std::string& id = c.params.at("id");
  Json* f = ownedFile(w, *a, id);
  if (!f) return Refuse(404, "文件不存在");
  if ((*f)["status"] == "complete") a->usedBytes -= (*f)["size"].get<int64_t>();
  w.driveFiles.erase(id);
  std::error_code ec;
  fs::remove(objects().path(id), ec);
  return OK(nullptr);
}

Reply seedQuota(World& w, const Call& c) {
  Account* a = c.body.is_object() ? w.byPhone(c.body.value("phone", "")) : nullptr;
  if (!a) return Refuse(404, "账号不存在", 404);
  if (c.body.contains("quota_bytes"))
    a->extraBytes = c.body["quota_bytes"].get<int64_t>() - kBaseQuotaBytes;
  if (c.body.contains("used_bytes")) a->usedBytes = c.body["used_bytes"].get<int64_t>();
  return OK(Json{{"used_bytes", a->usedBytes}, {"quota_bytes", kBaseQuotaBytes + a->extraBytes}});
}

Reply seedFile(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  if (!c.body.is_object()) return Refuse(400, "参数错误", 400);
  int64_t generated = c.body.value("generated_size", int64_t{0});
  std::string content = c.body.value("content", "");
  int64_t size = generated > 0 ? generated : static_cast<int64_t>(content.size());
  Json record = newRecord(w, c.body, size, generated > 0 ? "" : Sha256Hex(content));
  std::string id = record["id"];
  Json f = {{"owner", a->id},
            {"sha256", record["sha256"]},
            {"status", "pending"},
            {"size", size},
            {"record", record}};
  if (generated > 0) {
    f["generated"] = generated;
  } else {
    auto pending = storage::PendingFile::Create(objects().path(id));
    if (!pending || !(*pending)->write(content) || !(*pending)->commit())
      return Refuse(500, "写入失败", 500);
  }
  markComplete(*a, f);
  w.driveFiles[id] = f;
  return OK(f["record"]);
}

Reply transferPut(const Call& c, const httplib::ContentReader& body) {
  const std::string& id = c.params.at("id");
  std::string size = c.query("size"), sha = c.query("sha256");
  if (!objectID(id) || c.header(kSigHeader) != signatureOf(id, size, sha))
    return Plain(403, "signature does not match");
  auto pending = storage::PendingFile::Create(objects().path(id), {.hash = true});
  if (!pending) return Plain(500, "cannot store");
  bool written = true;
  body([&](const char* data, size_t n) {
    // Read on to the end whatever happens, so the connection stays in step.
    if (written) written = (*pending)->write(std::string_view(data, n)).has_value();
    return true;
  });
  if (!written) return Plain(500, "cannot store");
  if (std::to_string((*pending)->size()) != size || (*pending)->sha256Hex() != sha)
    return Plain(400, "length or hash does not match");
  if (!(*pending)->commit()) return Plain(500, "cannot store");
  return Plain(200, "");
}

Reply transferWrongMethod(const Call&, const httplib::ContentReader&) {
  return Plain(403, "the ticket names another method");
}

// A generated object: a repeating pattern, made as it is sent.
Reply generatedObject(int64_t size) {
  Reply r;
  r.stream = [size](httplib::Response& res) {
    auto piece = std::make_shared<std::string>();
    for (size_t i = 0; piece->size() < kPiece; ++i) *piece += static_cast<char>('a' + i % 26);
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [piece](size_t, size_t length, httplib::DataSink& sink) {
                               return sink.write(piece->data(), std::min(length, piece->size()));
                             });
  };
  return r;
}

Reply transferGet(World&, const Call& c) {
  const std::string& id = c.params.at("id");
  std::string generated = c.query("generated");
  if (!objectID(id) || c.query("signature") != downloadSignature(id, generated))
    return Plain(403, "signature does not match");
  if (!generated.empty()) {
    int64_t size = positiveQuery(c, "generated", 0);
    return size > 0 ? generatedObject(size) : Plain(400, "bad size");
  }
  auto file = storage::File::Open(objects().path(id));
  if (!file) return Plain(404, "no such object");
  std::shared_ptr<storage::File> f(std::move(*file));
  Reply r;
  r.stream = [f](httplib::Response& res) {
    res.set_content_provider(static_cast<size_t>(f->size()), "application/octet-stream",
                             [f](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string buf(std::min(length, kPiece), '\0');
                               auto n =
                                   f->readAt(static_cast<int64_t>(offset), buf.data(), buf.size());
                               return n && *n > 0 && sink.write(buf.data(), *n);
                             });
  };
  return r;
}

}  // namespace

void AddDriveRoutes(Routes& routes) {
  const std::string files = "/api/v1/storage/files";
  routes.push_back({"POST", files + "/upload-url", uploadURL});
  routes.push_back({"POST", files + "/{id}/complete", complete});
  routes.push_back({"GET", files, listFiles});
  routes.push_back({"GET", files + "/{id}/download-url", downloadURL});
  routes.push_back({"DELETE", files + "/{id}", deleteFile});
  routes.push_back({"POST", "/_seed/drive/quota", seedQuota});
  routes.push_back({"POST", "/_seed/drive/files", seedFile});
}

void AddTransferRoutes(Routes& routes) {
  routes.push_back({"PUT", "/transfer/{id}", nullptr, transferPut});
  routes.push_back({"POST", "/transfer/{id}", nullptr, transferWrongMethod});
  routes.push_back({"PATCH", "/transfer/{id}", nullptr, transferWrongMethod});
  routes.push_back({"GET", "/transfer/{id}", transferGet});
}

void RemoveDriveObjects() {
  auto& o = objects();
  std::lock_guard lock(o.mu);
  std::error_code ec;
  if (!o.dir.empty()) fs::remove_all(o.dir, ec);
}

}  // namespace loomhall::standin
