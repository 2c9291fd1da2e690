#include "canvasservice/service.h"

#include <algorithm>

#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"

namespace loomhall::canvas {
namespace {

namespace fs = std::filesystem;

constexpr int kKeepVersions = 50;
constexpr std::string_view kMsgImportFailed = "导入失败: ";
constexpr std::string_view kImportedTitle = "导入的画布";

}  // namespace

Result<content::Canvas> Service::OwnedCanvas(const Ctx& ctx, const std::string& canvasID) {
  auto c = repo_.GetCanvas(ctx, canvasID);
  if (!c && c.error().is(Code::NotFound)) {
    return Fail(Code::NotFound, std::string(kMsgCanvasNotFound));
  }
  return c;
}

Result<std::string> Service::Doc(const Ctx& ctx, const std::string& canvasID) {
  if (auto c = OwnedCanvas(ctx, canvasID); !c) return Fail(c.error());
  auto doc = canvases_.ReadDoc(canvasID);
  if (!doc && doc.error().is(Code::NotExist)) {
    return Fail(Code::NotFound, "canvas doc not found");
  }
  return doc;
}

Result<SaveOutcome> Service::Save(const Ctx& ctx, const std::string& id, const std::string& doc,
                                  const SaveOptions& opts) {
  if (auto ok = projects::CheckCanvasTitle(opts.title); !ok) return Fail(ok.error());
  auto nodes = CountNodes(doc);

  // One writer per canvas: the row, the document, the version number and its file stay in step.
  auto lock = Lock(id);
  std::lock_guard guard(*lock);

  bool created = false;
  if (auto c = repo_.GetCanvas(ctx, id); !c) {
    if (!c.error().is(Code::NotFound)) return Fail(c.error());
    auto taken = repo_.CanvasExists(ctx, id);
    if (!taken) return Fail(taken.error());
    if (*taken) return Fail(Code::Conflict, "画布 id 已被占用");
    created = true;
  }

  if (nodes.isJSON && !opts.force) {
    auto latest = repo_.LatestCanvasVersion(ctx, id);
    if (!latest && !latest.error().is(Code::NotFound)) return Fail(latest.error());
    if (latest && IsWipe(latest->nodeCount, nodes.count)) {
      return SaveOutcome{
          .wipeBlocked = true, .newNodes = nodes.count, .prevNodes = latest->nodeCount};
    }
  }

  const std::string& title = opts.title;
  // From here on the save runs to its end even when the client goes away, so the row, the
  // document, the version and a new canvas's project never part halfway.
  Ctx work = ctx.detach();
  if (created) {
    auto pc = projects_.ProjectContext(ctx, opts.projectID);
    if (!pc) return Fail(pc.error());
    content::Canvas c;
    c.id = id;
    c.title = title;
    c.projectID = pc->project();
    fs::path parent;  // where the row will place the folder; "" is the canvas store's root
    if (!c.projectID.empty()) {
      auto p = repo_.GetProject(ctx, c.projectID);
      if (p && p->type == "single") return Fail(Code::Invalid, "单一项目只有一个画布");
      if (p) parent = fs::path(p->path) / "canvases";
      if (auto list = repo_.ListProjectCanvases(ctx, c.projectID)) {
        for (const auto& other : *list) c.sortOrder = std::max(c.sortOrder, other.sortOrder + 1);
      }
    }
    // The document before the row that points at it: a crash between the two leaves a folder
    // no row names, which the client's retry writes again, never a canvas without document.
    if (auto wr = canvases_.WriteDocUnder(parent, id, doc); !wr) return Fail(wr.error());
    if (auto cr = repo_.CreateCanvas(work, c); !cr) return Fail(cr.error());
  } else if (auto wr = canvases_.WriteDoc(id, doc); !wr) {
    // An existing canvas's row is touched in the snapshot's transaction. When the document
    // cannot be written the touch is still made, as it always came first.
    if (auto t = repo_.TouchCanvas(work, id, title); !t) return Fail(t.error());
    return Fail(wr.error());
  }
  if (auto s = storeSnapshot(work, id, doc, nodes.count, true, created ? nullptr : &title); !s) {
    return Fail(s.error());
  }
  // Still under the canvas lock: a new canvas's folder moves into its project here.
  afterCanvasSaved(work, id, title, created);
  return SaveOutcome{};
}

Result<void> Service::Snapshot(const Ctx& ctx, const std::string& canvasID, std::string_view doc,
                               int64_t nodeCount) {
  return storeSnapshot(ctx, canvasID, doc, nodeCount, false, nullptr);
}

Result<void> Service::storeSnapshot(const Ctx& ctx, const std::string& canvasID,
                                    std::string_view doc, int64_t nodeCount, bool docWritten,
                                    const std::string* touchTitle) {
  // A failure before the transaction still leaves the row touched, as a separate touch did.
  auto failTouched = [&](const Error& e) -> Result<void> {
    if (touchTitle) {
      if (auto t = repo_.TouchCanvas(ctx, canvasID, *touchTitle); !t) return t;
    }
    return Fail(e);
  };
  int64_t next = 1;
  if (auto latest = repo_.LatestCanvasVersion(ctx, canvasID)) {
    next = latest->version + 1;
  } else if (!latest.error().is(Code::NotFound)) {
    return failTouched(latest.error());
  }
  auto wr = docWritten ? canvases_.WriteVersionOfDoc(canvasID, next, doc)
                       : canvases_.WriteVersion(canvasID, next, doc);
  if (!wr) return failTouched(wr.error());
  content::CanvasVersion v;
  v.id = NewID();
  v.canvasID = canvasID;
  v.version = next;
  v.nodeCount = nodeCount;
  v.createdAt = Now();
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
        (void)canvases_.DeleteVersion(canvasID, next);
        return t;
      }
    }
    if (auto cr = repo_.CreateCanvasVersion(ctx, v); !cr) {
      (void)canvases_.DeleteVersion(canvasID, next);
      return cr;
    }
    if (auto p = repo_.PruneCanvasVersions(ctx, canvasID, kKeepVersions)) pruned = std::move(*p);
  }
  for (int64_t n : pruned) (void)canvases_.DeleteVersion(canvasID, n);
  return {};
}

void Service::afterCanvasSaved(const Ctx& ctx, const std::string& canvasID,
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
    projects_.SyncProjectFile(ctx, c->projectID);
    return;
  }
  if (created) {
    if (auto m = projects_.MigrateCanvas(ctx, *c); !m) {
      log::Warn("新画布建项目失败", {{"canvas", canvasID}, {"err", m.error().message}});
    }
  }
}

Result<int64_t> Service::Rollback(const Ctx& ctx, const std::string& id, int64_t version) {
  auto lock = Lock(id);
  std::lock_guard guard(*lock);
  if (auto v = repo_.GetCanvasVersion(ctx, id, version); !v) return Fail(v.error());
  auto content = canvases_.ReadVersion(id, version);
  if (!content) {
    if (content.error().is(Code::NotExist)) {
      return Fail(Code::NotFound, "version content not found");
    }
    return Fail(content.error());
  }
  Ctx work = ctx.detach();
  if (auto wr = canvases_.WriteDoc(id, *content); !wr) return Fail(wr.error());
  if (auto s = storeSnapshot(work, id, *content, CountNodes(*content).count, true, nullptr); !s) {
    return Fail(s.error());
  }
  (void)repo_.TouchCanvas(work, id, "");
  auto latest = repo_.LatestCanvasVersion(work, id);
  return latest ? latest->version : 0;
}

Result<void> Service::Delete(const Ctx& ctx, const std::string& id) {
  auto lock = Lock(id);
  std::lock_guard guard(*lock);
  auto c = OwnedCanvas(ctx, id);
  if (!c) return Fail(c.error());
  if (!c->projectID.empty()) {
    if (auto p = repo_.GetProject(ctx, c->projectID); p && p->type == "single") {
      // The project goes from the list with its canvas; its folder stays on disk.
      return projects_.UnregisterProject(ctx, p->id);
    }
  }
  if (auto why = projects_.CanvasDeleteBlocked(ctx, *c); !why.empty()) {
    return Fail(Code::Invalid, why);
  }
  return removeCanvas(ctx, *c);
}

Result<void> Service::DeleteFromProject(const Ctx& ctx, const content::Canvas& c) {
  if (auto why = projects_.CanvasDeleteBlocked(ctx, c); !why.empty()) {
    return Fail(Code::Invalid, why);
  }
  auto lock = Lock(c.id);
  std::lock_guard guard(*lock);
  return removeCanvas(ctx, c);
}

Result<void> Service::removeCanvas(const Ctx& ctx, const content::Canvas& c) {
  // Resolved first: once the row is gone the folder can no longer be placed in its project.
  auto dir = canvases_.Dir(c.id);
  if (auto d = repo_.DeleteCanvas(ctx, c.id); !d) return d;
  if (dir) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
  }
  projects_.SyncProjectFile(ctx, c.projectID);
  return {};
}

Result<std::string> Service::Import(const Ctx& ctx, const fs::path& archive,
                                    std::string_view rawTitle) {
  std::string title(TrimSpace(rawTitle));
  if (auto ok = projects::CheckCanvasTitle(title); !ok) return Fail(ok.error());
  std::string id = NewID();
  if (auto im = canvases_.ImportZip(id, archive); !im) {
    (void)canvases_.Delete(id);
    return Fail(Code::Invalid, std::string(kMsgImportFailed) + im.error().message);
  }
  if (title.empty()) title = kImportedTitle;
  content::Canvas c;
  c.id = id;
  c.title = title;
  if (auto cr = repo_.CreateCanvas(ctx, c); !cr) {
    (void)canvases_.Delete(id);
    return Fail(cr.error());
  }
  if (auto m = projects_.MigrateCanvas(ctx.detach(), c); !m) {
    log::Warn("导入画布建项目失败", {{"canvas", id}, {"err", m.error().message}});
  }
  return id;
}

}  // namespace loomhall::canvas
