/*
 * Moves files between the local library and the cloud drive, going through home_ for JSON calls
 * and cloudHTTPClient_ for the bytes. An upload asks for a ticket, sends the bytes to the address
 * in it, confirms with a second call and then stores the drive's id in the file's row. That stored
 * id links the two sides: listing marks drive entries that have a local copy, importing returns a
 * linked file without a download, and deletion clears the link. A listing or import also takes the
 * project whose rows are searched, and uploads and deletions end by calling dropQuota_ for the
 * token used.
 */
#include "cloud/cloud.h"

#include "base/strings.h"
#include "content/session_ctx.h"
#include "mime/mime.h"

namespace loomhall::cloud {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kFilesPath = "/api/v1/storage/files";

// Header names and values may not smuggle further lines or cut the header short.
bool cleanHeaderText(std::string_view s) {
  // The length 3 is needed because the literal holds a NUL: built from the pointer alone, the view
  // would end after "\r\n" and a NUL in the text would go unnoticed.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Transfer addresses come from the drive; only plain web transfers are made to them.
bool transferURL(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// An error text about a transfer address, without the address's query: that is its signature.
std::string withoutQuery(std::string text, std::string_view url) {
  const std::string bare = net::RedactURL(url);
  // The search resumes behind the inserted text, since that text may itself contain url and would
  // otherwise be replaced without end. An empty url is skipped because it would match at every
  // position.
  for (size_t at = text.find(url); !url.empty() && at != std::string::npos;
       at = text.find(url, at + bare.size()))
    text.replace(at, url.size(), bare);
  return text;
}

std::string filePath(std::string_view cloudID) {
  return std::string(kFilesPath) + "/" + PathEscape(cloudID);
}

}  // namespace

std::string DownloadURLPath(std::string_view cloudID) {
  return filePath(cloudID) + "/download-url";
}

// Backslashes become slashes first, so a Windows path is cut like any other: "C:\pics\a.png" turns
// into "C:/pics/a.png" before the last part is taken.
std::string ImportName(std::string_view name) {
  std::string n(TrimSpace(name));
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  return library::BaseName(n);
}

// Recognised by the message text and not by a code, so uploadFileToCloud has to pass the drive's
// error on with its wording intact.
bool isQuotaMessage(const Error& e) {
  return e.message.find(kQuotaWord) != std::string::npos;
}

// dropQuota may be empty and is tested before each call. timings.transfer limits the client that
// moves file bytes, not the calls made through home_.
Cloud::Cloud(store::Store& repo, storage::Router& files, library::Library& library,
             projects::Projects& projects, const home::Client& home,
             std::function<void(const std::string&)> dropQuota, Timings timings)
    : repo_(repo),
      files_(files),
      library_(library),
      projects_(projects),
      home_(home),
      dropQuota_(std::move(dropQuota)),
      cloudHTTPClient_(net::Options{.timeout = timings.transfer}) {}

Result<std::string> Cloud::uploadFileToCloud(const Ctx& ctx, content::File& f) const {
  // A linked file is answered before the token is looked at, so this works signed out as well.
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
    // The computed hash serves this request alone; it is not put into f.sha256, so a later attempt
    // on a row without a hash reads the file through again.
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
  auto data = home_.CallJSON(ctx, "POST", std::string(kFilesPath) + "/upload-url", ask, token);
  if (!data) {
    home_.CheckAuth(token, data.error());
    return Fail(data.error());
  }
  auto ticket = ParseJSON(*data);
  if (!ticket || !ticket->is_object()) return Fail(Code::Unavailable, std::string(kMsgBadReply));
  std::string cloudID;
  if (auto file = ticket->find("file"); file != ticket->end() && file->is_object())
    cloudID = JSONText(*file, "id");
  if (cloudID.empty()) return Fail(Code::Unavailable, std::string(kMsgBadReply));
  auto reused = ticket->find("reused");
  // Anything but a literal true counts as not reused, so a missing field or the string "true"
  // leads to a normal upload. For a reused file the drive already has the bytes, and both the
  // transfer and the confirming call are skipped.
  if (reused == ticket->end() || !reused->is_boolean() || !reused->get<bool>()) {
    auto up = ticket->find("upload");
    if (up == ticket->end() || !up->is_object() || JSONText(*up, "url").empty())
      return Fail(Code::Unavailable, std::string(kMsgNoUploadURL));
    if (auto sent = transfer(ctx, *up, **opened); !sent) return Fail(sent.error());
    auto done = home_.CallJSON(ctx, "POST", filePath(cloudID) + "/complete", Json::object(), token);
    if (!done) return Fail(done.error());
  }
  // Recorded only now: a transfer cut off before the drive confirmed it is taken up again.
  if (auto set = repo_.SetFileCloudID(ctx, f.id, cloudID); !set) return Fail(set.error());
  // The caller's copy follows the row, so a second call with the same object returns at the first
  // line.
  f.cloudID = cloudID;
  if (dropQuota_) dropQuota_(token);
  return cloudID;
}

UploadOutcome Cloud::uploadFiles(const Ctx& ctx, const std::vector<std::string>& ids) const {
  UploadOutcome out;
  for (const auto& raw : ids) {
    std::string id(TrimSpace(raw));
    // "file:12" becomes "12", and the results carry the shortened id. A bare "file:" becomes an
    // empty id, which is still looked up.
    if (id.size() > 4 && id.starts_with("file:")) id.erase(0, 5);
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
    // With a single id the quota error is handed over whole in out.quota and results stays empty;
    // with several it becomes the message of that file's result.
    if (quota && ids.size() == 1) {
      out.quota = cloudID.error();
      return out;
    }
    out.results.push_back({id, "", cloudID.error().message});
    // Ends the batch at the first quota error: if the second of three files hits it, results holds
    // two entries and the third id has none.
    if (quota) break;
  }
  return out;
}

Result<void> Cloud::transfer(const Ctx& ctx, const Json& upload, storage::File& bytes) const {
  net::Request req;
  req.url = JSONText(upload, "url");
  if (!transferURL(req.url)) return Fail(Code::Unavailable, std::string(kMsgBadReply));
  std::string method = JSONText(upload, "method");
  req.method = method.empty() ? "PUT" : method;
  // A space would split the method in the request line, so it is refused along with line breaks
  // and NUL.
  if (!cleanHeaderText(req.method) || req.method.find(' ') != std::string::npos)
    return Fail(Code::Unavailable, std::string(kMsgBadReply));
  if (auto h = upload.find("headers"); h != upload.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      // One unusable header refuses the whole transfer before a byte is sent, instead of being
      // dropped, since the address may depend on it.
      if (!value.is_string() || name.empty() || !cleanHeaderText(name) ||
          !cleanHeaderText(value.get_ref<const std::string&>()))
        return Fail(Code::Unavailable, std::string(kMsgBadReply));
      req.headers.emplace_back(home::CanonicalHeaderKey(name), value.get<std::string>());
    }
  }
  req.bodyReader = bytes.reader();
  req.bodySize = bytes.size();
  // The reply body is of no interest; returning true discards the chunk and lets the request go
  // on.
  req.onData = [](std::string_view) { return true; };
  auto r = cloudHTTPClient_.Do(ctx, req);
  if (!r)
    return Fail(r.error().code, "上传到云盘失败: " + withoutQuery(r.error().message, req.url));
  if (r->status >= 300)
    return Fail(Code::Unavailable, "上传到云盘失败(HTTP " + std::to_string(r->status) + ")");
  return {};
}

std::optional<content::File> Cloud::localCopyOfCloudFile(const Ctx& ctx, std::string_view cloudID,
                                                         std::string_view sha256,
                                                         std::string_view projectID) const {
  if (!cloudID.empty()) {
    // A failed lookup is treated like no match: the search goes on with the hash and may end in
    // nullopt, without reporting an error.
    if (auto f = repo_.FileByCloudID(ctx, cloudID, projectID)) return std::move(*f);
  }
  // Rows can lack a hash, as uploadFileToCloud allows for, so an empty one identifies no file.
  if (!sha256.empty()) {
    if (auto f = repo_.FileByHash(ctx, sha256, projectID)) return std::move(*f);
  }
  return std::nullopt;
}

// query is appended as it stands, so it must bring its own "?" or be empty.
Result<Listing> Cloud::listFiles(const Ctx& ctx, std::string_view query,
                                 std::string_view projectID) const {
  std::string token = content::homeTokenFromCtx(ctx);
  auto data =
      home_.CallJSON(ctx, "GET", std::string(kFilesPath) + std::string(query), std::nullopt, token);
  if (!data) {
    home_.CheckAuth(token, data.error());
    return Fail(data.error());
  }
  auto parsed = ParseJSON(*data);
  // A reply that is not a JSON object is passed on as raw text in the second field, with the first
  // left empty.
  if (!parsed || !parsed->is_object()) return Listing{std::nullopt, std::move(*data)};
  if (auto items = parsed->find("items"); items != parsed->end() && items->is_array()) {
    for (Json& item : *items) {
      if (!item.is_object()) continue;
      auto local =
          localCopyOfCloudFile(ctx, JSONText(item, "id"), JSONText(item, "sha256"), projectID);
      // Items without a local copy get neither field, so a reader must take a missing in_library
      // as false.
      if (!local) continue;
      item["in_library"] = true;
      item["local_file_id"] = local->id;
    }
  }
  return Listing{std::move(*parsed), ""};
}

Result<void> Cloud::download(const Ctx& ctx, const std::string& url,
                             storage::PendingFile& into) const {
  net::Request req;
  req.url = url;
  int status = 0;
  std::optional<Error> writeErr;
  // The status is noted here because stopping at the headers may leave no reply to read it from.
  // Returning false from 300 up keeps an error page out of the pending file.
  req.onHeaders = [&](int s, const net::Headers&) {
    status = s;
    return s < 300;
  };
  req.onData = [&](std::string_view chunk) {
    auto w = into.write(chunk);
    // Kept aside because a stopped request would otherwise report the interruption and hide the
    // reason, such as the size cap being reached.
    if (!w) writeErr = w.error();
    return w.has_value();
  };
  auto r = cloudHTTPClient_.Do(ctx, req);
  if (writeErr) {
    if (writeErr->is(Code::TooLarge)) return Fail(Code::TooLarge, std::string(kMsgTooLarge));
    return Fail(*writeErr);
  }
  if (r) status = r->status;
  // Checked before the transport error: with a 404 the headers callback ends the request itself,
  // and the message should name HTTP 404, not the broken-off transfer.
  if (status >= 300)
    return Fail(Code::Unavailable, "下载失败(HTTP " + std::to_string(status) + ")");
  if (!r) return Fail(r.error().code, withoutQuery(r.error().message, url));
  return {};
}

Result<content::File> Cloud::importCloudFile(const Ctx& ctx, std::string_view cloudID,
                                             std::string_view name, std::string_view mime) const {
  const std::string& project = ctx.project();
  // Without an id every file not yet uploaded would match.
  if (!cloudID.empty()) {
    if (auto f = repo_.FileByCloudID(ctx, cloudID, project)) return std::move(*f);
  }
  std::string token = content::homeTokenFromCtx(ctx);
  auto data = home_.CallJSON(ctx, "GET", DownloadURLPath(cloudID), std::nullopt, token);
  if (!data) {
    home_.CheckAuth(token, data.error());
    return Fail(data.error());
  }
  auto link = ParseJSON(*data);
  std::string url = link && link->is_object() ? JSONText(*link, "url") : "";
  if (url.empty()) return Fail(Code::Unavailable, std::string(kMsgNoDownloadURL));
  if (!transferURL(url)) return Fail(Code::Unavailable, std::string(kMsgBadReply));

  content::File draft;
  draft.id = NewID();
  draft.name = ImportName(name);
  draft.cloudID = std::string(cloudID);
  draft.source = std::string(kImportSource);
  // The bytes stream into a file that shows up only once kept; every other way out removes it.
  auto pending = library_.CreatePendingFile(ctx, draft.id, draft.name, kMaxImportBytes);
  if (!pending) return Fail(pending.error());
  if (auto got = download(ctx, url, **pending); !got) return Fail(got.error());
  draft.mime = std::string(mime);
  // The given type wins, then the one for the extension, then a look at the first bytes. A type
  // made of spaces skips the extension and goes to the bytes. This has to come after the download
  // and before pending is moved away.
  if (draft.mime.empty()) draft.mime = mime::TypeByExtension(mime::Ext(draft.name));
  if (IsBlank(draft.mime)) draft.mime = mime::Sniff((*pending)->head());
  auto kept = library_.KeepPendingFile(ctx, std::move(*pending), draft);
  if (!kept) return Fail(kept.error());
  // A differing id means the library answered with an existing file in place of the draft. If that
  // file already has a cloud id it keeps it, and if the link cannot be stored the file is still
  // returned, unlinked.
  if (kept->id != draft.id && kept->cloudID.empty()) {
    // The same bytes were already here: that file becomes this cloud file's local copy.
    if (repo_.SetFileCloudID(ctx, kept->id, cloudID)) kept->cloudID = std::string(cloudID);
  }
  return kept;
}

Result<std::vector<content::File>> Cloud::importFiles(
    const Ctx& ctx, std::string_view projectID, const std::vector<ImportEntry>& entries) const {
  auto pctx = projects_.ProjectContext(ctx, projectID);
  if (!pctx) return Fail(Code::Invalid, pctx.error().message);
  // Every name first, so a refused one leaves nothing of the request stored.
  for (const auto& e : entries) {
    if (auto ok = library::CheckFileName(e.name); !ok) return Fail(ok.error());
  }
  std::vector<content::File> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto f = importCloudFile(*pctx, e.id, e.name, e.mime);
    // Stops at the first failure. Files imported before it stay in the library, and a repeated
    // request looks for them by cloud id before downloading.
    if (!f) return Fail(Code::Unavailable, "导入「" + e.name + "」失败:" + f.error().message);
    out.push_back(std::move(*f));
  }
  // Done once after the loop, not per file, and skipped when the context has no project.
  if (!pctx->project().empty()) projects_.SyncAssetIndex(*pctx, pctx->project());
  return out;
}

Result<void> Cloud::deleteCloudFile(const Ctx& ctx, std::string_view cloudID) const {
  std::string token = content::homeTokenFromCtx(ctx);
  auto gone = home_.CallJSON(ctx, "DELETE", filePath(cloudID), std::nullopt, token);
  if (!gone) {
    home_.CheckAuth(token, gone.error());
    return Fail(gone.error());
  }
  // The drive no longer has it; a local copy left linked would never be uploaded again.
  if (auto projects = repo_.ClearCloudID(ctx, cloudID)) {
    for (const auto& pid : *projects) {
      auto p = repo_.GetProject(ctx, pid);
      // Projects without cloud sync just lose the link; the others get a new sync run.
      if (p && p->cloudSync) projects_.StartProjectCloudSync(ctx, pid);
    }
  }
  if (dropQuota_) dropQuota_(token);
  return {};
}

}  // namespace loomhall::cloud
