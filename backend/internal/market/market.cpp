/*
 * Acts as a client of the remote market for the session's account. Calls that need the account
 * token pass through HomeData, and the JSON helpers above it add parsing and type checks; package
 * downloads and uploads go through transfer_ instead. Install downloads and checks a package
 * before it creates a project, and removes that project if a later required step fails. Publish
 * packs locally, then creates or updates the item, uploads, registers and submits, handing the
 * revision from each answer to the next request. Both keep the package in a scoped temporary file.
 */
#include "market/market.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "content/session_ctx.h"
#include "mime/mime.h"
#include "storage/file.h"
#include "template/template.h"

namespace loomhall::market {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kItemPath = "/api/v1/market/item/canvas_template/";
constexpr std::string_view kDevItems = "/api/v1/market/dev/items";

// Typed reads of a remote JSON object: a member of the wrong type is an error, a missing or
// null one leaves the default.
class Reader {
 public:
  explicit Reader(const Json& v) : v_(v) {}
  bool ok() const { return err_.empty(); }
  Error error() const { return Error("HOME 响应异常: " + err_ + " 的类型不对"); }

  void text(const char* key, std::string& out) { read(key, out, &Json::is_string); }
  // A value written as 2.0 is refused here, while number below takes both 2 and 2.0.
  void integer(const char* key, int64_t& out) { read(key, out, &Json::is_number_integer); }
  void number(const char* key, double& out) { read(key, out, &Json::is_number); }

 private:
  template <class T>
  void read(const char* key, T& out, bool (Json::*is)() const noexcept) {
    if (!v_.is_object()) {
      // Null counts as an object without members, so the defaults stay. A list or a text is
      // recorded as an error.
      if (!v_.is_null() && err_.empty()) err_ = "对象";
      return;
    }
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) return;
    if (!((*it).*is)()) {
      if (err_.empty()) err_ = key;
      return;
    }
    out = it->get<T>();
  }
  // This is a reference, so the Json must outlive the Reader.
  const Json& v_;
  // Holds only the first mismatch. Reading continues after it, which lets callers read their
  // fields in a row and test ok() once at the end.
  std::string err_;
};

// Empty text becomes null, so callers handle an answer without data and a literal null in the same
// way.
Result<Json> parseData(const std::string& data) {
  if (data.empty()) return Json(nullptr);
  auto v = ParseJSON(data);
  if (!v) return Fail("HOME 响应异常: " + v.error().message);
  return std::move(*v);
}

// The official template fields, in order, as they are answered.
Result<Json> officialTemplate(const Json& v, const std::string& base) {
  Reader r(v);
  int64_t id = 0;
  double ratio = 0;
  r.integer("id", id);
  Json out = Json::object();
  out["id"] = id;
  for (const char* key : {"template_key", "title", "category", "scene", "output", "prompt", "brief",
                          "summary", "image", "video"}) {
    std::string s;
    r.text(key, s);
    // A link such as "/a.png" is joined to the base, whose trailing slashes the caller has cut.
    // One starting with two slashes already names its host and stays as sent.
    if ((std::string_view(key) == "image" || std::string_view(key) == "video") &&
        s.starts_with('/') && !s.starts_with("//"))
      s = base + s;
    // A missing member is written as empty text, so the answered object has the same keys for each
    // template.
    out[key] = s;
  }
  r.number("ratio", ratio);
  out["ratio"] = ratio;
  if (!r.ok()) return Fail(r.error());
  return out;
}

// A private temporary file "canvas-template-*.zip" in the system's temporary folder, removed
// when it goes out of scope.
class TempPackage {
 public:
  static Result<std::unique_ptr<TempPackage>> Create() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return Fail("temp folder: " + ec.message());
    std::string name = (dir / "canvas-template-XXXXXX.zip").string();
    // The 4 is the length of ".zip", which mkstemps leaves alone while it replaces the six X in
    // place. name therefore holds the real path afterwards.
    int fd = ::mkstemps(name.data(), 4);  // mode 0600
    if (fd < 0) return Fail("create " + name + ": " + ErrnoText(errno));
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<TempPackage>(new TempPackage(fd, name));
  }
  ~TempPackage() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  TempPackage(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The descriptor and the path name the same file. Install writes through the descriptor and
  // unpacks by path, while Publish uses only the path.
  int fd_;
  std::string path_;
};

// write may take only part of the bytes, so the view shrinks by the amount taken until it is
// empty. An interrupted call is repeated with the same bytes.
Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail("write: " + ErrnoText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

bool httpURL(std::string_view url) {
  std::string lower = ToLowerASCII(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string devItemPath(int64_t id) {
  return std::string(kDevItems) + "/" + std::to_string(id);
}

// Holds what creating and updating have in common. Publish adds an identifier for a new item, or
// the current revision for an existing one.
Json itemBody(const PublishRequest& req) {
  Json b = Json::object();
  b["kind"] = kKind;
  b["name"] = req.name;
  b["description"] = req.description;
  b["category"] = req.category;
  b["tags"] = req.tags;
  return b;
}

}  // namespace

std::string randomIdentifier() {
  return "canvas-" + RandomHex(5);
}

std::optional<int64_t> ParseItemID(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Nineteen digits keep v below 10^19, which fits in uint64_t, so the loop cannot overflow.
  // Leading zeros count towards the nineteen, and a sign alone is refused.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The negative range reaches one further: "-9223372036854775808" is accepted, but the same
  // digits without the sign are not.
  if (v > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  // The negation is done unsigned, where wrapping is defined, because the magnitude of INT64_MIN
  // has no int64_t form.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Missing members keep their defaults, so a null answer decodes to an item with id 0 rather than
// an error. One member of the wrong type fails the whole item.
Result<Item> DecodeItem(const Json& v) {
  Item it;
  Reader r(v);
  r.integer("id", it.id);
  r.text("identifier", it.identifier);
  r.text("name", it.name);
  r.text("description", it.description);
  r.text("category", it.category);
  r.text("icon", it.icon);
  r.integer("status", it.status);
  r.text("reason", it.reason);
  r.integer("revision", it.revision);
  r.text("payload", it.payload);
  if (!r.ok()) return Fail(r.error());
  return it;
}

Result<std::string> Market::HomeData(const Ctx& ctx, std::string_view method, std::string_view path,
                                     const std::optional<Json>& body) {
  std::string token = content::homeTokenFromCtx(ctx);
  // Without a token the call ends here and no request is sent.
  if (token.empty()) return Fail(Code::Unauthorized, std::string(kMsgNoHomeToken));
  auto data = home_.CallJSON(ctx, method, path, body, token);
  if (!data) {
    home_.CheckAuth(token, data.error());
    return Fail(data.error());
  }
  return data;
}

Result<Json> Market::homeJSON(const Ctx& ctx, std::string_view method, std::string_view path,
                              const std::optional<Json>& body) {
  auto data = HomeData(ctx, method, path, body);
  if (!data) return Fail(data.error());
  return parseData(*data);
}

Result<Item> Market::homeItem(const Ctx& ctx, std::string_view method, std::string_view path,
                              const std::optional<Json>& body) {
  auto v = homeJSON(ctx, method, path, body);
  if (!v) return Fail(v.error());
  return DecodeItem(*v);
}

Result<Json> Market::devItemList(const Ctx& ctx) {
  auto v = homeJSON(ctx, "GET", kDevItems);
  if (!v) return Fail(v.error());
  // Null is taken as an empty list, so callers can loop over the result without a check of their
  // own.
  if (v->is_null()) return Json::array();
  if (!v->is_array()) return Fail(Error("HOME 响应异常: 条目列表的类型不对"));
  return std::move(*v);
}

Result<Json> Market::OfficialTemplates(const Ctx& ctx, const std::string& path) {
  auto v = homeJSON(ctx, "GET", path);
  if (!v) return Fail(v.error());
  Json list = Json::array();
  if (v->is_null()) return list;
  if (!v->is_object()) return Fail(Error("HOME 响应异常: data 的类型不对"));
  // The parsed answer is an object with a "data" member of its own, and the list is found there. A
  // missing or null member means no templates.
  auto items = v->find("data");
  if (items == v->end() || items->is_null()) return list;
  if (!items->is_array()) return Fail(Error("HOME 响应异常: data 的类型不对"));
  std::string base = home_.BaseURL();
  while (base.ends_with('/')) base.pop_back();
  for (const auto& t : *items) {
    auto one = officialTemplate(t, base);
    // One malformed template fails the whole list; it is not skipped.
    if (!one) return Fail(one.error());
    list.push_back(std::move(*one));
  }
  return list;
}

Result<std::string> Market::saveProjectFile(const Ctx& ctx, const std::string& name,
                                            const std::string& mime, const storage::Reader& bytes) {
  auto f = library_.SaveNewFile(ctx, name, mime, bytes, kAssetSource, limits_.assetBytes,
                                kMsgAssetTooLarge);
  if (!f) return Fail(f.error());
  return f->id;
}

Answer<Installed> Market::Install(const Ctx& ctx, std::string_view identifier) {
  // The status tells where an install failed: 502 for the market service or the download, 400 for
  // a package or project that is not accepted, and 500 for a local step.
  auto remote = [](const Error& e) { return std::unexpected(Refusal{502, e.message}); };
  auto item = homeItem(ctx, "GET", std::string(kItemPath) + PathEscape(identifier));
  if (!item) return remote(item.error());

  std::string packageURL, sha256;
  {
    // The payload is JSON carried inside a text member, so it needs a parse of its own. Text that
    // does not parse becomes null and ends in the same refusal as a missing package link.
    auto payload = ParseJSON(item->payload);
    Json payloadValue = payload ? std::move(*payload) : Json();
    Reader r(payloadValue);
    if (payloadValue.is_object()) {
      r.text("package_url", packageURL);
      r.text("sha256", sha256);
    }
    if (!payloadValue.is_object() || !r.ok() || packageURL.empty())
      return std::unexpected(Refusal{400, std::string(kMsgNoPackage)});
  }

  auto tmp = TempPackage::Create();
  if (!tmp) return std::unexpected(Refusal{500, tmp.error().message});

  // The download: into the private file and the hash at once, refused past the cap.
  if (!httpURL(packageURL))
    return std::unexpected(Refusal{502, std::string(kMsgDownload) + ": 模板包地址不是 http(s)"});
  Sha256 hash;
  int64_t size = 0;
  int status = 0;
  bool tooLarge = false;
  // The callbacks can only answer true or false, so status, tooLarge and writeErr carry the reason
  // for a stop out to the checks after the transfer.
  std::optional<Error> writeErr;
  net::Request req;
  req.url = packageURL;
  req.onHeaders = [&](int s, const net::Headers&) {
    status = s;
    // Refusing a status of 300 or more at the headers keeps the body of an error page out of the
    // package file.
    return s <= 299;
  };
  req.onData = [&](std::string_view chunk) {
    // The size is counted before the chunk is used, so the chunk that crosses the cap is neither
    // hashed nor written. A package of exactly the cap passes.
    size += static_cast<int64_t>(chunk.size());
    if (size > limits_.packageBytes) {
      tooLarge = true;
      return false;
    }
    hash.update(chunk);
    if (auto w = writeAll((*tmp)->fd(), chunk); !w) {
      writeErr = w.error();
      return false;
    }
    return true;
  };
  auto got = transfer_.Do(ctx, req);
  // The specific reasons are tested before got, because a transfer stopped by a callback may also
  // come back as failed and would hide them.
  if (tooLarge) return std::unexpected(Refusal{502, std::string(kMsgPackageTooLarge)});
  if (status > 299)
    return std::unexpected(
        Refusal{502, std::string(kMsgDownload) + "(HTTP " + std::to_string(status) + ")"});
  if (writeErr) return std::unexpected(Refusal{502, Wrap(kMsgDownload, *writeErr).message});
  if (!got) return std::unexpected(Refusal{502, Wrap(kMsgDownload, got.error()).message});
  // The comparison runs only when the payload gives a hash, whose letters may be in either case.
  if (!sha256.empty() && ToLowerASCII(sha256) != hash.finalHex())
    return std::unexpected(Refusal{502, std::string(kMsgPackageHash)});

  // From here the install runs to its end or removes what it made, even when the client left.
  Ctx work = ctx.detach();
  std::string title(TrimSpace(item->name));
  // A remote name that is blank or not allowed as a project title does not stop the install; the
  // default title takes its place.
  if (title.empty() || !projects::ValidProjectTitle(title)) title = kMsgDefaultTitle;
  auto project = projects_.NewProject(work, "single", title, projects_.ProjectsDir(), 1);
  if (!project) return std::unexpected(Refusal{400, project.error().message});
  // Undoes the registration first and then the folder. A failure in either does not replace the
  // error that led here, which is the one fail returns.
  auto cleanUp = [&] {
    if (auto u = projects_.UnregisterProject(work, project->id); !u)
      log::Warn("template install cleanup failed", {{"err", u.error().message}});
    std::error_code ec;
    fs::remove_all(project->path, ec);
  };
  auto fail = [&](int st, std::string message) {
    cleanUp();
    return std::unexpected(Refusal{st, std::move(message)});
  };

  auto canvases = repo_.ListProjectCanvases(work, project->id);
  // The template does not add a canvas: its document is saved over the first one that the new
  // project came with.
  if (!canvases || canvases->empty()) return fail(500, std::string(kMsgNoCanvas));
  std::string canvasID = canvases->front().id;

  // The project id in this context makes the unpacked assets belong to the new project. The calls
  // outside the callback use the plain work context.
  Ctx inProject = work.withProject(project->id);
  auto unpacked =
      templates::UnpackTemplate((*tmp)->path(),
                                [&](const std::string& name, const std::string& mime,
                                    const storage::Reader& bytes) -> Result<std::string> {
                                  return saveProjectFile(inProject, name, mime, bytes);
                                });
  if (!unpacked) return fail(400, unpacked.error().message);
  // The package has been read, so its file is closed and deleted now instead of at the end of the
  // install.
  tmp->reset();

  Json& doc = unpacked->doc;
  std::string now = FormatRFC3339UTC(Now());
  // The document's id, title and times are replaced with those of the new canvas, and its chats
  // are emptied, so none of these carry over from the package.
  doc["id"] = canvasID;
  doc["title"] = title;
  doc["createdAt"] = now;
  doc["updatedAt"] = now;
  doc["chatSessions"] = Json::array();
  doc["activeChatId"] = nullptr;
  auto saved = canvases_.Save(work, canvasID, DumpJSON(doc),
                              canvas::SaveOptions{.force = true, .title = title});
  if (!saved) return fail(500, saved.error().message);
  projects_.SyncAssetIndex(work, project->id);

  // The project is complete by now, so a failed notice is only logged and the install still
  // succeeds.
  if (auto notice =
          HomeData(work, "POST", std::string(kItemPath) + PathEscape(identifier) + "/install",
                   Json::object());
      !notice) {
    log::Warn("template install notice failed", {{"err", notice.error().message}});
  }
  return Installed{project->id, canvasID};
}

// Scans the caller's own developer items, so an id outside that list ends as not found. Update and
// withdrawal use it to get the current revision. An entry that cannot be decoded before the match
// fails the search.
Result<Item> Market::ownTemplateItem(const Ctx& ctx, int64_t id) {
  auto list = devItemList(ctx);
  if (!list) return Fail(list.error());
  for (const auto& one : *list) {
    auto item = DecodeItem(one);
    if (!item) return Fail(item.error());
    if (item->id == id) return std::move(*item);
  }
  return Fail(Code::NotFound, std::string(kMsgItemGone));
}

Result<Json> Market::Mine(const Ctx& ctx) {
  Json developer = nullptr;
  // A failure here, be it a missing token or bad JSON, is read as having no developer profile and
  // gives null with an empty list. Once a profile exists, a failing item list is an error.
  if (auto data = HomeData(ctx, "GET", "/api/v1/market/dev/me")) {
    if (auto v = parseData(*data)) developer = std::move(*v);
  }
  Json items = Json::array();
  if (!developer.is_null()) {
    auto list = devItemList(ctx);
    if (!list) return Fail(list.error());
    for (auto& one : *list) {
      if (!one.is_object()) return Fail(Error("HOME 响应异常: 条目的类型不对"));
      // The list may hold other kinds of item. Those are left out, and the matching ones are moved
      // rather than copied.
      if (JSONText(one, "kind") == kKind) items.push_back(std::move(one));
    }
  }
  Json out = Json::object();
  out["developer"] = std::move(developer);
  out["items"] = std::move(items);
  return out;
}

Result<std::string> Market::ApplyDeveloper(const Ctx& ctx, std::string_view ns,
                                           std::string_view displayName, std::string_view bio) {
  Json body = Json::object();
  body["namespace"] = std::string(TrimSpace(ns));
  body["display_name"] = std::string(TrimSpace(displayName));
  body["bio"] = std::string(TrimSpace(bio));
  body["type"] = "personal";
  return HomeData(ctx, "POST", "/api/v1/market/dev/apply", body);
}

Result<Json> Market::Offline(const Ctx& ctx, int64_t itemID) {
  // The request has to name the item's revision, so the item is looked up first. An id that is not
  // the caller's stops here, before the offline call.
  auto item = ownTemplateItem(ctx, itemID);
  if (!item) return Fail(item.error());
  auto data =
      HomeData(ctx, "POST", devItemPath(itemID) + "/offline", Json{{"revision", item->revision}});
  if (!data) return Fail(data.error());
  auto v = parseData(*data);
  if (!v) return Fail(v.error());
  if (!v->is_object() && !v->is_null()) return Fail(Error("HOME 响应异常: 下架结果的类型不对"));
  return v->is_null() ? Json::object() : std::move(*v);
}

// Works in two steps: the service is asked for an upload address, then the bytes are PUT there.
// The caller passes put with its body or bodyFile set, and the rest is filled in here. The
// returned key is what Publish registers.
Result<std::string> Market::uploadObject(const Ctx& ctx, const std::string& templatePath,
                                         const std::string& object, const std::string& contentType,
                                         net::Request put, int64_t length) {
  auto v = homeJSON(ctx, "POST", templatePath + "upload-url",
                    Json{{"file", object}, {"content_type", contentType}});
  if (!v) return Fail(v.error());
  std::string uploadURL, answeredType, objectKey;
  Reader r(*v);
  r.text("upload_url", uploadURL);
  r.text("content_type", answeredType);
  r.text("object_key", objectKey);
  if (!r.ok()) return Fail(r.error());
  if (uploadURL.empty() || objectKey.empty()) return Fail(std::string(kMsgNoUploadURL));

  put.method = "PUT";
  put.url = uploadURL;
  // The length goes out as Content-Length, set by the transport from the body.
  put.headers = {{"Content-Type", IsBlank(answeredType) ? contentType : answeredType}};
  put.bodySize = length;
  // Only the reply's status is used below, so 64 KiB is room enough for its body.
  put.maxBody = 64 << 10;
  put.overCap = net::OverCap::Cut;
  auto res = transfer_.Do(ctx, put);
  if (!res) return Fail(Wrap(kMsgUpload, res.error()));
  if (res->status >= 300)
    return Fail(std::string(kMsgUpload) + "(HTTP " + std::to_string(res->status) + ")");
  return objectKey;
}

std::optional<std::pair<std::string, std::string>> Market::readCover(const Ctx& ctx,
                                                                     const std::string& fileID) {
  // Only the caller's own files: a cover names a file id, and any other owner's stays private.
  auto f = repo_.GetFile(ctx, fileID);
  // An empty result means that there is no usable cover, and Publish then goes on without one.
  if (!f || f->path.empty()) return std::nullopt;
  std::string type = mime::RawFileContentType(f->name, f->mime);
  if (type != "image/jpeg" && type != "image/png" && type != "image/webp") return std::nullopt;
  auto opened = files_.Open(ctx, f->path);
  if (!opened) return std::nullopt;
  std::string bytes;
  std::vector<char> buf(64 << 10);
  // Success needs the end of the file while the size is still within the cap. A cover of exactly
  // the cap is accepted; one byte more leaves the loop and gives nothing.
  while (static_cast<int64_t>(bytes.size()) <= limits_.coverBytes) {
    auto n = (*opened)->read(buf.data(), buf.size());
    if (!n) return std::nullopt;
    if (*n == 0) return std::make_pair(std::move(bytes), type);
    bytes.append(buf.data(), *n);
  }
  return std::nullopt;
}

Result<Json> Market::Publish(const Ctx& ctx, std::string_view doc, const PublishRequest& req) {
  auto tmp = TempPackage::Create();
  if (!tmp) return Fail(tmp.error());

  // Only the caller's own files go into a package: another owner's file id is left out as a
  // missing file is.
  templates::OpenTemplateAsset open = [&](const std::string& id) -> Result<templates::AssetSource> {
    auto f = repo_.GetFile(ctx, id);
    if (!f || f->path.empty()) return Fail(Code::NotFound, std::string(kMsgAssetMissing));
    auto opened = files_.Open(ctx, f->path);
    if (!opened) return Fail(opened.error());
    // The shared pointer travels in the AssetSource beside the reader, so the file stays open for
    // as long as the packer holds that source.
    std::shared_ptr<storage::File> file = std::move(*opened);
    return templates::AssetSource{f->name, mime::RawFileContentType(f->name, f->mime),
                                  file->reader(), file, file->size()};
  };
  auto packed = templates::PackTemplate(doc, req.name, open, (*tmp)->path());
  if (!packed) return Fail(packed.error());

  auto pkg = storage::File::Open((*tmp)->path());
  if (!pkg) return Fail(pkg.error());
  int64_t length = (*pkg)->size();
  // The size is tested before the first call to the service, so a package that is too large leaves
  // no item behind and changes none.
  if (length > limits_.packageBytes) return Fail(std::string(kMsgPublishTooLarge));
  auto sha = library::Sha256Reader((*pkg)->reader());
  if (!sha) return Fail(sha.error());

  Item item;
  // An id of 0 means a new item. For another id the item must be among the caller's own, and its
  // current revision goes into the update.
  if (req.itemID != 0) {
    auto own = ownTemplateItem(ctx, req.itemID);
    if (!own) return Fail(own.error());
    Json body = itemBody(req);
    body["revision"] = own->revision;
    auto updated = homeItem(ctx, "PUT", devItemPath(req.itemID), body);
    if (!updated) return Fail(updated.error());
    item = std::move(*updated);
  } else {
    Json body = itemBody(req);
    body["identifier"] = randomIdentifier();
    auto created = homeItem(ctx, "POST", kDevItems, body);
    if (!created) return Fail(created.error());
    item = std::move(*created);
  }
  std::string templatePath = devItemPath(item.id) + "/template/";

  net::Request packageBody;
  // The package is sent from disk by its path, so tmp has to live until the upload is done.
  packageBody.bodyFile = (*tmp)->path();
  auto packageKey =
      uploadObject(ctx, templatePath, "package", "application/zip", std::move(packageBody), length);
  if (!packageKey) return Fail(packageKey.error());

  std::string coverKey;
  if (!req.coverFileID.empty()) {
    // A cover that cannot be used is passed over and coverKey stays empty. A usable cover whose
    // upload fails ends the publishing.
    if (auto cover = readCover(ctx, req.coverFileID)) {
      net::Request coverBody;
      int64_t coverLength = static_cast<int64_t>(cover->first.size());
      coverBody.body = std::move(cover->first);
      auto key = uploadObject(ctx, templatePath, "cover", cover->second, std::move(coverBody),
                              coverLength);
      if (!key) return Fail(key.error());
      coverKey = std::move(*key);
    }
  }

  Json reg = Json::object();
  reg["package_key"] = *packageKey;
  // The hash and the length were taken from the packed file itself, so they describe the bytes
  // that were uploaded.
  reg["sha256"] = *sha;
  reg["size"] = length;
  reg["cover_key"] = coverKey;
  reg["node_count"] = packed->nodeCount;
  reg["asset_count"] = packed->assetCount;
  reg["canvas_version"] = req.canvasVersion;
  // This is the revision from the create or update answer. The submit call below uses the one from
  // the registration answer instead, so the two calls must stay in this order.
  reg["revision"] = item.revision;
  auto registered = homeItem(ctx, "POST", templatePath + "package", reg);
  if (!registered) return Fail(registered.error());

  auto out = homeJSON(ctx, "POST", devItemPath(item.id) + "/submit",
                      Json{{"revision", registered->revision}});
  // The package is already uploaded and registered at this point, and the added message tells the
  // user that only the submission failed.
  if (!out) return Fail(Wrap(kMsgSubmit, out.error()));
  if (!out->is_object() && !out->is_null())
    return Fail(Wrap(kMsgSubmit, Error("HOME 响应异常: 提交结果的类型不对")));
  // A null answer becomes an empty object, so a successful publish answers with an object.
  return out->is_null() ? Json::object() : std::move(*out);
}

}  // namespace loomhall::market
