// Project folders: the project file, the asset index, creating and opening projects.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "api/helpers.h"
#include "api/projects.h"
#include "api/server.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "mime/mime.h"
#include "storage/storage.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;

// Compared with a count of code points, not bytes, so a title of 100 Chinese characters passes and
// one of 101 is refused.
constexpr size_t kMaxTitle = 100;
constexpr size_t kMaxFolderName = 80;
constexpr int kMaxEpisodes = 50;
constexpr std::string_view kMsgProjectMissing = "项目不存在";
constexpr std::string_view kMsgOwnedElsewhere = "这个项目已被另一个账号打开,无法重复登记";

// Counts from 1, while sort orders count from 0: newProject passes j + 1, so the canvas with order
// 0 is named "第 1 集".
std::string episodeTitle(int n) {
  return "第 " + std::to_string(n) + " 集";
}

// Encodes with two blanks of indentation and replaces the file atomically.
Result<void> writeJSONFileAtomic(const fs::path& path, const Json& value) {
  // Missing parent folders are created first, and existing ones are no error. This function takes
  // no lock; callers hold the project's lock around it.
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Fail("mkdir " + path.parent_path().string() + ": " + ec.message());
  return WriteFileAtomic(path, DumpJSONIndented(value, 2), 0644);
}

// What project.qcanvas says about a project. Only id and type are required; the other fields keep
// these defaults when the file lacks them or holds another JSON type.
struct ProjectFile {
  std::string id, type, title;
  bool cloudSync = false;
  Time createdAt;
  struct Entry {
    std::string id, title;
    int64_t order = 0;
  };
  std::vector<Entry> canvases;
};

// A value of the wrong type reads as "", just like a missing one, so an id written as a number is
// later refused as an absent id.
std::string jsonText(const Json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

Result<ProjectFile> readProjectFile(const fs::path& folder) {
  auto raw = ReadWholeFile(folder / "project.qcanvas");
  // The read error is passed on unchanged because importProjectFolder tells a missing file
  // (NotExist) from other failures.
  if (!raw) return Fail(raw.error());
  auto j = ParseJSON(*raw);
  if (!j) return Fail(Code::Invalid, "项目文件损坏: " + j.error().message);
  ProjectFile pf;
  // Valid JSON that is not an object, such as [], skips this block and is refused by the id and
  // type check below.
  if (j->is_object()) {
    pf.id = jsonText(*j, "id");
    pf.type = jsonText(*j, "type");
    pf.title = jsonText(*j, "title");
    if (auto it = j->find("cloud_sync"); it != j->end() && it->is_boolean())
      pf.cloudSync = it->get<bool>();
    // An unreadable date is not an error: createdAt keeps its default, and importProjectFolder
    // puts the current time in place of a zero value.
    if (auto t = ParseRFC3339(jsonText(*j, "created_at"))) pf.createdAt = *t;
    if (auto it = j->find("canvases"); it != j->end() && it->is_array()) {
      for (const auto& c : *it) {
        if (!c.is_object()) continue;
        ProjectFile::Entry e{jsonText(c, "id"), jsonText(c, "title"), 0};
        // A missing order stays 0 and cannot be told from a written 0; importProjectFolder settles
        // both by position in the list. Entries with an empty id are also kept here and dropped
        // there.
        if (auto o = c.find("order"); o != c.end() && o->is_number()) e.order = o->get<int64_t>();
        pf.canvases.push_back(std::move(e));
      }
    }
  }
  if (pf.id.empty() || (pf.type != "single" && pf.type != "drama")) {
    return Fail(Code::Invalid, "不是有效的 QuillfenCanvas 项目文件");
  }
  return pf;
}

// One asset as described by index.json or, without an index, by the folder scan. The path is
// relative to the assets folder. Empty fields mean unknown, and importProjectAssetsIndex fills in
// name, mime and creation time from the file itself.
struct IndexEntry {
  std::string id, name, path, mime, title, source, sha256;
  Json tags;  // null when absent
  Time createdAt;
};

// The entries of assets/<id>/<first visible file>, by name.
std::vector<IndexEntry> scanAssetsDir(const fs::path& assets) {
  std::vector<IndexEntry> out;
  std::error_code ec;
  std::vector<fs::path> dirs;
  // With an error code instead of exceptions, a missing assets folder just ends the loop and gives
  // an empty list.
  for (fs::directory_iterator it(assets, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) dirs.push_back(it->path());
  }
  // Directory iteration has no fixed order. Sorting here and below makes every scan give the same
  // list and pick the same file: of b.png and a.png it takes a.png.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& d : dirs) {
    std::vector<std::string> names;
    std::error_code ec2;
    for (fs::directory_iterator it(d, ec2), end; !ec2 && it != end; it.increment(ec2)) {
      if (it->is_directory(ec2)) continue;
      std::string n = it->path().filename().string();
      if (!n.starts_with(".")) names.push_back(n);
    }
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());
    std::string id = d.filename().string();
    // The folder name serves as the id, so folder f9 holding cat.png gives id "f9" and path
    // "f9/cat.png".
    out.push_back({id, names[0], id + "/" + names[0], "", "", "", "", Json(), Time{}});
  }
  return out;
}

Result<std::vector<IndexEntry>> parseAssetIndex(const std::string& raw) {
  auto j = ParseJSON(raw);
  if (!j) return Fail(Code::Invalid, "素材索引损坏: " + j.error().message);
  if (!j->is_array()) return Fail(Code::Invalid, "素材索引损坏: not a JSON array");
  std::vector<IndexEntry> out;
  for (const auto& e : *j) {
    // One malformed entry refuses the whole index. If it were skipped instead, the importer would
    // miss its id and delete the matching file row as no longer listed.
    if (!e.is_object()) return Fail(Code::Invalid, "素材索引损坏: entry is not an object");
    IndexEntry x;
    x.id = jsonText(e, "id");
    x.name = jsonText(e, "name");
    x.path = jsonText(e, "path");
    x.mime = jsonText(e, "mime");
    x.title = jsonText(e, "title");
    x.source = jsonText(e, "source");
    x.sha256 = jsonText(e, "sha256");
    if (auto it = e.find("tags"); it != e.end() && !it->is_null()) x.tags = *it;
    if (auto t = ParseRFC3339(jsonText(e, "created_at"))) x.createdAt = *t;
    out.push_back(std::move(x));
  }
  return out;
}

// Keeps the nanoseconds of the modification time, and falls back to the current time when the file
// cannot be examined.
Time fileModTime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Now();
  return Time(std::chrono::seconds(st.st_mtim.tv_sec) +
              std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

}  // namespace

// Turns a title into a folder name: separators and colons become dashes, other reserved marks are
// dropped. "a/b: c?" becomes "a-b- c". Going byte by byte works for UTF-8, because the bytes of a
// multibyte character never equal these ASCII marks.
std::string projectFolderName(std::string_view title) {
  std::string s;
  for (char c : title) {
    if (c == '/' || c == '\\' || c == ':') {
      s += '-';
    } else if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
      continue;
    } else {
      s += c;
    }
  }
  std::string t(TrimSpace(s));
  // Strips dots and blanks from both ends. A title of ".." would otherwise name the parent folder;
  // here it ends up empty and gets the fallback name.
  size_t a = 0, b = t.size();
  while (a < b && (t[a] == '.' || t[a] == ' ')) ++a;
  while (b > a && (t[b - 1] == '.' || t[b - 1] == ' ')) --b;
  t = t.substr(a, b - a);
  if (t.empty()) return "未命名项目";
  return Truncate(t, kMaxFolderName);
}

std::string uniqueDir(const std::string& parent, const std::string& name) {
  fs::path base = fs::path(parent) / name;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a
  // taken name.
  if (!fs::exists(fs::symlink_status(base, ec))) return base.string();
  // Numbering starts at 2: with "Demo" taken the result is "Demo (2)", then "Demo (3)". The folder
  // is not created here.
  for (int n = 2;; ++n) {
    fs::path cand = fs::path(parent) / (name + " (" + std::to_string(n) + ")");
    if (!fs::exists(fs::symlink_status(cand, ec))) return cand.string();
  }
}

// Returns the trimmed title, and the limit applies to that text, so surrounding blanks neither
// count nor get stored.
Result<std::string> validProjectTitle(std::string_view title) {
  std::string t(TrimSpace(title));
  if (t.empty()) return Fail(Code::Invalid, "请填写项目名称");
  if (CodePointCount(t) > kMaxTitle) {
    return Fail(Code::Invalid, "项目名称不能超过 " + std::to_string(kMaxTitle) + " 个字");
  }
  return t;
}

// Both writeProjectFile and syncAssetIndex take this lock themselves. As std::mutex is not
// recursive, code that already holds it must not call either of them for the same project.
std::shared_ptr<std::mutex> ContentAPI::projectLock(const std::string& projectID) {
  return projectLocks_.get(projectID);
}

// Gives the folder that holds the canvas folders, not the canvas's own. It has no request context,
// so it looks up without regard to owner. An empty string means the canvas is in no project or a
// lookup failed.
std::string ContentAPI::canvasParentDir(const std::string& canvasID) {
  Ctx bg;
  auto c = repo_.GetCanvasAnyOwner(bg, canvasID);
  if (!c || c->projectID.empty()) return "";
  auto p = repo_.GetProjectAnyOwner(bg, c->projectID);
  if (!p) return "";
  return (fs::path(p->path) / "canvases").string();
}

// Builds the storage key for a file. With project p1, "f9" and "a.png" give "project:p1/f9/a.png";
// outside a project the key is "f9/a.png". Leading slashes are dropped in the project form, so an
// empty first part does not leave a double slash.
std::string ContentAPI::fileKey(const Ctx& ctx, std::string_view first,
                                std::string_view second) const {
  std::string key = std::string(first) + "/" + std::string(second);
  const std::string& project = ctx.project();
  if (project.empty()) return key;
  size_t i = 0;
  while (i < key.size() && key[i] == '/') ++i;
  return "project:" + project + "/" + key.substr(i);
}

// A blank id leaves the context as it is. Otherwise the project must be found with the caller's
// context before it is attached, so an unknown id never ends up in a context. NotFound becomes
// Invalid here, while ownedProject answers 404 with the same message.
Result<Ctx> ContentAPI::projectContext(const Ctx& ctx, std::string_view projectID) {
  std::string id(TrimSpace(projectID));
  if (id.empty()) return ctx;
  auto p = repo_.GetProject(ctx, id);
  if (p) return withProject(ctx, id);
  if (p.error().is(Code::NotFound)) return Fail(Code::Invalid, std::string(kMsgProjectMissing));
  return Fail(p.error());
}

// On nullopt the answer has already been written, so the caller must return without writing
// another.
std::optional<content::Project> ContentAPI::ownedProject(Response& w, Request& r,
                                                         std::string_view projectID) {
  auto p = repo_.GetProject(r.ctx, projectID);
  if (p) return std::move(*p);
  if (p.error().is(Code::NotFound)) {
    writeError(w, 404, kMsgProjectMissing);
  } else {
    fail(w, p.error());
  }
  return std::nullopt;
}

Result<void> ContentAPI::writeProjectFile(const Ctx& ctx, const content::Project& p) {
  // syncProjectFile loads projects without regard to owner, so the canvases are listed under the
  // project's own owner, not the one in the incoming context.
  Ctx owned = ctx.withOwner(p.ownerID);
  auto canvases = repo_.ListProjectCanvases(owned, p.id);
  if (!canvases) return Fail(canvases.error());
  Json j = Json::object();
  j["format"] = 1;
  j["app"] = "QuillfenCanvas";
  j["id"] = p.id;
  j["type"] = p.type;
  j["title"] = p.title;
  // Written only when on; readProjectFile takes a missing flag as false, so both states survive a
  // round trip.
  if (p.cloudSync) j["cloud_sync"] = true;
  j["created_at"] = FormatRFC3339(p.createdAt);
  j["updated_at"] = FormatRFC3339(Now());
  if (canvases->empty()) {
    // readProjectFile accepts only an array here, so null reads back as a project without
    // canvases.
    j["canvases"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& c : *canvases) {
      Json e = Json::object();
      e["id"] = c.id;
      e["title"] = c.title;
      e["order"] = c.sortOrder;
      list.push_back(std::move(e));
    }
    j["canvases"] = std::move(list);
  }
  // The shared pointer is declared before the guard, so the guard unlocks the mutex before this
  // hold on it is given up.
  auto lock = projectLock(p.id);
  std::lock_guard guard(*lock);
  return writeJSONFileAtomic(fs::path(p.path) / "project.qcanvas", j);
}

// Rewrites the project file from the stored rows after a change. The caller gets no error: a
// failed write is only logged, and an unknown or empty project id does nothing.
void ContentAPI::syncProjectFile(const Ctx& ctx, std::string_view projectID) {
  if (projectID.empty()) return;
  auto p = repo_.GetProjectAnyOwner(ctx, projectID);
  if (!p) return;
  if (auto w = writeProjectFile(ctx, *p); !w) {
    log::Warn("写回项目文件失败",
              {{"project", std::string(projectID)}, {"err", w.error().message}});
  }
}

// Rebuilds assets/index.json as a whole from the stored file rows, so edits made to the file by
// hand last only if they were imported first. Failures are logged, not returned.
void ContentAPI::syncAssetIndex(const Ctx& ctx, std::string_view projectID) {
  if (projectID.empty()) return;
  auto p = repo_.GetProjectAnyOwner(ctx, projectID);
  if (!p) return;
  auto files = repo_.ListProjectFiles(ctx, projectID);
  if (!files) {
    log::Warn("读取项目素材失败",
              {{"project", std::string(projectID)}, {"err", files.error().message}});
    return;
  }
  Json index = Json::array();
  for (const auto& f : *files) {
    // Files whose key does not split as a project key are left out. The rest is written as the
    // path, which the importer joins to the assets folder again.
    auto key = storage::SplitProjectKey(f.path);
    if (!key) continue;
    Json e = Json::object();
    e["id"] = f.id;
    e["name"] = f.name;
    e["path"] = key->rest;
    e["size"] = f.size;
    if (!f.mime.empty()) e["mime"] = f.mime;
    if (!f.title.empty()) e["title"] = f.title;
    if (!f.tags.empty()) {
      // Tags are stored as JSON text and written as real JSON. Text that does not parse drops the
      // tags but keeps the entry.
      if (auto tags = ParseJSON(f.tags)) e["tags"] = *tags;
    }
    if (!f.source.empty()) e["source"] = f.source;
    if (!f.sha256.empty()) e["sha256"] = f.sha256;
    e["created_at"] = FormatRFC3339(f.createdAt);
    e["updated_at"] = FormatRFC3339(f.updatedAt);
    index.push_back(std::move(e));
  }
  {
    // The inner block releases the lock before the cloud sync below is started.
    auto lock = projectLock(p->id);
    std::lock_guard guard(*lock);
    if (auto w = writeJSONFileAtomic(fs::path(p->path) / "assets" / "index.json", index); !w) {
      log::Warn("写回素材索引失败",
                {{"project", std::string(projectID)}, {"err", w.error().message}});
    }
  }
  // Reached even when writing the index failed, since that failure was only logged.
  if (p->cloudSync) startProjectCloudSync(ctx, p->id);
}

// Stores the row, then makes the canvas folder. The project file is not touched, so callers write
// it afterwards; newProject does so once for all its canvases.
Result<content::Canvas> ContentAPI::addProjectCanvas(const Ctx& ctx, const content::Project& p,
                                                     const std::string& title, int64_t order) {
  content::Canvas c;
  c.id = newID();
  c.projectID = p.id;
  c.sortOrder = order;
  c.title = title;
  if (auto r = repo_.CreateCanvas(ctx, c); !r) return Fail(r.error());
  std::error_code ec;
  fs::create_directories(fs::path(p.path) / "canvases" / c.id, ec);
  if (ec)
    return Fail("mkdir " + (fs::path(p.path) / "canvases" / c.id).string() + ": " + ec.message());
  return c;
}

// The order of steps matters: folders first, then the project row, then the canvases, and only
// then the project file, because writeProjectFile lists the canvases from the store.
Result<content::Project> ContentAPI::newProject(const Ctx& ctx, const std::string& type,
                                                const std::string& title, const std::string& parent,
                                                int count) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Fail(Code::Invalid, "无法创建存放位置: mkdir " + parent + ": " + ec.message());
  std::string folder = uniqueDir(parent, projectFolderName(title));
  for (const char* sub : {"assets", "canvases"}) {
    fs::create_directories(fs::path(folder) / sub, ec);
    if (ec)
      return Fail(Code::Invalid, "无法创建项目文件夹: mkdir " + (fs::path(folder) / sub).string() +
                                     ": " + ec.message());
  }
  content::Project p;
  p.id = newID();
  p.type = type;
  p.title = title;
  p.path = folder;
  p.lastOpenedAt = p.createdAt = p.updatedAt = Now();
  if (auto s = repo_.SaveProject(ctx, p); !s) {
    // The folder can go as a whole because uniqueDir picked a name that was not in use, so its
    // contents come from this call.
    fs::remove_all(folder, ec);
    return Fail(s.error());
  }
  for (int j = 0; j < count; ++j) {
    // For a drama with count 3 this gives orders 0, 1, 2 with titles numbered 1 to 3. A single
    // project's canvas takes the project title.
    auto c = addProjectCanvas(ctx, p, type == "single" ? title : episodeTitle(j + 1), j);
    if (!c) return Fail(c.error());
  }
  if (auto w = writeProjectFile(ctx, p); !w) return Fail(w.error());
  syncAssetIndex(ctx, p.id);
  return p;
}

// Only the project itself is required. A lookup that fails here leaves an empty list, a zero count
// or an absent member, so one bad lookup does not spoil the whole answer.
Json ContentAPI::projectView(const Ctx& ctx, const content::Project& p) {
  Json j = content::ToJSON(p);
  std::error_code ec;
  // A path that cannot be checked counts as missing too. The call to exists comes first because it
  // sets ec.
  j["missing"] = !fs::exists(fs::path(p.path) / "project.qcanvas", ec) || ec;
  Json canvases = Json::array();
  if (auto list = repo_.ListProjectCanvases(ctx, p.id)) {
    for (const auto& c : *list) {
      Json e = Json::object();
      e["id"] = c.id;
      e["title"] = c.title;
      e["order"] = c.sortOrder;
      e["updated_at"] = FormatRFC3339(c.updatedAt);
      canvases.push_back(std::move(e));
    }
  }
  j["canvases"] = std::move(canvases);
  auto count = repo_.CountProjectFiles(ctx, p.id);
  j["asset_count"] = count ? *count : 0;
  auto synced = repo_.CountProjectCloudFiles(ctx, p.id);
  j["cloud_synced"] = synced ? *synced : 0;
  if (auto err = projectCloudError(p.id); !err.empty()) j["cloud_error"] = err;
  if (auto img = repo_.LatestProjectImage(ctx, p.id)) j["thumb"] = "file:" + img->id;
  return j;
}

void ContentAPI::listProjects(Response& w, Request& r) {
  auto list = repo_.ListProjects(r.ctx);
  if (!list) {
    fail(w, list.error());
    return;
  }
  Json out = Json::array();
  // Each project costs four store lookups and a check on disk, so the work grows with the length
  // of the list.
  for (const auto& p : *list) out.push_back(projectView(r.ctx, p));
  writeJSON(w, 200, out);
}

void ContentAPI::createProject(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string type = jsonString(body, "type");
  if (type != "single" && type != "drama") {
    writeError(w, 400, "项目类型只能是 single 或 drama");
    return;
  }
  auto title = validProjectTitle(jsonString(body, "title"));
  if (!title) {
    writeError(w, 400, title.error().message);
    return;
  }
  std::string parent(TrimSpace(jsonString(body, "parent_dir")));
  // The default goes through the same absolute path check as a folder that was sent.
  if (parent.empty()) parent = cfg_->projectsDir;
  if (!fs::path(parent).is_absolute()) {
    writeError(w, 400, "存放位置需要是绝对路径");
    return;
  }
  int64_t episodes = 0;
  if (auto it = body.find("episodes"); body.is_object() && it != body.end() && it->is_number()) {
    // A fraction is cut off, so 3.7 asks for 3 episodes.
    episodes = it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
  }
  // A single project gets one canvas whatever was sent. A drama asking for 80 gets 50, and one
  // asking for 0 or less gets 1. The limit is applied in 64 bits before the cast, so a huge number
  // cannot wrap around.
  int count = 1;
  if (type == "drama" && episodes > 0)
    count = static_cast<int>(std::min<int64_t>(episodes, kMaxEpisodes));
  auto p = newProject(r.ctx, type, *title, parent, count);
  if (!p) {
    writeError(w, 400, p.error().message);
    return;
  }
  writeJSON(w, 201, projectView(r.ctx, *p));
}

void ContentAPI::projectDefaults(Response& w, Request& r) {
  Json j = Json::object();
  j["parent_dir"] = cfg_->projectsDir;
  writeJSON(w, 200, j);
}

void ContentAPI::openProject(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string raw(TrimSpace(jsonString(body, "path")));
  fs::path folder = fs::path(raw).lexically_normal();
  // A trailing slash leaves an empty last component: "/a/demo/" becomes "/a/demo". The root has no
  // relative part and stays as it is.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  // Choosing the project file itself works as well: "/a/demo/Project.QCanvas" opens "/a/demo", in
  // any mix of ASCII case.
  if (ToLowerASCII(folder.filename().string()) == "project.qcanvas") folder = folder.parent_path();
  if (raw.empty() || !folder.is_absolute()) {
    writeError(w, 400, "请选择项目文件夹");
    return;
  }
  auto p = importProjectFolder(r.ctx, folder.string());
  if (!p) {
    writeError(w, p.error().is(Code::Conflict) ? 409 : 400, p.error().message);
    return;
  }
  writeJSON(w, 200, projectView(r.ctx, *p));
}

// Registers a folder under the id in its project file, or refreshes the row that already has that
// id. The file wins over the store for title, type, cloud sync and canvases. Since the id decides,
// a folder that was moved is found again and just gets its new path.
Result<content::Project> ContentAPI::importProjectFolder(const Ctx& ctx,
                                                         const std::string& folder) {
  auto pf = readProjectFile(folder);
  if (!pf) {
    if (pf.error().is(Code::NotExist)) {
      return Fail(Code::Invalid, "这个文件夹不是 QuillfenCanvas 项目(缺少 project.qcanvas)");
    }
    return Fail(pf.error());
  }
  const std::string& owner = ctx.owner();
  Time now = Now();
  content::Project p;
  auto existing = repo_.GetProjectAnyOwner(ctx, pf->id);
  // Only NotFound may count as a new project. Treating another error that way would skip the owner
  // check below.
  if (!existing && !existing.error().is(Code::NotFound)) return Fail(existing.error());
  if (!existing) {
    p.id = pf->id;
    p.type = pf->type;
    p.title = pf->title;
    p.cloudSync = pf->cloudSync;
    p.path = folder;
    p.lastOpenedAt = now;
    p.createdAt = IsZero(pf->createdAt) ? now : pf->createdAt;
  } else {
    if (existing->ownerID != owner) return Fail(Code::Conflict, std::string(kMsgOwnedElsewhere));
    p = *existing;
    p.path = folder;
    p.title = pf->title;
    p.type = pf->type;
    p.cloudSync = pf->cloudSync;
    p.lastOpenedAt = now;
  }
  p.updatedAt = now;
  if (auto s = repo_.SaveProject(ctx, p); !s) return Fail(s.error());

  // Collects the canvases taken over from the file; the clean-up after the loop deletes the
  // project's other rows by it.
  std::set<std::string> kept;
  for (size_t i = 0; i < pf->canvases.size(); ++i) {
    const auto& e = pf->canvases[i];
    // Checked before the id is used as a folder name further down.
    if (!IsPlainID(e.id)) continue;
    // A canvas that belongs to another account is left alone; one without an owner may be taken
    // over.
    if (auto c = repo_.GetCanvasAnyOwner(ctx, e.id);
        c && !c->ownerID.empty() && c->ownerID != owner)
      continue;
    content::Canvas c;
    c.id = e.id;
    c.projectID = p.id;
    // Entries without an order take their position, so three of them get 0, 1, 2, while an entry
    // with order 5 keeps 5. A written 0 after the first place is treated as missing.
    c.sortOrder = (e.order == 0 && i > 0) ? static_cast<int64_t>(i) : e.order;
    c.title = e.title;
    c.createdAt = c.updatedAt = now;
    if (auto u = repo_.UpsertCanvas(ctx, c); !u) return Fail(u.error());
    std::error_code ec;
    fs::create_directories(fs::path(folder) / "canvases" / e.id, ec);
    kept.insert(e.id);
  }
  // Has to run after the loop, when kept is complete. A failed upsert returns before this point,
  // so a half-read list does not cause deletions.
  if (auto list = repo_.ListProjectCanvases(ctx, p.id)) {
    for (const auto& c : *list) {
      if (!kept.count(c.id)) (void)repo_.DeleteCanvas(ctx, c.id);
    }
  }
  // A single project must have a canvas, so one is added, and the project file is rewritten to
  // carry its new id. A drama may stay empty.
  if (p.type == "single" && kept.empty()) {
    auto c = addProjectCanvas(ctx, p, p.title, 0);
    if (!c) return Fail(c.error());
    (void)writeProjectFile(ctx, p);
  }
  // Trouble with the assets is only logged; the project still opens with its canvases.
  if (auto a = importProjectAssetsIndex(ctx, p); !a) {
    log::Warn("同步项目素材失败", {{"project", p.id}, {"err", a.error().message}});
  }
  return p;
}

// Brings the stored file rows in line with the assets folder: upserts what is listed and present
// on disk, deletes the project's other rows, then writes the index anew.
Result<void> ContentAPI::importProjectAssetsIndex(const Ctx& ctx, const content::Project& p) {
  fs::path assets = fs::path(p.path) / "assets";
  std::vector<IndexEntry> entries;
  if (auto raw = ReadWholeFile(assets / "index.json")) {
    auto parsed = parseAssetIndex(*raw);
    // A damaged index stops here, before any row changes. Only an index that cannot be read leads
    // to the folder scan.
    if (!parsed) return Fail(parsed.error());
    entries = std::move(*parsed);
  } else {
    entries = scanAssetsDir(assets);
  }
  Time now = Now();
  std::set<std::string> kept;
  for (const auto& e : entries) {
    if (e.id.empty() || e.path.empty()) continue;
    auto onDisk = JoinInside(assets, e.path);
    if (!onDisk) continue;
    std::error_code ec;
    // The file must be a regular file that resolves inside the assets folder, links included.
    auto real = fs::canonical(*onDisk, ec);
    // The root is resolved as well, since the assets folder may itself be reached through a link.
    // With /data linked to /mnt/d, the file resolves below /mnt/d and would not match an
    // unresolved root.
    auto realRoot = fs::canonical(assets, ec);
    if (ec || !IsWithin(realRoot, real) || !fs::is_regular_file(real, ec)) continue;
    // An id already used by a file outside this project is skipped, so that file's row is not
    // pulled in here.
    if (auto f = repo_.GetFileAnyOwner(ctx, e.id); f && f->projectID != p.id) continue;
    // Leading slashes are removed so the key built below has a single one after the project id:
    // "/f9/a.png" gives "project:p1/f9/a.png".
    std::string rel = e.path;
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    content::File f;
    f.id = e.id;
    f.projectID = p.id;
    f.name = !e.name.empty() ? e.name : fs::path(rel).filename().string();
    // The size is measured on disk; parseAssetIndex does not read the one in the index.
    f.size = static_cast<int64_t>(fs::file_size(real, ec));
    // Without a stated type, the extension of f.name decides, so the name has to be set before
    // this.
    f.mime = !e.mime.empty()
                 ? e.mime
                 : mime::TypeByExtension(ToLowerASCII(fs::path(f.name).extension().string()));
    f.path = "project:" + p.id + "/" + rel;
    f.title = e.title;
    if (!e.tags.is_null()) f.tags = DumpJSON(e.tags);
    f.source = e.source;
    f.sha256 = e.sha256;
    f.chunkStatus = "unsupported";
    f.vectorStatus = "empty";
    f.createdAt = IsZero(e.createdAt) ? fileModTime(real) : e.createdAt;
    f.updatedAt = now;
    if (auto u = repo_.UpsertFile(ctx, f); !u) return Fail(u.error());
    kept.insert(e.id);
  }
  if (auto list = repo_.ListProjectFiles(ctx, p.id)) {
    for (const auto& f : *list) {
      // Runs under the owner of the file row, which the context need not match.
      if (!kept.count(f.id)) (void)repo_.DeleteFile(ctx.withOwner(f.ownerID), f.id);
    }
  }
  // Comes after the clean-up so the index matches the remaining rows. A scanned folder thereby
  // gets an index for its next opening, and cloud sync starts if the project has it on.
  syncAssetIndex(ctx, p.id);
  return {};
}

}  // namespace loomhall::api
