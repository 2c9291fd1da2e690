/*
 * Answers the HTTP requests under /api/canvas: it checks path and query values, calls the canvas
 * service, the folder store or the repository, and turns the result into JSON, raw bytes or an
 * error status. Register ties paths to handlers behind the sign-in middleware, and r.ctx is what
 * tells the layers below who is asking. Handlers for versions, rollback, assets and export go
 * through ownedCanvasID first, while get, put and delete hand the cleaned id to the service with
 * the context. Uploaded assets and import archives flow through streamInChunks into a file. A
 * helper that fails after answering has finished the reply, so its caller must only return.
 */
#include "api/canvas_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "api/helpers.h"
#include "api/serve.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/time.h"
#include "mime/mime.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;

// 2 GiB is 2147483648, one more than a 32-bit int can hold, so the shift is done in int64_t.
constexpr int64_t kMaxImportBytes = int64_t(2) << 30;
constexpr size_t kWriteChunk = 1 << 20;

// A temporary file removed with its descriptor on every way out.
class TempFile {
 public:
  static Result<std::unique_ptr<TempFile>> Create(std::string_view prefix,
                                                  std::string_view suffix) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return Fail("temp folder: " + ec.message());
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    // mkstemps replaces the six X's inside tmpl, which then holds the real name. It needs the
    // suffix length to find them: 4 for ".zip".
    int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return Fail("create " + tmpl + ": " + ErrnoText(errno));
    return std::unique_ptr<TempFile>(new TempFile(fd, tmpl));
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  Result<void> write(std::string_view bytes) {
    // write() may accept only part of the bytes, so the loop drops what was taken and goes on with
    // the rest. An interrupted call took nothing and is repeated as it was.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("write " + path_.string() + ": " + ErrnoText(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  // Private, so an object comes only from Create and holds an open descriptor that the destructor
  // can close.
  TempFile(int fd, fs::path p) : fd_(fd), path_(std::move(p)) {}
  int fd_;
  fs::path path_;
};

// Gathers pushed body pieces and hands them on in larger writes.
template <class Sink>
bool streamInChunks(Request& r, int64_t limit, bool& tooLarge, Error& writeErr, Sink&& sink) {
  // A false result has three causes that callers tell apart: tooLarge is set when the limit was
  // passed, writeErr is filled when the sink failed, and neither is touched when the body itself
  // could not be read. A limit of 0 means no limit.
  std::string chunk;
  int64_t total = 0;
  bool failed = false;
  auto flush = [&] {
    // After a failed write the sink is not called again, so writeErr keeps the first error and no
    // bytes land behind a gap.
    if (chunk.empty() || failed) return;
    if (auto w = sink(std::string_view(chunk)); !w) {
      failed = true;
      writeErr = w.error();
    }
    chunk.clear();
  };
  bool ok = r.streamBody([&](const char* data, size_t n) {
    total += static_cast<int64_t>(n);
    // The check comes before the append, so the piece that crosses the limit is not buffered. A
    // body of exactly `limit` bytes passes.
    if (limit > 0 && total > limit) {
      tooLarge = true;
      return false;
    }
    chunk.append(data, n);
    if (chunk.size() >= kWriteChunk) flush();
    return !failed;
  });
  // Hands on the tail that stayed below kWriteChunk. This also runs after an early stop, so a sink
  // may hold part of a body that is then refused.
  flush();
  return ok && !failed;
}

Json statusID(std::string_view status, const std::string& id) {
  Json j = Json::object();
  j["id"] = id;
  j["status"] = std::string(status);
  return j;
}

// Accepts a whole decimal number with blanks around it and one leading plus: " +7 " gives 7. Zero
// and negative numbers parse too, so the range is the caller's check.
std::optional<int64_t> parseVersion(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first character it cannot use, so the end must be reached as well:
  // "1.5" yields 1 but stops at the dot and is refused.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// Empty means that the 400 has already been written.
std::optional<std::string> pathCanvasID(Response& w, Request& r) {
  auto id = canvas::CleanCanvasID(r.pathValue("id"));
  if (!id) {
    writeError(w, 400, id.error().message);
    return std::nullopt;
  }
  return std::move(*id);
}

}  // namespace

void CanvasRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  auto on = [&](const char* method, const char* path,
                void (CanvasRoutes::*m)(Response&, Request&)) {
    mux.handle(method, path, route(this, m), signedIn);
  };
  on("GET", "/api/canvas", &CanvasRoutes::canvasList);
  on("POST", "/api/canvas/import", &CanvasRoutes::canvasImport);
  on("GET", "/api/canvas/:id", &CanvasRoutes::canvasGet);
  on("PUT", "/api/canvas/:id", &CanvasRoutes::canvasPut);
  on("DELETE", "/api/canvas/:id", &CanvasRoutes::canvasDelete);
  on("GET", "/api/canvas/:id/versions", &CanvasRoutes::canvasVersions);
  on("POST", "/api/canvas/:id/rollback", &CanvasRoutes::canvasRollback);
  on("GET", "/api/canvas/:id/export", &CanvasRoutes::canvasExport);
  on("POST", "/api/canvas/:id/assets/:name", &CanvasRoutes::canvasPutAsset);
  on("GET", "/api/canvas/:id/assets/:name", &CanvasRoutes::canvasGetAsset);
}

// `id` is set only when the result is true. The ownership lookup uses the cleaned id, the same one
// the caller goes on to use.
bool CanvasRoutes::ownedCanvasID(Response& w, Request& r, std::string& id) {
  auto clean = pathCanvasID(w, r);
  if (!clean) return false;
  if (auto c = canvases.OwnedCanvas(r.ctx, *clean); !c) {
    fail(w, c.error());
    return false;
  }
  id = std::move(*clean);
  return true;
}

void CanvasRoutes::canvasList(Response& w, Request& r) {
  auto list = repo.ListCanvases(r.ctx);
  if (!list) {
    fail(w, list.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*list));
}

void CanvasRoutes::canvasGet(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id) return;
  auto doc = canvases.Doc(r.ctx, *id);
  if (!doc) {
    fail(w, doc.error());
    return;
  }
  // The stored bytes go out as they are, without a parse, so a saved text that is not JSON is also
  // sent under this type.
  w.write(200, std::move(*doc), "application/json");
}

void CanvasRoutes::canvasPut(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id) return;
  auto body = r.readBody(canvas::kMaxDocBytes);
  if (!body) {
    // Only the message is replaced here. The code stays TooLarge so that fail() still sees which
    // kind of error it is.
    fail(w, body.error().is(Code::TooLarge) ? Error(Code::TooLarge, "画布内容超过 64 MiB 上限")
                                            : body.error());
    return;
  }
  canvas::SaveOptions opts{.force = queryFlag(r, "force"),
                           .title = std::string(TrimSpace(r.query("title"))),
                           .projectID = r.query("project_id")};
  auto saved = canvases.Save(r.ctx, *id, *body, opts);
  if (!saved) {
    fail(w, saved.error());
    return;
  }
  // A blocked wipe arrives as a successful result with a flag, so it needs its own check after the
  // error case. The node counts let the client show what would be lost before it repeats the
  // request with force=1.
  if (saved->wipeBlocked) {
    Json j = Json::object();
    j["error"] = "canvas_wipe_blocked";
    j["hint"] = "内容将被大幅清空;确认无误请带 ?force=1 重试";
    j["new_nodes"] = saved->newNodes;
    j["prev_nodes"] = saved->prevNodes;
    writeJSON(w, 409, j);
    return;
  }
  writeJSON(w, 200, statusID("ok", *id));
}

void CanvasRoutes::canvasVersions(Response& w, Request& r) {
  std::string id;
  if (!ownedCanvasID(w, r, id)) return;
  auto list = repo.ListCanvasVersions(r.ctx, id);
  if (!list) {
    fail(w, list.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*list));
}

void CanvasRoutes::canvasRollback(Response& w, Request& r) {
  std::string id;
  if (!ownedCanvasID(w, r, id)) return;
  auto version = parseVersion(r.query("version"));
  if (!version || *version <= 0) {
    writeError(w, 400, "invalid version");
    return;
  }
  // The result is the number of the new latest version, not the one asked for: going back to 3
  // when 7 is the newest answers 8.
  auto latest = canvases.Rollback(r.ctx, id, *version);
  if (!latest) {
    fail(w, latest.error());
    return;
  }
  Json j = Json::object();
  j["id"] = id;
  j["status"] = "rolled_back";
  j["version"] = *latest;
  writeJSON(w, 200, j);
}

void CanvasRoutes::canvasDelete(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id) return;
  if (auto d = canvases.Delete(r.ctx, *id); !d) {
    fail(w, d.error());
    return;
  }
  writeJSON(w, 200, statusID("deleted", *id));
}

void CanvasRoutes::canvasPutAsset(Response& w, Request& r) {
  std::string id;
  if (!ownedCanvasID(w, r, id)) return;
  auto up = folders.CreateAsset(id, r.pathValue("name"));
  if (!up) {
    writeError(w, 400, up.error().message);
    return;
  }
  bool tooLarge = false;
  Error writeErr;
  // The limit 0 sets no cap at this point, so tooLarge stays false and a 413 can come only from an
  // error of file->write.
  bool ok = streamInChunks(r, 0, tooLarge, writeErr,
                           [&](std::string_view bytes) { return up->file->write(bytes); });
  if (!ok) {
    if (writeErr.is(Code::TooLarge)) {
      writeError(w, 413, writeErr.message);
    } else {
      // An empty message means that no write failed and the body could not be read.
      writeError(w, 400, writeErr.message.empty() ? "读取素材内容失败" : writeErr.message);
    }
    return;
  }
  // Every earlier return leaves the upload without a commit. The row is touched only after the
  // commit, and a failed touch is ignored because the asset is already stored.
  if (auto c = up->file->commit(); !c) {
    writeError(w, 400, c.error().message);
    return;
  }
  (void)repo.TouchCanvas(r.ctx, id, "");
  Json j = Json::object();
  // The name comes from the store and can differ from the path: " shot.png " is answered as
  // "shot.png".
  j["name"] = up->name;
  j["status"] = "ok";
  writeJSON(w, 200, j);
}

void CanvasRoutes::canvasGetAsset(Response& w, Request& r) {
  std::string id;
  if (!ownedCanvasID(w, r, id)) return;
  std::string name = r.pathValue("name");
  auto opened = folders.OpenAsset(id, name);
  if (!opened) {
    if (opened.error().is(Code::NotExist)) {
      writeError(w, 404, "asset not found");
    } else {
      writeError(w, 400, opened.error().message);
    }
    return;
  }
  std::shared_ptr<storage::File> file = std::move(*opened);
  // Trimmed and lowercased so that "Shot.PNG " is looked up as ".png". Only a name without a known
  // type has its first bytes examined.
  std::string type = mime::TypeByExtension(ToLowerASCII(mime::Ext(TrimSpace(name))));
  if (type.empty()) {
    std::string head(mime::kSniffLen, '\0');
    auto n = file->readAt(0, head.data(), head.size());
    // A failed read leaves an empty head, and the type is then chosen from no bytes.
    head.resize(n ? *n : 0);
    type = mime::Sniff(head);
  }
  // The empty time leaves the reply without a Last-Modified header.
  serveContent(w, r, file, type, Time{});
}

void CanvasRoutes::canvasExport(Response& w, Request& r) {
  std::string id;
  if (!ownedCanvasID(w, r, id)) return;
  std::string disposition = contentDisposition("attachment", "canvas-" + id + ".zip");
  auto zip = folders.ExportZip(id);
  if (!zip) {
    // A canvas whose folder was never made exports as an empty reply.
    if (zip.error().is(Code::NotExist)) {
      w.setHeader("Content-Disposition", disposition);
      w.write(200, "", "application/zip");
    } else {
      fail(w, zip.error());
    }
    return;
  }
  std::shared_ptr<storage::File> file = std::move(*zip);
  w.setHeader("Content-Disposition", disposition);
  // The callback can run after this handler has returned, so it shares ownership of the file and
  // of the one buffer it reuses for each piece.
  auto buffer = std::shared_ptr<char[]>(new char[storage::kCopyBuffer]);
  w.stream(200, static_cast<size_t>(file->size()), "application/zip",
           [file, buffer](size_t offset, size_t want, httplib::DataSink& sink) {
             auto n = file->readAt(static_cast<int64_t>(offset), buffer.get(),
                                   std::min(want, storage::kCopyBuffer));
             // The length was announced up front, so a failed or empty read must abort the
             // transfer and not pass for a normal end.
             if (!n || *n == 0) return false;
             return sink.write(buffer.get(), *n);
           });
}

void CanvasRoutes::canvasImport(Response& w, Request& r) {
  // The archive goes to disk because Import takes a path. `tmp` lives until the handler returns,
  // so the file is there for the whole import and is removed on each return.
  auto tmp = TempFile::Create("canvas-import-", ".zip");
  if (!tmp) {
    fail(w, tmp.error());
    return;
  }
  bool tooLarge = false;
  Error writeErr;
  bool ok = streamInChunks(r, kMaxImportBytes, tooLarge, writeErr,
                           [&](std::string_view bytes) { return (*tmp)->write(bytes); });
  // Checked before the write error because the last flush can fill writeErr as well, and the size
  // is the cause to report.
  if (tooLarge) {
    writeError(w, 413, "导入包超过 2 GiB 上限");
    return;
  }
  if (!ok) {
    fail(w, writeErr.message.empty() ? Error(Code::Invalid, std::string(kMsgBodyUnreadable))
                                     : writeErr);
    return;
  }
  auto id = canvases.Import(r.ctx, (*tmp)->path(), r.query("title"));
  if (!id) {
    fail(w, id.error());
    return;
  }
  writeJSON(w, 200, statusID("ok", *id));
}

}  // namespace loomhall::api
