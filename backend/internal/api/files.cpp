// The file library: list, upload with fingerprint deduplication, read, change, delete and
// download with ranges; the per-app key-value routes; the fingerprint backfill.
#include "api/files.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "api/helpers.h"
#include "api/server.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "mime/mime.h"

namespace loomhall::api {
namespace {

// Turns HTTP requests into calls on two stores: repo_ for rows and files_ for bytes. Nothing spans
// both in one transaction, so order stands in for one: an upload commits its bytes before
// inserting the row, and a delete drops the row before the bytes. The Ctx passed along carries
// owner and project, which decide the folder used and the duplicates found. A download looks up
// the row without regard to owner, opens the bytes as that owner and hands them to serveContent,
// which reads them piecemeal while the client receives. The key-value handlers share one check for
// reserved app ids.
constexpr int64_t kUploadLimit = 537919488;  // 513 MiB
// Bounds what is buffered in memory for one ordinary form field, 1,048,576 bytes. The file part
// takes another path, to disk, and is held to kUploadLimit instead.
constexpr size_t kFieldLimit = 1 << 20;
constexpr std::string_view kMsgNeedMultipart = "需要 multipart/form-data 格式: ";

// App ids that start with an underscore, such as "_sys", are reserved. The key-value handlers ask
// this before reading a body or the store. The emptiness test comes first because app[0] on an
// empty view would read out of bounds.
bool isReservedKVApp(std::string_view app) { return !app.empty() && app[0] == '_'; }

// Drops fractions of a second, as HTTP dates have none; serveContent compares whole seconds too,
// so a client that echoes Last-Modified gets an exact match. The day and month names come from
// strftime and are English as long as the process stays in the C locale.
std::string httpDate(Time t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Parses the three HTTP date forms; nullopt when it is none of them.
std::optional<int64_t> parseHTTPDate(const std::string& s) {
  // The formats are tried in turn and one counts only if it consumes the whole string, so trailing
  // text is refused. An empty string, which is what an absent header gives here, matches none and
  // yields nullopt. timegm reads the fields as UTC; mktime would shift them by the server's time
  // zone.
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), fmt, &tm);
    if (end && *end == '\0') return static_cast<int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

// One range after clamping to the file; its last byte is start + length - 1. For a file of 10
// bytes "5-100" becomes {5, 5}, bytes 5 to 9.
struct ByteRange {
  int64_t start, length;
};

// None leaves the file to be served whole and Ok means at least one range was collected. Invalid
// and NoOverlap both end in a 416 and differ only in the message sent.
enum class RangeParse { None, Ok, Invalid, NoOverlap };

// "bytes=a-b, c-, -n" against a file of `size` bytes.
RangeParse parseRange(std::string_view h, int64_t size, std::vector<ByteRange>& out) {
  // A syntax error in one part rejects the whole header, even when earlier parts were already
  // pushed to out, so out is meaningful only with Ok. Parts that are well formed but lie outside
  // the file are skipped, and the others still count.
  if (h.empty()) return RangeParse::None;
  constexpr std::string_view prefix = "bytes=";
  if (!h.starts_with(prefix)) return RangeParse::Invalid;
  bool anyOverlap = false;
  for (auto part : Split(h.substr(prefix.size()), ',')) {
    std::string_view ra = TrimSpace(part);
    if (ra.empty()) continue;
    auto dash = ra.find('-');
    if (dash == std::string_view::npos) return RangeParse::Invalid;
    auto startText = TrimSpace(ra.substr(0, dash)), endText = TrimSpace(ra.substr(dash + 1));
    // The whole text must be digits: from_chars stops at the first other character, which the
    // pointer comparison catches. It does accept a minus sign, so "1--5", whose end text is "-5",
    // is refused by v >= 0. Numbers beyond int64_t fail through ec.
    auto num = [](std::string_view t, int64_t& v) {
      if (t.empty()) return false;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      return ec == std::errc() && p == t.data() + t.size() && v >= 0;
    };
    ByteRange r{0, 0};
    if (startText.empty()) {
      int64_t n = 0;
      if (!num(endText, n)) return RangeParse::Invalid;
      if (n == 0) continue;  // "-0" selects nothing
      // A suffix longer than the file means the whole file: "-50" of 10 bytes gives n = 10 and the
      // range {0, 10}, while "-2" gives {8, 2}.
      if (n > size) n = size;
      r = {size - n, n};
    } else {
      int64_t start = 0;
      if (!num(startText, start)) return RangeParse::Invalid;
      // Checked before the end is parsed, so with 10 bytes "20-30" is skipped here and not treated
      // as an error. If no other part overlaps, the result is NoOverlap.
      if (start >= size) continue;  // does not overlap
      int64_t end = size - 1;
      if (!endText.empty()) {
        if (!num(endText, end) || end < start) return RangeParse::Invalid;
        if (end >= size) end = size - 1;
      }
      r = {start, end - start + 1};
    }
    anyOverlap = true;
    out.push_back(r);
  }
  // Reached with nothing collected. "bytes=" with nothing behind it is Invalid, while
  // "bytes=20-30" or "bytes=-0" on 10 bytes is NoOverlap.
  if (!anyOverlap) return out.empty() && !h.substr(prefix.size()).empty() ? RangeParse::NoOverlap : RangeParse::Invalid;
  return RangeParse::Ok;
}

// Expects a lower-case media type without parameters; "application/json; charset=utf-8" would fail
// the exact comparison below. rawFileDisposition cuts and lowers the type before it asks.
bool inlineType(std::string_view mediaType) {
  for (std::string_view p : {"image/", "audio/", "video/", "text/", "model/"}) {
    if (mediaType.starts_with(p)) return true;
  }
  return mediaType == "application/json" || mediaType == "application/pdf";
}

Json fileJSON(const content::File& f) { return content::ToJSON(f); }

}  // namespace

// Reads at most kCopyBuffer bytes at a time, so memory use doesn't grow with the file. A read of
// zero bytes marks the end. A read error is returned as it is, never a digest of the part read so
// far.
Result<std::string> sha256Reader(const storage::Reader& r) {
  storage::Sha256 h;
  std::string buf(storage::kCopyBuffer, '\0');
  while (true) {
    auto n = r(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    h.update(std::string_view(buf.data(), *n));
  }
  return h.finalHex();
}

std::string rawFileContentType(std::string_view name, std::string_view mimeType) {
  // A recorded type wins even where the extension disagrees: "x.png" recorded as " video/mp4 " is
  // served as video/mp4. A blank one falls through to the extension, which is lowered first so
  // that "x.PNG" finds image/png.
  std::string recorded(TrimSpace(mimeType));
  if (!recorded.empty()) return recorded;
  std::string byExt = mime::TypeByExtension(ToLowerASCII(mime::Ext(TrimSpace(name))));
  if (!IsBlank(byExt)) return byExt;
  return "application/octet-stream";
}

std::string rawFileDisposition(std::string_view name, std::string_view contentType) {
  // When the type has no semicolon, find gives npos and substr takes the whole string, so
  // parameters are cut only where there are some.
  std::string media = ToLowerASCII(TrimSpace(contentType.substr(0, contentType.find(';'))));
  std::string disposition = inlineType(media) ? "inline" : "attachment";
  std::string n(TrimSpace(name));
  if (n.empty()) n = "file";
  std::string quoted = n;
  for (auto& c : quoted) {
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') c = '_';
  }
  std::string encoded;
  // Works on bytes, not characters: 图 is E5 9B BE in UTF-8 and becomes %E5%9B%BE. The loop
  // variable is unsigned because a negative char would print as more than two hex digits and not
  // fit buf, which has room for the percent sign, two digits and the terminator.
  for (unsigned char c : n) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      encoded += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  return disposition + "; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

std::string uploadName(std::string_view filename) {
  // Browsers may send a full client path, so "C:\Users\me\a.PNG" gives "a.PNG". A name that ends
  // in a separator gives an empty string, which callers have to handle.
  auto p = filename.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? filename : filename.substr(p + 1));
}

// Looks only within the project carried by ctx, so equal bytes in two projects stay two files. An
// empty hash matches nothing, since files in a library or folder are uploaded without one. A
// failed lookup also counts as no duplicate: the upload then stores its own copy.
std::optional<content::File> ContentAPI::existingFileByHash(const Ctx& ctx, std::string_view sha256) {
  if (sha256.empty()) return std::nullopt;
  auto f = repo_.FileByHash(ctx, sha256, projectFromCtx(ctx));
  if (!f) return std::nullopt;
  return std::move(*f);
}

void ContentAPI::removeFrameCache(const std::string& fileID) {
  // The cached frames live in the public store under the file's id whatever project the file
  // belongs to, so a fresh Ctx is used and not the request's. Results are ignored, as a file may
  // never have had frames.
  Ctx bg;
  (void)files_->Public().Delete(bg, "posters/" + fileID + ".jpg");
  (void)files_->Public().Delete(bg, "lastframes/" + fileID + ".jpg");
}

void ContentAPI::listFiles(Response& w, Request& r) {
  auto list = repo_.ListFiles(r.ctx, r.query("lib_id"), TrimSpace(r.query("project_id")));
  if (!list) {
    fail(w, list.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*list));
}

// Streams the body first and judges it afterwards: the callbacks below fill fields and the pending
// file, and the checks after them run in order of size, syntax, missing file, project, then
// storage errors. Nothing is committed until those have passed and no duplicate was found.
void ContentAPI::uploadFile(Response& w, Request& r) {
  if (!r.isMultipart()) {
    writeError(w, 400, std::string(kMsgNeedMultipart) + "request Content-Type isn't multipart/form-data");
    return;
  }
  // Refuses an oversized body before reading it. A length that is absent or not a number leaves n
  // at 0 and passes; the running total in the stream callback then enforces the limit.
  if (auto len = r.header("Content-Length"); !len.empty()) {
    int64_t n = 0;
    std::from_chars(len.data(), len.data() + len.size(), n);
    if (n > kUploadLimit) {
      writeError(w, 400, std::string(kMsgNeedMultipart) + "http: request body too large");
      return;
    }
  }
  // The file part is streamed to a pending file as it arrives. Its place is chosen from what is
  // known when it starts (query values and fields sent before it); a field sent after it that
  // moves the file is handled by copying it once at the end.
  std::map<std::string, std::string> fields;
  std::string current;        // name of the part being read
  bool inFile = false, sawFile = false, tooLarge = false;
  std::string partName, partType, fieldBuf;
  std::unique_ptr<storage::PendingFile> pending;
  Error pendingErr;
  bool pendingFailed = false;
  // Chosen before the bytes arrive because the storage key is built from it; the row later takes
  // the same id.
  std::string id = newID();
  std::string provisionalProject;
  // The transport hands over a few KiB at a time; write in larger pieces.
  constexpr size_t kWriteChunk = 1 << 20;
  std::string chunk;
  // Writes what has gathered in chunk. After a failed write the pending file is given up and later
  // file bytes are ignored, but parsing goes on, so fields sent behind the file are still read and
  // a bad project is reported ahead of the storage error.
  auto flushChunk = [&] {
    if (!pending || chunk.empty()) return;
    if (auto wr = pending->write(chunk); !wr) {
      pendingFailed = true;
      pendingErr = wr.error();
      pending.reset();
    }
    chunk.clear();
  };
  int64_t total = 0;
  // A query value takes precedence over a form field of the same name. While streaming, this sees
  // just the fields finished so far; after the stream it sees them all, which is why project_id is
  // asked for twice.
  auto value = [&](const std::string& name) {
    if (r.hasQuery(name)) return r.query(name);
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  auto baseName = [](const std::string& filename) {
    std::string b = uploadName(filename);
    if (b.empty() || b == "." || b == "/") b = "file";
    return b;
  };
  // Closes the part that was being read, so it has to run before current and inFile change, and
  // once more after the last part. The first of several fields with one name is kept.
  auto finishField = [&] {
    if (!inFile && !current.empty() && !fields.count(current)) fields[current] = fieldBuf;
    fieldBuf.clear();
  };
  bool ok = r.streamMultipart(
      [&](const httplib::MultipartFormData& part) {
        finishField();
        flushChunk();
        current = part.name;
        inFile = false;
        if (part.name == "file" && !sawFile) {
          sawFile = true;
          inFile = true;
          partName = part.filename;
          partType = std::string(TrimSpace(part.content_type));
          // A project named this early decides the folder; an unknown one is reported below.
          Ctx ctx = r.ctx;
          // Remembers where the bytes really go. If the project can't be resolved the name is
          // cleared, matching the fallback to the request's own context, and the comparison after
          // the commit stays truthful.
          provisionalProject = std::string(TrimSpace(value("project_id")));
          if (auto pc = projectContext(r.ctx, provisionalProject)) ctx = *pc; else provisionalProject.clear();
          auto created = files_->Create(ctx, fileKey(ctx, id, baseName(partName)), {.hash = true});
          if (!created) {
            pendingFailed = true;
            pendingErr = created.error();
          } else {
            pending = std::move(*created);
          }
        }
        return true;
      },
      [&](const char* data, size_t n) {
        // Counts the content of all parts together, fields as well as the file. Returning false
        // stops the parser.
        total += static_cast<int64_t>(n);
        if (total > kUploadLimit) {
          tooLarge = true;
          return false;
        }
        if (inFile) {
          if (pending) {
            chunk.append(data, n);
            if (chunk.size() >= kWriteChunk) flushChunk();
          }
        } else if (fieldBuf.size() + n <= kFieldLimit) {
          fieldBuf.append(data, n);
        }
        return true;
      });
  finishField();
  flushChunk();
  // Has to come before the test of ok: stopping at the limit makes the stream fail as well, and
  // the client would be told that its body is malformed.
  if (tooLarge) {
    writeError(w, 400, std::string(kMsgNeedMultipart) + "http: request body too large");
    return;
  }
  if (!ok) {
    writeError(w, 400, std::string(kMsgNeedMultipart) + "multipart: malformed body");
    return;
  }
  if (!sawFile) {
    writeError(w, 400, "缺少 file 字段: http: no such file");
    return;
  }
  std::string folderID = value("folder_id"), libID = value("lib_id");
  auto pc = projectContext(r.ctx, value("project_id"));
  if (!pc) {
    writeError(w, 400, pc.error().message);
    return;
  }
  Ctx ctx = *pc;
  std::string project = projectFromCtx(ctx);
  if (!project.empty() && (!libID.empty() || !folderID.empty())) {
    writeError(w, 400, "项目素材不能同时归入资料库或文件夹");
    return;
  }
  if (pendingFailed || !pending) {
    writeError(w, 400, "读取上传内容失败: " + pendingErr.message);
    return;
  }
  std::string base = baseName(partName);
  std::string key = fileKey(ctx, id, base);
  std::string sha;
  // Only files outside a library and folder are fingerprinted and deduplicated. The hash was built
  // up while the bytes were written, so nothing is read again. A duplicate answers 201 with the
  // existing record, and the new bytes are discarded.
  if (libID.empty() && folderID.empty()) {
    sha = pending->sha256Hex();
    if (auto dup = existingFileByHash(ctx, sha)) {
      pending->discard();
      writeJSON(w, 201, fileJSON(*dup));
      return;
    }
  }
  std::string type = partType;
  // application/octet-stream says no more than an empty type, so both lead to the extension and
  // then to the first bytes. "a.PNG" becomes image/png by its extension; a PNG named
  // "picture.unknownext" is recognised by its content.
  if (type.empty() || type == "application/octet-stream") {
    type = mime::TypeByExtension(ToLowerASCII(mime::Ext(base)));
    if (type.empty()) type = mime::Sniff(pending->head());
  }
  content::File f;
  f.id = id;
  f.projectID = project;
  f.name = uploadName(partName);
  f.size = pending->size();
  f.mime = type;
  f.path = key;
  f.libID = libID;
  f.folderID = folderID;
  f.sha256 = sha;
  f.chunkStatus = "unsupported";
  f.vectorStatus = "empty";
  // Bytes go before the row, so a stop between the two leaves bytes without a record and not a
  // record without bytes.
  if (auto c = pending->commit(); !c) {
    fail(w, c.error());
    return;
  }
  if (provisionalProject != project) {
    // A late field moved the file: copy it to its key and drop the first copy.
    Ctx first = provisionalProject.empty() ? r.ctx : r.ctx.withProject(provisionalProject);
    std::string firstKey = fileKey(first, id, base);
    auto src = files_->Open(first, firstKey);
    if (!src) {
      fail(w, src.error());
      return;
    }
    // Happens when project_id came behind the file part. The first copy is removed before the
    // result is checked, so a failed copy doesn't leave it behind without a row. The handle on it
    // is released ahead of the delete.
    auto saved = files_->Save(ctx, key, (*src)->reader(), type);
    src->reset();
    (void)files_->Delete(first, firstKey);
    if (!saved) {
      fail(w, saved.error());
      return;
    }
  }
  if (auto c = repo_.CreateFile(ctx, f); !c) {
    (void)files_->Delete(ctx, key);
    fail(w, c.error());
    return;
  }
  syncAssetIndex(ctx, f.projectID);
  writeJSON(w, 201, fileJSON(f));
}

void ContentAPI::getFile(Response& w, Request& r) {
  auto f = repo_.GetFile(r.ctx, r.pathValue("id"));
  if (!f) {
    fail(w, f.error());
    return;
  }
  writeJSON(w, 200, fileJSON(*f));
}

void ContentAPI::updateFile(Response& w, Request& r) {
  std::string id = r.pathValue("id");
  auto f = repo_.GetFile(r.ctx, id);
  if (!f) {
    fail(w, f.error());
    return;
  }
  Json body;
  if (!decodeJSON(w, r, body)) return;
  if (!body.is_object()) {
    writeError(w, 400, std::string(kMsgBadJSONPrefix) + "json: cannot unmarshal " + body.type_name() +
                           " into Go value of type content.File");
    return;
  }
  content::File& rec = *f;
  // An absent or null member keeps the stored value, so a client can send just what changes. A
  // wrong type makes good false, and the request is refused before anything is written.
  auto text = [&](const char* k, std::string& field) -> bool {
    auto it = body.find(k);
    if (it == body.end()) return true;
    if (it->is_null()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  bool good = text("name", rec.name) && text("mime", rec.mime) && text("cloud_id", rec.cloudID) &&
              text("lib_id", rec.libID) && text("folder_id", rec.folderID) && text("title", rec.title) &&
              text("source", rec.source) && text("chunk_status", rec.chunkStatus) &&
              text("vector_status", rec.vectorStatus);
  // Takes whatever JSON value is sent and stores it as text; null empties the tags, while leaving
  // the member out keeps them.
  if (auto it = body.find("tags"); it != body.end()) rec.tags = it->is_null() ? "" : DumpJSON(*it);
  if (auto it = body.find("chunks"); it != body.end() && !it->is_null()) {
    if (it->is_number_integer()) {
      rec.chunks = it->get<int64_t>();
    } else {
      good = false;
    }
  }
  if (!good) {
    writeError(w, 400, std::string(kMsgBadJSONPrefix) + "json: cannot unmarshal a member of the wrong type");
    return;
  }
  // Fields the client may not move.
  content::File stored = *repo_.GetFile(r.ctx, id);
  rec.id = id;
  rec.path = stored.path;
  rec.sha256 = stored.sha256;
  rec.size = stored.size;
  rec.projectID = stored.projectID;
  // Tests the merged record, not the body alone. For a file already in library "L", sending only
  // folder_id "F" is refused; the client has to send lib_id "" along with it.
  if (!rec.folderID.empty() && !rec.libID.empty()) {
    writeError(w, 400, "文件不能同时归入资料库和知识库文件夹");
    return;
  }
  if (auto u = repo_.UpdateFile(r.ctx, rec); !u) {
    fail(w, u.error());
    return;
  }
  syncAssetIndex(r.ctx, rec.projectID);
  writeJSON(w, 200, fileJSON(rec));
}

void ContentAPI::deleteFile(Response& w, Request& r) {
  auto f = repo_.GetFile(r.ctx, r.pathValue("id"));
  if (!f) {
    fail(w, f.error());
    return;
  }
  // The row goes first: once it is gone the file can't be found, and a failure to remove the bytes
  // afterwards doesn't fail the request.
  if (auto d = repo_.DeleteFile(r.ctx, f->id); !d) {
    fail(w, d.error());
    return;
  }
  if (!f->path.empty()) {
    (void)files_->Delete(r.ctx, f->path);
    removeFrameCache(f->id);
  }
  syncAssetIndex(r.ctx, f->projectID);
  Json j = Json::object();
  j["id"] = f->id;
  j["status"] = "deleted";
  writeJSON(w, 200, j);
}

void ContentAPI::downloadFile(Response& w, Request& r) {
  // Looks the file up by id for all owners, so the raw route also serves people other than the
  // owner. The store still needs the owner to find the bytes, hence withOwner on the open.
  auto f = repo_.GetFileAnyOwner(r.ctx, r.pathValue("id"));
  if (!f) {
    fail(w, f.error());
    return;
  }
  if (f->path.empty()) {
    writeError(w, 404, "该文件没有内容");
    return;
  }
  auto opened = files_->Open(r.ctx.withOwner(f->ownerID), f->path);
  if (!opened) {
    fail(w, opened.error());
    return;
  }
  std::shared_ptr<storage::File> file = std::move(*opened);
  std::string type = rawFileContentType(f->name, f->mime);
  w.setHeader("Content-Disposition", rawFileDisposition(f->name, type));
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Cache-Control", "private, max-age=31536000, immutable");
  serveContent(w, r, file, type, f->updatedAt);
}

void ContentAPI::serveContent(Response& w, Request& r, std::shared_ptr<storage::File> file, const std::string& type,
                              Time modTime) {
  // Sizes and offsets below all derive from this one reading. The headers set so far also go out
  // with the early 304, 412 and 416 answers.
  const int64_t size = file->size();
  int64_t mod = IsZero(modTime) ? 0 : std::chrono::duration_cast<std::chrono::seconds>(modTime.time_since_epoch()).count();
  bool haveMod = !IsZero(modTime);
  if (haveMod) w.setHeader("Last-Modified", httpDate(modTime));
  // Preconditions, as RFC 9110 orders them (no entity tags here).
  if (haveMod) {
    // Without a modification time neither condition is evaluated. Equal seconds pass
    // If-Unmodified-Since and count as not modified for If-Modified-Since.
    if (auto ius = parseHTTPDate(r.header("If-Unmodified-Since")); ius && mod > *ius) {
      w.write(412, "", "");
      return;
    }
    if ((r.method() == "GET" || r.method() == "HEAD")) {
      if (auto ims = parseHTTPDate(r.header("If-Modified-Since")); ims && mod <= *ims) {
        w.write(304, "", "");
        return;
      }
    }
  }
  std::string rangeHeader = r.header("Range");
  if (!rangeHeader.empty() && r.hasHeader("If-Range")) {
    auto ir = parseHTTPDate(r.header("If-Range"));
    // The date has to equal the modification time to the second. Any other value, an entity tag
    // included, drops the range, and the client gets the whole file with 200, so it can't join
    // pieces of two versions.
    if (!haveMod || !ir || *ir != mod) rangeHeader.clear();
  }
  w.setHeader("Accept-Ranges", "bytes");
  std::vector<ByteRange> ranges;
  auto parsed = r.method() == "GET" || r.method() == "HEAD" ? parseRange(rangeHeader, size, ranges) : RangeParse::None;
  if (parsed == RangeParse::Invalid || parsed == RangeParse::NoOverlap) {
    w.setHeader("Content-Range", "bytes */" + std::to_string(size));
    w.write(416, parsed == RangeParse::NoOverlap ? "invalid range: failed to overlap\n" : "invalid range\n",
            "text/plain; charset=utf-8");
    return;
  }
  int64_t sum = 0;
  for (const auto& rg : ranges) sum += rg.length;
  // Repeated or overlapping ranges can add up to more than the file: "bytes=0-9,0-9" on 10 bytes
  // sums to 20 and is answered with the plain 200 below.
  if (sum > size) ranges.clear();  // asking for more than the file: send it whole

  // One uninitialised buffer per response, reused for every chunk.
  auto buffer = std::shared_ptr<char[]>(new char[storage::kCopyBuffer]);
  // Makes the callback that feeds the response. It may run after serveContent has returned, so it
  // holds shared ownership of file and buffer. offset counts from the start of the range: for
  // bytes 5 to 9, offset 2 reads at 7. A short read is fine, as the next call comes with a larger
  // offset; false ends the transfer.
  auto sendRange = [file, buffer](int64_t start, int64_t length) {
    return [file, buffer, start, length](size_t offset, size_t want, httplib::DataSink& sink) {
      auto n = file->readAt(start + static_cast<int64_t>(offset), buffer.get(), std::min(want, storage::kCopyBuffer));
      if (!n || *n == 0) return false;
      return sink.write(buffer.get(), *n);
    };
  };
  if (ranges.size() == 1) {
    const auto& rg = ranges[0];
    w.setHeader("Content-Range", "bytes " + std::to_string(rg.start) + "-" + std::to_string(rg.start + rg.length - 1) +
                                     "/" + std::to_string(size));
    w.stream(206, static_cast<size_t>(rg.length), type, sendRange(rg.start, rg.length));
    return;
  }
  if (ranges.size() > 1) {
    // multipart/byteranges, built part by part as the client reads.
    std::string boundary = RandomHex(15);
    struct Piece {
      std::string head;
      int64_t start, length;
    };
    auto pieces = std::make_shared<std::vector<Piece>>();
    size_t total = 0;
    for (const auto& rg : ranges) {
      std::string head = "\r\n--" + boundary + "\r\nContent-Range: bytes " + std::to_string(rg.start) + "-" +
                         std::to_string(rg.start + rg.length - 1) + "/" + std::to_string(size) +
                         "\r\nContent-Type: " + type + "\r\n\r\n";
      // The first delimiter starts the body, so it goes without the CRLF that closes a preceding
      // part. This must happen before total is summed, since total is announced as the length and
      // has to match the bytes sent exactly.
      if (pieces->empty()) head.erase(0, 2);
      total += head.size() + static_cast<size_t>(rg.length);
      pieces->push_back({std::move(head), rg.start, rg.length});
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    total += tail.size();
    w.stream(206, total, "multipart/byteranges; boundary=" + boundary,
             [file, buffer, pieces, tail](size_t offset, size_t want, httplib::DataSink& sink) {
               // Finds the section that holds offset by walking head, data, head, data and finally
               // the tail, with pos at the start of each. One call writes from a single section
               // and may write less than want; the next call continues from there.
               size_t pos = 0;
               for (const auto& p : *pieces) {
                 if (offset < pos + p.head.size()) {
                   size_t from = offset - pos;
                   return sink.write(p.head.data() + from, std::min(want, p.head.size() - from));
                 }
                 pos += p.head.size();
                 if (offset < pos + static_cast<size_t>(p.length)) {
                   size_t from = offset - pos;
                   size_t len = std::min<size_t>({want, static_cast<size_t>(p.length) - from, storage::kCopyBuffer});
                   auto n = file->readAt(p.start + static_cast<int64_t>(from), buffer.get(), len);
                   if (!n || *n == 0) return false;
                   return sink.write(buffer.get(), *n);
                 }
                 pos += static_cast<size_t>(p.length);
               }
               size_t from = offset - pos;
               if (from >= tail.size()) return false;
               return sink.write(tail.data() + from, std::min(want, tail.size() - from));
             });
    return;
  }
  w.stream(200, static_cast<size_t>(size), type, sendRange(0, size));
}

void ContentAPI::kvList(Response& w, Request& r) {
  std::string app = r.pathValue("app_id");
  if (isReservedKVApp(app)) {
    writeError(w, 403, "这个 app_id 是内部保留的");
    return;
  }
  auto m = repo_.KVList(r.ctx, app);
  if (!m) {
    fail(w, m.error());
    return;
  }
  Json j = Json::object();
  for (const auto& [k, v] : *m) j[k] = v;  // std::map: sorted keys
  writeJSON(w, 200, j);
}

void ContentAPI::kvGet(Response& w, Request& r) {
  std::string app = r.pathValue("app_id"), key = r.pathValue("key");
  if (isReservedKVApp(app)) {
    writeError(w, 403, "这个 app_id 是内部保留的");
    return;
  }
  auto e = repo_.KVGet(r.ctx, app, key);
  if (!e) {
    fail(w, e.error());
    return;
  }
  Json j = Json::object();
  j["found"] = e->found;
  j["key"] = key;
  j["value"] = e->value;
  j["version"] = e->version;
  writeJSON(w, 200, j);
}

void ContentAPI::kvSet(Response& w, Request& r) {
  std::string app = r.pathValue("app_id"), key = r.pathValue("key");
  if (isReservedKVApp(app)) {
    writeError(w, 403, "这个 app_id 是内部保留的");
    return;
  }
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string value;
  std::optional<int64_t> base;
  // A missing or null value stores the empty string. A missing or null base_version leaves base
  // unset, which is different from 0: unset overwrites without a check, 0 goes through the
  // comparison.
  if (body.is_object()) {
    if (auto it = body.find("value"); it != body.end() && !it->is_null()) {
      if (!it->is_string()) {
        writeError(w, 400, std::string(kMsgBadJSONPrefix) + "json: cannot unmarshal into field value of type string");
        return;
      }
      value = it->get<std::string>();
    }
    if (auto it = body.find("base_version"); it != body.end() && !it->is_null()) {
      if (!it->is_number_integer()) {
        writeError(w, 400, std::string(kMsgBadJSONPrefix) + "json: cannot unmarshal into field base_version of type int64");
        return;
      }
      base = it->get<int64_t>();
    }
  }
  if (!base) {
    if (auto s = repo_.KVSet(r.ctx, app, key, value); !s) {
      fail(w, s.error());
      return;
    }
    Json j = Json::object();
    j["key"] = key;
    j["status"] = "ok";
    writeJSON(w, 200, j);
    return;
  }
  auto v = repo_.KVSetCAS(r.ctx, app, key, value, *base);
  if (!v) {
    if (v.error().is(Code::VersionConflict)) {
      // Gives the client the current value and version so it can merge and retry. This is a second
      // read, so it may already be newer than what the comparison met; if it fails, an empty value
      // and version 0 are sent.
      auto cur = repo_.KVGet(r.ctx, app, key);
      Json details = Json::object();
      details["value"] = cur ? cur->value : "";
      details["version"] = cur ? cur->version : 0;
      Json err = Json::object();
      err["code"] = "kv_conflict";
      err["details"] = details;
      err["message"] = "版本冲突:数据已被更新";
      Json j = Json::object();
      j["error"] = err;
      writeJSON(w, 409, j);
      return;
    }
    fail(w, v.error());
    return;
  }
  Json j = Json::object();
  j["key"] = key;
  j["status"] = "ok";
  j["version"] = *v;
  writeJSON(w, 200, j);
}

void ContentAPI::kvDelete(Response& w, Request& r) {
  std::string app = r.pathValue("app_id");
  if (isReservedKVApp(app)) {
    writeError(w, 403, "这个 app_id 是内部保留的");
    return;
  }
  if (auto d = repo_.KVDelete(r.ctx, app, r.pathValue("key")); !d) {
    fail(w, d.error());
    return;
  }
  Json j = Json::object();
  j["status"] = "deleted";
  writeJSON(w, 200, j);
}

void ContentAPI::BackfillFileHashes(std::stop_token stop) {
  // The stop token travels in the context and is also checked before each file. Stopping midway
  // loses nothing, because each hash is stored as soon as it is computed.
  Ctx ctx = Ctx().withStop(stop);
  auto list = repo_.FilesMissingHash(ctx, 100000);
  if (!list) {
    log::Warn("回填文件指纹失败", {{"err", list.error().message}});
    return;
  }
  int64_t count = 0;
  for (const auto& f : *list) {
    if (stop.stop_requested()) return;
    if (f.path.empty()) continue;
    Ctx owned = ctx.withOwner(f.ownerID);
    auto file = files_->Open(owned, f.path);
    // A file that can't be opened or read is passed over, so one bad entry doesn't hold up the
    // rest. The same goes for a hash that can't be stored; it just isn't counted.
    if (!file) continue;
    auto sha = sha256Reader((*file)->reader());
    file->reset();
    if (!sha) continue;
    if (repo_.SetFileHash(owned, f.id, *sha)) ++count;
  }
  if (count > 0) log::Info("已回填文件指纹", {{"count", count}});
}

}  // namespace loomhall::api
