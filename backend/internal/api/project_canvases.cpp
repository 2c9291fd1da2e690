// One project's routes (read, rename, sync switch, touch, delete), its canvas list (add, rename,
// reorder, remove), library files brought into it, and the migration of canvases without project.
#include "api/project_canvases.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "api/files.h"
#include "api/helpers.h"
#include "api/projects.h"
#include "api/server.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;

// Longer canvas titles are cut to this by truncate, not refused.
constexpr size_t kMaxCanvasTitle = 100;
constexpr std::string_view kMsgCanvasMissing = "画布不存在";
// Source given to an imported copy whose original has a blank one.
constexpr std::string_view kLibrarySource = "公共库导入";
constexpr std::string_view kUntitledCanvas = "未命名画布";
constexpr std::string_view kNotProjectFolder = "目标不是项目文件夹,已跳过删除";

// Typed reads of an optional member of a JSON object body; a member of the wrong type is
// answered 400 like a body that does not decode.
bool wrongType(Response& w, const Json& v, std::string_view key, std::string_view want) {
  // For a body {"title": 5} the text after the prefix reads: json: cannot unmarshal number into
  // field title of type string.
  writeError(w, 400,
             std::string(kMsgBadJSONPrefix) + "json: cannot unmarshal " + v.type_name() +
                 " into field " + std::string(key) + " of type " + std::string(want));
  // Always false, so a reader can return this call directly: the answer is written and the handler
  // only has to stop.
  return false;
}

// A body of null passes like an empty object; member then finds nothing in it, so each field
// counts as not sent.
bool objectBody(Response& w, const Json& body) {
  if (body.is_null() || body.is_object()) return true;
  return wrongType(w, body, "(body)", "object");
}

// A member that is null counts as absent. The pointer leads into body, so it holds only while body
// lives unchanged.
const Json* member(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

// Returns false only after the 400 has been written. An absent member leaves out untouched, so a
// caller can tell a title not sent from an empty one.
bool optionalString(Response& w, const Json& body, const char* key,
                    std::optional<std::string>& out) {
  const Json* v = member(body, key);
  if (!v) return true;
  if (!v->is_string()) return wrongType(w, *v, key, "string");
  out = v->get<std::string>();
  return true;
}

// Nothing is coerced: 1 and "true" are refused like any other type that is not a boolean.
bool optionalBool(Response& w, const Json& body, const char* key, std::optional<bool>& out) {
  const Json* v = member(body, key);
  if (!v) return true;
  if (!v->is_boolean()) return wrongType(w, *v, key, "bool");
  out = v->get<bool>();
  return true;
}

// Appends to out as it goes: for ["a", 3] it answers 400 with "a" already in out, so the list is
// of use only when this returns true.
bool stringList(Response& w, const Json& body, const char* key, std::vector<std::string>& out) {
  const Json* v = member(body, key);
  if (!v) return true;
  if (!v->is_array()) return wrongType(w, *v, key, "[]string");
  for (const auto& e : *v) {
    if (!e.is_string()) return wrongType(w, e, key, "string");
    out.push_back(e.get<std::string>());
  }
  return true;
}

// The one shape in which adding, renaming and reordering answer with a canvas.
Json projectCanvasView(const content::Canvas& c) {
  Json e = Json::object();
  e["id"] = c.id;
  e["title"] = c.title;
  e["order"] = c.sortOrder;
  e["updated_at"] = FormatRFC3339(c.updatedAt);
  return e;
}

std::string episodeTitle(size_t n) {
  return "第 " + std::to_string(n) + " 集";
}

// One past the highest order, and never below 0: orders 0, 1 and 5 give 6, an empty list gives 0.
// Gaps left by removed canvases are not filled.
int64_t nextOrder(const std::vector<content::Canvas>& canvases) {
  int64_t order = 0;
  for (const auto& c : canvases) order = std::max(order, c.sortOrder + 1);
  return order;
}

// A body is read only when the request declares a positive length.
bool declaresBody(const Request& r) {
  std::string len(TrimSpace(r.header("Content-Length")));
  int64_t n = 0;
  auto [p, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
  // The whole header must be a number: a missing header, "12x", 0, a negative value or one too big
  // for int64_t all count as no body, as does a chunked request without a length.
  return ec == std::errc() && p == len.data() + len.size() && n > 0;
}

// Copies the content of source into target, folder by folder, and stops at the first error. What
// was copied by then stays; moveDir clears it away.
Result<void> copyTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Fail("mkdir " + target.string() + ": " + ec.message());
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // An error ends the loop just as the last entry does, so ec is what tells a full listing from
  // one cut short.
  if (ec) return Fail("open " + source.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end());
  for (const auto& from : entries) {
    fs::path to = target / from.filename();
    // symlink_status looks at the entry itself, not at what it points to. Links are therefore
    // copied as links, and one that leads to a parent folder cannot send the recursion round in
    // circles.
    auto st = fs::symlink_status(from, ec);
    if (ec) return Fail("stat " + from.string() + ": " + ec.message());
    if (fs::is_symlink(st)) {
      fs::copy_symlink(from, to, ec);
    } else if (fs::is_directory(st)) {
      if (auto r = copyTree(from, to); !r) return r;
      continue;
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    } else {
      continue;  // sockets, fifos: nothing a canvas folder holds
    }
    if (ec) return Fail("copy " + from.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

// The returned id is the trimmed one and may differ from raw, so callers must go on with the
// result. migrateCanvas compares the two to find stored ids that would change.
Result<std::string> cleanCanvasID(std::string_view raw) {
  std::string_view id = TrimSpace(raw);
  if (!IsPlainID(id)) return Fail(Code::Invalid, "非法画布 id: " + Quote(id));
  return std::string(id);
}

// Gives all current users of a key the same mutex. The map holds weak references only, so the
// caller must keep the returned pointer for as long as it holds the lock; once the last one is
// gone, the next call makes a new mutex.
std::shared_ptr<std::mutex> KeyedLocks::get(const std::string& key) {
  std::lock_guard lock(mu_);
  auto& weak = locks_[key];
  auto m = weak.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    weak = m;
  }
  // Expired entries are swept only once more than 256 keys are held, which keeps the map from
  // growing with each canvas ever locked. The entry just asked for survives, since m still holds
  // its mutex.
  if (locks_.size() > 256)
    std::erase_if(locks_, [](const auto& kv) { return kv.second.expired(); });
  return m;
}

// The target should be a path with nothing in it worth keeping, because a failed copy removes it
// whole.
Result<void> moveDir(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) return {};
  // Another file system: copy, and only then drop the source.
  if (auto c = copyTree(source, target); !c) {
    // The source has not been touched yet at this point, so only the partial copy is dropped.
    fs::remove_all(target, ec);
    return c;
  }
  fs::remove_all(source, ec);
  if (ec) return Fail("remove " + source.string() + ": " + ec.message());
  return {};
}

// Removes the folder for good; nothing is kept to restore it from.
Result<void> moveToTrash(const fs::path& folder) {
  std::error_code ec;
  // Guards against wiping a folder that is not a project: without a project.qcanvas entry nothing
  // is removed. A folder that is already gone, or cannot be looked at, is refused the same way.
  if (!fs::exists(fs::symlink_status(folder / "project.qcanvas", ec))) {
    return Fail(Code::Invalid, std::string(kNotProjectFolder));
  }
  fs::remove_all(folder, ec);
  if (ec) return Fail("remove " + folder.string() + ": " + ec.message());
  return {};
}

void ContentAPI::getProject(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  // ownedProject is handed w and writes the refusal itself, so this handler and those below simply
  // stop.
  if (!p) return;
  writeJSON(w, 200, projectView(r.ctx, *p));
}

void ContentAPI::touchProject(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  // Opening is not an edit: updatedAt stays as it is and the project file is not written again.
  p->lastOpenedAt = Now();
  if (auto s = repo_.SaveProject(r.ctx, *p); !s) {
    fail(w, s.error());
    return;
  }
  w.write(204, "", "");
}

void ContentAPI::updateProject(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  Json body;
  if (!decodeJSON(w, r, body) || !objectBody(w, body)) return;
  std::optional<std::string> title;
  std::optional<bool> cloudSync;
  // Both members are read before anything is changed, so a bad cloud_sync does not leave a new
  // title half applied.
  if (!optionalString(w, body, "title", title) || !optionalBool(w, body, "cloud_sync", cloudSync))
    return;
  if (title) {
    auto t = validProjectTitle(*title);
    if (!t) {
      writeError(w, 400, t.error().message);
      return;
    }
    p->title = *t;
  }
  // Must be worked out before cloudSync is overwritten below. Only a change from off to on starts
  // a sync; sending true again does not.
  bool switchedOn = cloudSync && *cloudSync && !p->cloudSync;
  if (cloudSync) p->cloudSync = *cloudSync;
  p->updatedAt = Now();
  if (auto s = repo_.SaveProject(r.ctx, *p); !s) {
    fail(w, s.error());
    return;
  }
  // A single project and its one canvas share a title, so the canvas row follows;
  // updateProjectCanvas does the same the other way round. The project is saved by now, so a
  // failure here does not fail the request.
  if (p->type == "single") {
    if (auto list = repo_.ListProjectCanvases(r.ctx, p->id); list && !list->empty()) {
      (void)repo_.TouchCanvas(r.ctx, list->front().id, p->title);
    }
  }
  // Given only the id, this has to find the rows already saved, so it comes after both writes.
  syncProjectFile(r.ctx, p->id);
  if (switchedOn) startProjectCloudSync(r.ctx, p->id);
  writeJSON(w, 200, projectView(r.ctx, *p));
}

void ContentAPI::deleteProject(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  // The records go first and the folder second. If the folder then resists, the project has
  // already left the list, which is why that case answers 200 with a warning instead of an error.
  if (auto u = unregisterProject(r.ctx, p->id); !u) {
    fail(w, u.error());
    return;
  }
  if (queryFlag(r, "delete_files")) {
    if (auto t = moveToTrash(p->path); !t) {
      Json j = Json::object();
      j["warning"] = "已从列表移除,但删除文件夹失败:" + t.error().message;
      writeJSON(w, 200, j);
      return;
    }
  }
  w.write(204, "", "");
}

void ContentAPI::createProjectCanvas(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  if (p->type != "drama") {
    writeError(w, 400, "单一项目只有一个画布,不能再新建");
    return;
  }
  std::optional<std::string> bodyTitle;
  // The body is optional here: a bare POST adds a canvas with a generated title.
  if (declaresBody(r)) {
    Json body;
    if (!decodeJSON(w, r, body) || !objectBody(w, body) ||
        !optionalString(w, body, "title", bodyTitle))
      return;
  }
  auto list = repo_.ListProjectCanvases(r.ctx, p->id);
  if (!list) {
    fail(w, list.error());
    return;
  }
  std::string title(TrimSpace(bodyTitle.value_or("")));
  // With two canvases present the new one becomes 第 3 集. Its place in the list comes from
  // nextOrder, not from this number.
  if (title.empty()) title = episodeTitle(list->size() + 1);
  title = truncate(title, kMaxCanvasTitle);
  auto c = addProjectCanvas(r.ctx, *p, title, nextOrder(*list));
  if (!c) {
    fail(w, c.error());
    return;
  }
  syncProjectFile(r.ctx, p->id);
  writeJSON(w, 201, projectCanvasView(*c));
}

void ContentAPI::updateProjectCanvas(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  std::string cid = r.pathValue("cid");
  auto c = repo_.GetCanvas(r.ctx, cid);
  // A canvas of another project gets the same 404 as one that does not exist.
  if (!c || c->projectID != p->id) {
    writeError(w, 404, kMsgCanvasMissing);
    return;
  }
  Json body;
  std::optional<std::string> bodyTitle;
  if (!decodeJSON(w, r, body) || !objectBody(w, body) ||
      !optionalString(w, body, "title", bodyTitle))
    return;
  std::string title(TrimSpace(bodyTitle.value_or("")));
  // Unlike on creation, no title is made up: a missing or blank one is refused and the old title
  // stays.
  if (title.empty()) {
    writeError(w, 400, "请填写名称");
    return;
  }
  title = truncate(title, kMaxCanvasTitle);
  if (auto t = repo_.TouchCanvas(r.ctx, cid, title); !t) {
    fail(w, t.error());
    return;
  }
  if (p->type == "single") {
    p->title = title;
    p->updatedAt = Now();
    (void)repo_.SaveProject(r.ctx, *p);
  }
  syncProjectFile(r.ctx, p->id);
  // Read again so that the answer carries the stored title and update time.
  if (auto again = repo_.GetCanvas(r.ctx, cid)) {
    writeJSON(w, 200, projectCanvasView(*again));
    return;
  }
  // The rename went through; answer with what it set.
  c->title = title;
  c->updatedAt = Now();
  writeJSON(w, 200, projectCanvasView(*c));
}

void ContentAPI::reorderProjectCanvases(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  Json body;
  std::vector<std::string> ids;
  if (!decodeJSON(w, r, body) || !objectBody(w, body) || !stringList(w, body, "ids", ids)) return;
  auto list = repo_.ListProjectCanvases(r.ctx, p->id);
  if (!list) {
    fail(w, list.error());
    return;
  }
  std::set<std::string> ours, placed;
  for (const auto& c : *list) ours.insert(c.id);
  int64_t n = 0;
  for (const auto& id : ids) {
    // Unknown and repeated ids are skipped without using up a number. With canvases a, b, c and
    // ids [c, x, c], c gets 0, then the loop below gives a 1 and b 2.
    if (!ours.count(id) || placed.count(id)) continue;
    if (auto u = repo_.UpdateCanvasFields(r.ctx, id, {{"sort_order", db::Value(n)}}); !u) {
      fail(w, u.error());
      return;
    }
    placed.insert(id);
    ++n;
  }
  // Canvases the client left out follow the placed ones in their previous order, so a partial list
  // loses none and the numbers stay without gaps.
  for (const auto& c : *list) {
    if (placed.count(c.id)) continue;
    (void)repo_.UpdateCanvasFields(r.ctx, c.id, {{"sort_order", db::Value(n)}});
    ++n;
  }
  syncProjectFile(r.ctx, p->id);
  Json out = Json::array();
  if (auto again = repo_.ListProjectCanvases(r.ctx, p->id)) {
    for (const auto& c : *again) out.push_back(projectCanvasView(c));
  }
  writeJSON(w, 200, out);
}

void ContentAPI::deleteProjectCanvas(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  auto c = repo_.GetCanvas(r.ctx, r.pathValue("cid"));
  if (!c || c->projectID != p->id) {
    writeError(w, 404, kMsgCanvasMissing);
    return;
  }
  if (auto why = canvasDeleteBlocked(r.ctx, *c); !why.empty()) {
    writeError(w, 400, why);
    return;
  }
  // The pointer is declared before the guard and so destroyed after it: the mutex is unlocked
  // while it still exists. It also keeps the KeyedLocks entry alive, so others asking for this
  // canvas wait on the same mutex.
  auto lock = canvasLock(c->id);
  std::lock_guard guard(*lock);
  if (auto rm = removeCanvas(r.ctx, *c); !rm) {
    fail(w, rm.error());
    return;
  }
  w.write(204, "", "");
}

void ContentAPI::importProjectAssets(Response& w, Request& r) {
  auto p = ownedProject(w, r, r.pathValue("id"));
  if (!p) return;
  Json body;
  std::vector<std::string> entries;
  if (!decodeJSON(w, r, body) || !objectBody(w, body) || !stringList(w, body, "file_ids", entries))
    return;
  // The project travels in the context; copyFileIntoProject takes its target from there, not from
  // a parameter.
  Ctx ctx = withProject(r.ctx, p->id);
  Json out = Json::array();
  for (const auto& entry : entries) {
    std::string_view id = TrimSpace(entry);
    // Entries may come with or without the prefix of five characters: "file:abc" and "abc" name
    // the same file.
    if (id.starts_with("file:")) id.remove_prefix(5);
    auto f = repo_.GetFile(ctx, id);
    // Ids that find no file are passed over, so the answer can be shorter than the request.
    if (!f) continue;
    // A file already in this project is returned as it stands, without a second copy.
    if (f->projectID == p->id) {
      out.push_back(content::ToJSON(*f));
      continue;
    }
    auto copied = copyFileIntoProject(ctx, *f);
    if (!copied) {
      writeError(w, 500, "导入「" + f->name + "」失败:" + copied.error().message);
      return;
    }
    out.push_back(content::ToJSON(*copied));
  }
  // Once after the loop, so the index is not rewritten for each file.
  syncAssetIndex(ctx, p->id);
  writeJSON(w, 200, out);
}

// Needs a context that carries the target project, as withProject makes it; src keeps its own
// record and file.
Result<content::File> ContentAPI::copyFileIntoProject(const Ctx& ctx, const content::File& src) {
  // Hashed in one pass and copied in a second, so a large file is never held in memory.
  auto opened = files_->Open(ctx, src.path);
  if (!opened) return Fail(opened.error());
  auto sha = sha256Reader((*opened)->reader());
  opened->reset();
  if (!sha) return Fail(sha.error());
  // When the same bytes are already known, that record is returned and nothing is written, so the
  // title and tags of src are not carried over.
  if (auto dup = existingFileByHash(ctx, *sha)) return std::move(*dup);

  std::string base = uploadName(src.name);
  // These names cannot stand for a file in a folder, so the stored file is called "file"; the
  // record still shows the name of src.
  if (base.empty() || base == "." || base == ".." || base == "/") base = "file";
  content::File f;
  f.id = newID();
  std::string key = fileKey(ctx, f.id, base);
  auto again = files_->Open(ctx, src.path);
  if (!again) return Fail(again.error());
  auto saved = files_->Save(ctx, key, (*again)->reader(), src.mime);
  again->reset();
  if (!saved) return Fail(saved.error());
  f.projectID = projectFromCtx(ctx);
  f.name = src.name;
  // The size is what Save wrote, not what the old record claimed.
  f.size = saved->size;
  f.mime = src.mime;
  f.title = src.title;
  f.tags = src.tags;
  f.source = IsBlank(src.source) ? std::string(kLibrarySource) : src.source;
  f.sha256 = *sha;
  f.chunkStatus = "unsupported";
  f.vectorStatus = "empty";
  f.path = key;
  // The record is made last, when its file is in place. If that fails, the file is deleted again
  // so that none is left without a record.
  if (auto c = repo_.CreateFile(ctx, f); !c) {
    (void)files_->Delete(ctx, key);
    return Fail(c.error());
  }
  return f;
}

// Works on the records alone; the folder on disk is deleteProject's business, and only when asked
// for.
Result<void> ContentAPI::unregisterProject(const Ctx& ctx, const std::string& projectID) {
  return repo_.DeleteProjectAndRecords(ctx, projectID);
}

// Returns the reason to show the client, or an empty string when the canvas may go. A canvas
// without a project, or whose project is not found, is not held back.
std::string ContentAPI::canvasDeleteBlocked(const Ctx& ctx, const content::Canvas& c) {
  if (c.projectID.empty()) return "";
  auto p = repo_.GetProjectAnyOwner(ctx, c.projectID);
  if (!p) return "";
  if (p->type == "single") return "单一项目的画布不能单独删除,如需删除请删除整个项目";
  // The list still includes the canvas to be deleted: with two, one remains and the deletion
  // passes; with one it is refused.
  if (auto list = repo_.ListProjectCanvases(ctx, c.projectID); list && list->size() < 2) {
    return "短剧项目至少要保留一集";
  }
  return "";
}

// The caller holds the canvas's lock, as deleteProjectCanvas does, and has already asked
// canvasDeleteBlocked.
Result<void> ContentAPI::removeCanvas(const Ctx& ctx, const content::Canvas& c) {
  // Resolved first: once the row is gone the folder can no longer be placed in its project.
  auto dir = canvas_->Dir(c.id);
  // If the row cannot be deleted the folder is left alone, so a canvas still listed keeps its
  // content.
  if (auto d = repo_.DeleteCanvas(ctx, c.id); !d) return d;
  if (dir) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
  }
  syncProjectFile(ctx, c.projectID);
  return {};
}

// Nothing is returned to the caller: failures are logged, and one canvas that cannot be moved does
// not hold up the rest.
void ContentAPI::MigrateLegacyCanvases(const Ctx& ctx) {
  auto list = repo_.LegacyCanvases(ctx);
  if (!list) {
    log::Warn("读取待迁移画布失败", {{"err", list.error().message}});
    return;
  }
  if (list->empty()) return;
  // Oldest first, so of two canvases with the same title the older gets the plain folder name and
  // the later one a numbered name, as in "ab (2)".
  std::stable_sort(
      list->begin(), list->end(),
      [](const content::Canvas& a, const content::Canvas& b) { return a.createdAt < b.createdAt; });
  int64_t count = 0;
  for (const auto& c : *list) {
    if (auto m = migrateCanvas(ctx, c); !m) {
      log::Warn("迁移画布失败", {{"canvas", c.id}, {"err", m.error().message}});
      continue;
    }
    ++count;
  }
  log::Info("旧画布已迁移为单一项目", {{"count", count}, {"dir", cfg_->projectsDir}});
}

Result<void> ContentAPI::migrateCanvas(const Ctx& ctx, const content::Canvas& c) {
  // Once a folder has moved, the rows must follow: nothing may cancel halfway.
  Ctx owned = ctx.detach().withOwner(c.ownerID);
  // A stored id with blanks around it would name the folder of the trimmed id, which may be
  // another canvas's: such a row is left alone.
  auto clean = cleanCanvasID(c.id);
  if (!clean) return Fail(clean.error());
  if (*clean != c.id) return Fail(Code::Invalid, "非法画布 id: " + Quote(c.id));
  // Has to be asked while the row has no project yet, because the folder's place depends on the
  // project.
  auto old = canvas_->Dir(c.id);
  if (!old) return Fail(old.error());

  std::error_code ec;
  fs::create_directories(cfg_->projectsDir, ec);
  if (ec) return Fail("mkdir " + cfg_->projectsDir + ": " + ec.message());
  std::string title(TrimSpace(c.title));
  if (title.empty()) title = kUntitledCanvas;
  fs::path folder = uniqueDir(cfg_->projectsDir, projectFolderName(title));
  for (const char* sub : {"assets", "canvases"}) {
    fs::create_directories(folder / sub, ec);
    if (ec) return Fail("mkdir " + (folder / sub).string() + ": " + ec.message());
  }
  fs::path target = folder / "canvases" / c.id;
  // A canvas that never had a folder gets an empty one; otherwise target is left for moveDir to
  // make. The link itself is checked, so even a dangling one counts as a folder to move.
  if (!fs::exists(fs::symlink_status(*old, ec))) {
    fs::create_directories(target, ec);
    if (ec) return Fail("mkdir " + target.string() + ": " + ec.message());
  } else if (auto m = moveDir(*old, target); !m) {
    fs::remove_all(folder, ec);
    return Fail(Wrap("搬移画布目录失败", m.error()));
  }

  Time now = Now();
  content::Project p;
  p.id = newID();
  p.type = "single";
  p.title = title;
  p.path = folder.string();
  // The project takes over the canvas's times, so migrating does not make old work look newly
  // opened; a zero time becomes now.
  p.lastOpenedAt = IsZero(c.updatedAt) ? now : c.updatedAt;
  p.createdAt = IsZero(c.createdAt) ? now : c.createdAt;
  p.updatedAt = now;
  // The project row comes before the canvas row that will refer to its id. If it cannot be saved,
  // the canvas folder is moved back to where it was found.
  if (auto s = repo_.SaveProject(owned, p); !s) {
    (void)moveDir(target, *old);
    return Fail(s.error());
  }
  // From here on the canvas belongs to a project and no longer counts as one without; as the only
  // canvas it takes order 0.
  if (auto u = repo_.UpdateCanvasFields(
          owned, c.id, {{"project_id", db::Value(p.id)}, {"sort_order", db::Value(0)}});
      !u) {
    return Fail(u.error());
  }
  if (auto wr = writeProjectFile(owned, p); !wr) return Fail(wr.error());
  syncAssetIndex(owned, p.id);
  return {};
}

}  // namespace loomhall::api
