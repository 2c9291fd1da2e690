// The canvas routes: list, read, save with the wipe guard and version snapshots, rollback,
// delete, assets, and the zip export and import of a canvas folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "api/helpers.h"
#include "api/project_canvases.h"
#include "api/server.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "mime/mime.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;

// 64 << 20 is 67,108,864 bytes. The cap is this much lower than the import's because a document is
// held whole in memory, while an import is streamed to disk.
constexpr size_t kMaxDocBytes = size_t(64) << 20;
constexpr int64_t kMaxImportBytes = int64_t(2) << 30;
// The snapshot transaction and its step-by-step fallback are both given this number, so a canvas
// keeps the same depth of history whichever way a version was saved.
constexpr int kKeepVersions = 50;
constexpr size_t kWriteChunk = 1 << 20;
constexpr std::string_view kMsgCanvasNotFound = "canvas not found";
constexpr std::string_view kMsgImportFailed = "导入失败: ";

// A temporary file removed with its descriptor on every way out.
class TempFile {
 public:
  // The object is built only once mkstemps has succeeded, so the destructor always has a real
  // descriptor to close and a real file to unlink. On failure nothing is left behind.
  static Result<std::unique_ptr<TempFile>> Create(std::string_view prefix,
                                                  std::string_view suffix) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return Fail("temp folder: " + ec.message());
    // mkstemps fills in the six X's in place, so the template must be a writable string, and it
    // holds the real name afterwards. The suffix length says how many trailing bytes to leave
    // alone: for "canvas-import-XXXXXX.zip" that is 4.
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return Fail("create " + tmpl + ": " + ErrnoText(errno));
    return std::unique_ptr<TempFile>(new TempFile(fd, tmpl));
  }
  // The file goes with the object, so whoever reads it through path() must finish while the object
  // lives. canvasImport keeps it until the handler returns, well after ImportZip.
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  Result<void> write(std::string_view bytes) {
    while (!bytes.empty()) {
      // A write may take fewer bytes than asked, so the loop drops what was taken and goes on with
      // the rest. An interrupted call took nothing and is simply tried again.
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
  TempFile(int fd, fs::path p) : fd_(fd), path_(std::move(p)) {}
  int fd_;
  fs::path path_;
};

// Gathers pushed body pieces and hands them on in larger writes.
template <class Sink>
bool streamInChunks(Request& r, int64_t limit, bool& tooLarge, Error& writeErr, Sink&& sink) {
  // The result is true only when the body was read to its end and every sink call succeeded. On
  // false the cause is in the out-parameters: tooLarge for the limit, writeErr for the sink, and
  // neither when reading the body failed.
  std::string chunk;
  int64_t total = 0;
  bool failed = false;
  // After the first sink error nothing more is handed on, so writeErr keeps the first cause and
  // the sink never sees a gap in the data.
  auto flush = [&] {
    if (chunk.empty() || failed) return;
    if (auto w = sink(std::string_view(chunk)); !w) {
      failed = true;
      writeErr = w.error();
    }
    chunk.clear();
  };
  bool ok = r.streamBody([&](const char* data, size_t n) {
    total += static_cast<int64_t>(n);
    // A limit of 0 means no limit. The check comes before the append, so the piece that crosses
    // the limit is never buffered or written.
    if (limit > 0 && total > limit) {
      tooLarge = true;
      return false;
    }
    chunk.append(data, n);
    if (chunk.size() >= kWriteChunk) flush();
    return !failed;
  });
  // Hands on the tail below 1 MiB: a 2.5 MiB body in small pieces gives two writes of about 1 MiB
  // in the loop and the rest here. It must run before the return, since this last write can fail
  // too. It also runs after a broken read, so the sink may hold a partial body that the caller
  // must not use.
  flush();
  return ok && !failed;
}

Json statusID(std::string_view status, const std::string& id) {
  Json j = Json::object();
  j["id"] = id;
  j["status"] = std::string(status);
  return j;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> parseVersion(std::string_view text) {
  // from_chars accepts a minus but not a plus, so the plus is taken off by hand. " +12 " gives 12,
  // "12a" gives nothing because parsing stops before the end, and a number past 64 bits fails
  // through ec. "-3" parses; refusing it is left to the caller.
  std::string_view t = TrimSpace(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// The path's canvas id, trimmed and checked; answers 400 and returns nullopt when it is not one.
std::optional<std::string> pathCanvasID(Response& w, Request& r) {
  auto id = cleanCanvasID(r.pathValue("id"));
  if (!id) {
    writeError(w, 400, id.error().message);
    return std::nullopt;
  }
  return std::move(*id);
}

}  // namespace

// Callers hold the shared pointer in a local declared before the lock guard. Locals go in reverse
// order, so the guard unlocks while the mutex is still alive.
std::shared_ptr<std::mutex> ContentAPI::canvasLock(const std::string& canvasID) {
  return canvasLocks_.get(canvasID);
}

// True means nothing has been written and the handler goes on. False means the reply is already
// made, so the caller must only return.
bool ContentAPI::canvasOwnedOr404(Response& w, Request& r, const std::string& canvasID) {
  auto c = repo_.GetCanvas(r.ctx, canvasID);
  if (c) return true;
  if (c.error().is(Code::NotFound)) {
    writeError(w, 404, kMsgCanvasNotFound);
  } else {
    fail(w, c.error());
  }
  return false;
}

void ContentAPI::canvasList(Response& w, Request& r) {
  auto list = repo_.ListCanvases(r.ctx);
  if (!list) {
    fail(w, list.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*list));
}

void ContentAPI::canvasGet(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id || !canvasOwnedOr404(w, r, *id)) return;
  auto doc = canvas_->ReadDoc(*id);
  if (!doc) {
    // A canvas can have a row and no document, so this 404 carries another text than the one for
    // an unknown canvas.
    if (doc.error().is(Code::NotExist)) {
      writeError(w, 404, "canvas doc not found");
    } else {
      fail(w, doc.error());
    }
    return;
  }
  w.write(200, std::move(*doc), "application/json");
}

// The body is read and its nodes counted before the lock is taken, so a slow upload holds up no
// other save of this canvas. Every check that can refuse the save comes before the first write.
void ContentAPI::canvasPut(Response& w, Request& r) {
  auto idOr = pathCanvasID(w, r);
  if (!idOr) return;
  const std::string& id = *idOr;
  auto body = r.readBody(kMaxDocBytes);
  if (!body) {
    if (body.error().is(Code::TooLarge)) {
      writeError(w, 413, "画布内容超过 64 MiB 上限");
    } else {
      fail(w, body.error());
    }
    return;
  }
  auto nodes = canvas::CountNodes(*body);

  // One writer per canvas: the row, the document, the version number and its file stay in step.
  auto lock = canvasLock(id);
  std::lock_guard guard(*lock);

  bool created = false;
  if (auto c = repo_.GetCanvas(r.ctx, id); !c) {
    if (!c.error().is(Code::NotFound)) {
      fail(w, c.error());
      return;
    }
    // GetCanvas not finding the id does not prove it free: CanvasExists can still report it taken,
    // which answers 409. Only an id unknown to both is created.
    auto taken = repo_.CanvasExists(r.ctx, id);
    if (!taken) {
      fail(w, taken.error());
      return;
    }
    if (*taken) {
      writeError(w, 409, "画布 id 已被占用");
      return;
    }
    created = true;
  }

  // The guard compares with the node count of the latest version, so a canvas without versions
  // passes. A body that is not JSON has no count to compare and skips it, as does a request with
  // the force flag.
  if (nodes.isJSON && !queryFlag(r, "force")) {
    auto latest = repo_.LatestCanvasVersion(r.ctx, id);
    if (!latest && !latest.error().is(Code::NotFound)) {
      fail(w, latest.error());
      return;
    }
    if (latest && canvas::IsWipe(latest->nodeCount, nodes.count)) {
      Json j = Json::object();
      j["error"] = "canvas_wipe_blocked";
      j["hint"] = "内容将被大幅清空;确认无误请带 ?force=1 重试";
      j["new_nodes"] = nodes.count;
      j["prev_nodes"] = latest->nodeCount;
      writeJSON(w, 409, j);
      return;
    }
  }

  std::string title(TrimSpace(r.query("title")));
  // From here on the save runs to its end even when the client goes away, so the row, the
  // document, the version and a new canvas's project never part halfway.
  Ctx work = detachContext(r.ctx);
  if (created) {
    auto pc = projectContext(r.ctx, r.query("project_id"));
    if (!pc) {
      writeError(w, 400, pc.error().message);
      return;
    }
    content::Canvas c;
    c.id = id;
    c.title = title;
    c.projectID = projectFromCtx(*pc);
    if (!c.projectID.empty()) {
      if (auto p = repo_.GetProject(r.ctx, c.projectID); p && p->type == "single") {
        writeError(w, 400, "单一项目只有一个画布");
        return;
      }
      if (auto list = repo_.ListProjectCanvases(r.ctx, c.projectID)) {
        // The new canvas goes after the last one by order value, not by count: siblings at 0, 1
        // and 4 give 5, where a count would give 3 and land between them.
        for (const auto& other : *list) c.sortOrder = std::max(c.sortOrder, other.sortOrder + 1);
      }
    }
    if (auto cr = repo_.CreateCanvas(work, c); !cr) {
      fail(w, cr.error());
      return;
    }
  }

  // An existing canvas's row is touched in the snapshot's transaction. When the document cannot
  // be written the touch is still made, as it always came first.
  if (auto wr = canvas_->WriteDoc(id, *body); !wr) {
    if (!created) {
      if (auto t = repo_.TouchCanvas(work, id, title); !t) {
        fail(w, t.error());
        return;
      }
    }
    fail(w, wr.error());
    return;
  }
  // A new canvas passes no title because its row was just created with one. For an existing canvas
  // the pointer is passed even when the title is empty, so the row is still touched.
  if (auto s = storeSnapshot(work, id, *body, nodes.count, true, created ? nullptr : &title); !s) {
    fail(w, s.error());
    return;
  }
  // Still under the canvas lock: a new canvas's folder moves into its project here.
  afterCanvasSaved(work, id, title, created);
  writeJSON(w, 200, statusID("ok", id));
}

// For a document the caller has not just written to the canvas: the version file is made from the
// given text alone, and the canvas row is not touched.
Result<void> ContentAPI::snapshotCanvas(const Ctx& ctx, const std::string& canvasID,
                                        std::string_view doc, int64_t nodeCount) {
  return storeSnapshot(ctx, canvasID, doc, nodeCount, false, nullptr);
}

// Takes no lock itself. The caller must hold the canvas lock, or two snapshots could read the same
// latest version and both claim the next number.
Result<void> ContentAPI::storeSnapshot(const Ctx& ctx, const std::string& canvasID,
                                       std::string_view doc, int64_t nodeCount, bool docWritten,
                                       const std::string* touchTitle) {
  // A failure before the transaction still leaves the row touched, as a separate touch did.
  auto failTouched = [&](const Error& e) -> Result<void> {
    if (touchTitle) {
      if (auto t = repo_.TouchCanvas(ctx, canvasID, *touchTitle); !t) return t;
    }
    return Fail(e);
  };
  // The first version is 1, and after version 7 comes 8. Only NotFound may fall through to 1; with
  // any other error the number is unknown, and a guess could write over an existing version's
  // file.
  int64_t next = 1;
  if (auto latest = repo_.LatestCanvasVersion(ctx, canvasID)) {
    next = latest->version + 1;
  } else if (!latest.error().is(Code::NotFound)) {
    return failTouched(latest.error());
  }
  // The file is written before its row, so a version row never points at content that was not
  // stored. If the row then cannot be made, the fallback below deletes the file again.
  auto wr = docWritten ? canvas_->WriteVersionOfDoc(canvasID, next, doc)
                       : canvas_->WriteVersion(canvasID, next, doc);
  if (!wr) return failTouched(wr.error());
  content::CanvasVersion v;
  v.id = newID();
  v.canvasID = canvasID;
  v.version = next;
  v.nodeCount = nodeCount;
  v.createdAt = Now();
  // Empty optional and empty title differ: the first leaves the row alone, the second asks for a
  // touch with no title. The view borrows the caller's string.
  std::optional<std::string_view> touch;
  if (touchTitle) touch = *touchTitle;
  std::vector<int64_t> pruned;
  if (auto saved = repo_.SaveCanvasVersion(ctx, v, touch, kKeepVersions)) {
    pruned = std::move(*saved);
  } else {
    // Rolled back: the steps again one by one, so a failure keeps what went before it (the
    // touch before the version row) and a failed prune still keeps the version.
    if (touchTitle) {
      if (auto t = repo_.TouchCanvas(ctx, canvasID, *touchTitle); !t) {
        (void)canvas_->DeleteVersion(canvasID, next);
        return t;
      }
    }
    if (auto cr = repo_.CreateCanvasVersion(ctx, v); !cr) {
      (void)canvas_->DeleteVersion(canvasID, next);
      return cr;
    }
    if (auto p = repo_.PruneCanvasVersions(ctx, canvasID, kKeepVersions)) pruned = std::move(*p);
  }
  // Files go only after their rows are pruned. A failed delete is ignored, since it leaves a spare
  // file and not a version without content.
  for (int64_t n : pruned) (void)canvas_->DeleteVersion(canvasID, n);
  return {};
}

// Runs after the save has succeeded, so nothing here can fail the request. A canvas in a project
// updates that project's file, and a single project also takes over its canvas's title. A new
// canvas without a project gets one.
void ContentAPI::afterCanvasSaved(const Ctx& ctx, const std::string& canvasID,
                                  const std::string& title, bool created) {
  auto c = repo_.GetCanvas(ctx, canvasID);
  if (!c) return;
  if (!c->projectID.empty()) {
    if (!created && title.empty()) return;
    if (auto p = repo_.GetProject(ctx, c->projectID);
        p && p->type == "single" && !title.empty() && title != p->title) {
      p->title = title;
      p->updatedAt = Now();
      (void)repo_.SaveProject(ctx, *p);
    }
    syncProjectFile(ctx, c->projectID);
    return;
  }
  if (created) {
    if (auto m = migrateCanvas(ctx, *c); !m) {
      log::Warn("新画布建项目失败", {{"canvas", canvasID}, {"err", m.error().message}});
    }
  }
}

void ContentAPI::canvasVersions(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id || !canvasOwnedOr404(w, r, *id)) return;
  auto list = repo_.ListCanvasVersions(r.ctx, *id);
  if (!list) {
    fail(w, list.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*list));
}

// Rolling back adds to the history and removes nothing by itself: with version 9 the latest, going
// back to 3 stores the content of 3 again as version 10.
void ContentAPI::canvasRollback(Response& w, Request& r) {
  auto idOr = pathCanvasID(w, r);
  if (!idOr || !canvasOwnedOr404(w, r, *idOr)) return;
  const std::string& id = *idOr;
  auto version = parseVersion(r.query("version"));
  if (!version || *version <= 0) {
    writeError(w, 400, "invalid version");
    return;
  }
  // Taken before the version is looked up, so a save running at the same time cannot prune that
  // version between the row check and the file read.
  auto lock = canvasLock(id);
  std::lock_guard guard(*lock);
  if (auto v = repo_.GetCanvasVersion(r.ctx, id, *version); !v) {
    fail(w, v.error());
    return;
  }
  auto content = canvas_->ReadVersion(id, *version);
  if (!content) {
    if (content.error().is(Code::NotExist)) {
      writeError(w, 404, "version content not found");
    } else {
      fail(w, content.error());
    }
    return;
  }
  Ctx work = detachContext(r.ctx);
  if (auto wr = canvas_->WriteDoc(id, *content); !wr) {
    fail(w, wr.error());
    return;
  }
  if (auto s = storeSnapshot(work, id, *content, canvas::CountNodes(*content).count, true, nullptr);
      !s) {
    fail(w, s.error());
    return;
  }
  (void)repo_.TouchCanvas(work, id, "");
  auto latest = repo_.LatestCanvasVersion(work, id);
  Json j = Json::object();
  j["id"] = id;
  j["status"] = "rolled_back";
  // The rollback is already done here, so a failed lookup reports version 0 and not an error.
  j["version"] = latest ? latest->version : 0;
  writeJSON(w, 200, j);
}

void ContentAPI::canvasDelete(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id) return;
  auto lock = canvasLock(*id);
  std::lock_guard guard(*lock);
  // Read under the lock and without canvasOwnedOr404, because the row itself is needed: its
  // project decides which way the canvas is deleted.
  auto c = repo_.GetCanvas(r.ctx, *id);
  if (!c) {
    if (c.error().is(Code::NotFound)) {
      writeError(w, 404, kMsgCanvasNotFound);
    } else {
      fail(w, c.error());
    }
    return;
  }
  if (!c->projectID.empty()) {
    if (auto p = repo_.GetProject(r.ctx, c->projectID); p && p->type == "single") {
      // The project goes from the list with its canvas; its folder stays on disk.
      if (auto u = unregisterProject(r.ctx, p->id); !u) {
        fail(w, u.error());
        return;
      }
      writeJSON(w, 200, statusID("deleted", *id));
      return;
    }
  }
  // An empty string means the delete may go on; otherwise the text is the reason shown to the
  // client.
  if (auto why = canvasDeleteBlocked(r.ctx, *c); !why.empty()) {
    writeError(w, 400, why);
    return;
  }
  if (auto rm = removeCanvas(r.ctx, *c); !rm) {
    fail(w, rm.error());
    return;
  }
  writeJSON(w, 200, statusID("deleted", *id));
}

void ContentAPI::canvasPutAsset(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id || !canvasOwnedOr404(w, r, *id)) return;
  auto up = canvas_->CreateAsset(*id, r.pathValue("name"));
  if (!up) {
    writeError(w, 400, up.error().message);
    return;
  }
  bool tooLarge = false;
  Error writeErr;
  bool ok = streamInChunks(r, 0, tooLarge, writeErr,
                           [&](std::string_view bytes) { return up->file->write(bytes); });
  if (!ok) {
    // With a limit of 0 the tooLarge flag is never set, so a size refusal can only arrive as the
    // sink's own error. An empty message means the sink was fine and reading the body failed.
    if (writeErr.is(Code::TooLarge)) {
      writeError(w, 413, writeErr.message);
    } else {
      writeError(w, 400, writeErr.message.empty() ? "读取素材内容失败" : writeErr.message);
    }
    return;
  }
  // Commit is reached only with the whole body written, so an upload that breaks off is never
  // committed.
  if (auto c = up->file->commit(); !c) {
    writeError(w, 400, c.error().message);
    return;
  }
  (void)repo_.TouchCanvas(r.ctx, *id, "");
  Json j = Json::object();
  j["name"] = up->name;
  j["status"] = "ok";
  writeJSON(w, 200, j);
}

void ContentAPI::canvasGetAsset(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id || !canvasOwnedOr404(w, r, *id)) return;
  std::string name = r.pathValue("name");
  auto opened = canvas_->OpenAsset(*id, name);
  if (!opened) {
    if (opened.error().is(Code::NotExist)) {
      writeError(w, 404, "asset not found");
    } else {
      writeError(w, 400, opened.error().message);
    }
    return;
  }
  std::shared_ptr<storage::File> file = std::move(*opened);
  std::string type = mime::TypeByExtension(ToLowerASCII(mime::Ext(TrimSpace(name))));
  if (type.empty()) {
    // Only a name without a known extension costs a read of the file's head. If that read fails
    // the head is empty and the sniffer decides on no bytes.
    std::string head(mime::kSniffLen, '\0');
    auto n = file->readAt(0, head.data(), head.size());
    head.resize(n ? *n : 0);
    type = mime::Sniff(head);
  }
  serveContent(w, r, file, type, Time{});
}

void ContentAPI::canvasExport(Response& w, Request& r) {
  auto id = pathCanvasID(w, r);
  if (!id || !canvasOwnedOr404(w, r, *id)) return;
  std::string disposition = "attachment; filename=\"canvas-" + *id + ".zip\"";
  auto zip = canvas_->ExportZip(*id);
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
  // The file and one buffer are shared into the callback because it runs after this handler has
  // returned; both are freed with it.
  auto buffer = std::shared_ptr<char[]>(new char[storage::kCopyBuffer]);
  w.stream(200, static_cast<size_t>(file->size()), "application/zip",
           [file, buffer](size_t offset, size_t want, httplib::DataSink& sink) {
             auto n = file->readAt(static_cast<int64_t>(offset), buffer.get(),
                                   std::min(want, storage::kCopyBuffer));
             // The size was promised up front, so a failed or empty read cannot be passed off as
             // the end. Returning false breaks off the transfer.
             if (!n || *n == 0) return false;
             return sink.write(buffer.get(), *n);
           });
}

void ContentAPI::canvasImport(Response& w, Request& r) {
  auto tmp = TempFile::Create("canvas-import-", ".zip");
  if (!tmp) {
    fail(w, tmp.error());
    return;
  }
  bool tooLarge = false;
  Error writeErr;
  bool ok = streamInChunks(r, kMaxImportBytes, tooLarge, writeErr,
                           [&](std::string_view bytes) { return (*tmp)->write(bytes); });
  // Checked before ok, which is false here too; otherwise an oversized package would be reported
  // as a failed read.
  if (tooLarge) {
    writeError(w, 413, "导入包超过 2 GiB 上限");
    return;
  }
  if (!ok) {
    fail(w, writeErr.message.empty() ? Error("reading the request body failed") : writeErr);
    return;
  }
  // A fresh id means no other request can be working on this canvas, so the import takes no canvas
  // lock, and on failure the whole folder can be deleted.
  std::string id = newID();
  if (auto im = canvas_->ImportZip(id, (*tmp)->path()); !im) {
    (void)canvas_->Delete(id);
    writeError(w, 400, std::string(kMsgImportFailed) + im.error().message);
    return;
  }
  std::string title(TrimSpace(r.query("title")));
  if (title.empty()) title = "导入的画布";
  content::Canvas c;
  c.id = id;
  c.title = title;
  // The row comes after unpacking, so a package that cannot be read never shows up in the canvas
  // list.
  if (auto cr = repo_.CreateCanvas(r.ctx, c); !cr) {
    (void)canvas_->Delete(id);
    fail(w, cr.error());
    return;
  }
  // The canvas is complete by now, so a failure to give it a project is only logged and the client
  // still gets its id.
  if (auto m = migrateCanvas(detachContext(r.ctx), c); !m) {
    log::Warn("导入画布建项目失败", {{"canvas", id}, {"err", m.error().message}});
  }
  writeJSON(w, 200, statusID("ok", id));
}

}  // namespace loomhall::api
