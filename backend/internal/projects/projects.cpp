/*
 * Keeps a canvas project in two forms that have to agree: rows reached through `repo_`, and a
 * folder holding project.qcanvas, assets/index.json and one folder per canvas. Edits go to the
 * rows first, and WriteProjectFile and SyncAssetIndex then rebuild the JSON files from them.
 * Opening a folder runs the other way: ImportProjectFolder reads the JSON, upserts rows and
 * deletes those the folder no longer lists. Writes of the two JSON files take the lock of their
 * project. SweepTemporaries, RestoreProjectFiles and MigrateLegacyCanvases work over all projects
 * or old canvases and finish or clear what an interrupted run left behind.
 */
#include "projects/projects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "mime/mime.h"
#include "platform/trash.h"
#include "storage/storage.h"

namespace loomhall::projects {
namespace {

namespace fs = std::filesystem;

// Counted in code points, and a longer project title is refused; a canvas title over
// kMaxCanvasTitle is cut instead.
constexpr size_t kMaxTitle = 100;
constexpr std::string_view kProjectFileName = "project.qcanvas";
// Applies before UniqueDir adds its number, so a folder called "name (2)" may be a little longer.
constexpr size_t kMaxFolderName = 80;
// A request for more is capped, not refused.
constexpr int kMaxEpisodes = 50;
constexpr size_t kMaxCanvasTitle = 100;
constexpr std::string_view kMsgCanvasMissing = "画布不存在";
constexpr std::string_view kUntitledCanvas = "未命名画布";
constexpr std::string_view kNotProjectFolder = "目标不是项目文件夹,已跳过删除";
constexpr std::string_view kMsgOwnedElsewhere = "这个项目已被另一个账号打开,无法重复登记";
constexpr std::string_view kMsgTitleControlChars = "项目名称不能包含控制字符";
constexpr std::string_view kMsgCanvasTitleControlChars = "画布名称不能包含控制字符";
constexpr std::string_view kMsgParentControlChars = "存放位置不能包含控制字符";

// A name read from a project folder: what the control-character rule refuses of a client is
// left out here, so the folder still opens.
std::string cleanFolderName(const std::string& project, std::string_view what,
                            const std::string& name) {
  if (IsNameText(name)) return name;
  log::Warn("项目文件夹中的名称含控制字符,已去除", {{"project", project}, {"field", what}});
  return WithoutControlChars(name);
}

// `n` counts from 1, while the sort order of the same canvas counts from 0.
std::string episodeTitle(size_t n) {
  return "第 " + std::to_string(n) + " 集";
}

// Encodes with two blanks of indentation and replaces the file atomically.
Result<void> writeJSONFileAtomic(const fs::path& path, const Json& value) {
  // Missing parents are made as well, so a write for a project whose folder is gone would bring
  // the folder back. A caller that must not do that tests for the folder first, as
  // RestoreProjectFiles does.
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Fail("mkdir " + path.parent_path().string() + ": " + ec.message());
  return WriteFileAtomic(path, DumpJSONIndented(value, 2), 0644);
}

// What project.qcanvas says, before any of it is matched with rows. An absent or unreadable
// created_at leaves `createdAt` zero, which ImportProjectFolder replaces with the current time for
// a new project.
struct ProjectFile {
  std::string id, type, title;
  bool cloudSync = false;
  Time createdAt;
  struct Entry {
    std::string id, title;
    // Zero stands both for "first" and for "not given"; ImportProjectFolder tells them apart by
    // the entry's position.
    int64_t order = 0;
  };
  std::vector<Entry> canvases;
};

// Strict about what identifies a project (valid JSON, an id, a known type) and lenient about the
// rest: a missing title, date or canvas list does not stop the folder from opening.
Result<ProjectFile> readProjectFile(const fs::path& folder) {
  auto raw = ReadWholeFile(folder / kProjectFileName);
  // Passed on with its code, because ImportProjectFolder gives NotExist a message of its own.
  if (!raw) return Fail(raw.error());
  auto j = ParseJSON(*raw);
  if (!j) return Fail(Code::Invalid, "项目文件损坏: " + j.error().message);
  ProjectFile pf;
  // Any other top-level value leaves `pf` empty and is refused by the id check at the end.
  if (j->is_object()) {
    pf.id = JSONText(*j, "id");
    pf.type = JSONText(*j, "type");
    pf.title = JSONText(*j, "title");
    if (auto it = j->find("cloud_sync"); it != j->end() && it->is_boolean())
      pf.cloudSync = it->get<bool>();
    if (auto t = ParseRFC3339(JSONText(*j, "created_at"))) pf.createdAt = *t;
    if (auto it = j->find("canvases"); it != j->end() && it->is_array()) {
      for (const auto& c : *it) {
        // A malformed entry is dropped and the others still load.
        if (!c.is_object()) continue;
        ProjectFile::Entry e{JSONText(c, "id"), JSONText(c, "title"), 0};
        if (auto o = c.find("order"); o != c.end() && o->is_number()) e.order = o->get<int64_t>();
        pf.canvases.push_back(std::move(e));
      }
    }
  }
  // The id names the project's record as it stands, so one the name rule refuses is no id.
  if (pf.id.empty() || !IsNameText(pf.id) || (pf.type != "single" && pf.type != "drama")) {
    return Fail(Code::Invalid, "不是有效的 QuillfenCanvas 项目文件");
  }
  return pf;
}

// One asset, read from index.json or made up by scanAssetsDir. `path` is relative to the assets
// folder. Empty and zero fields mean "not known", and ImportProjectAssetsIndex fills in name, mime
// and creation time from the file itself.
struct IndexEntry {
  std::string id, name, path, mime, title, source, sha256;
  Json tags;  // null when absent
  Time createdAt;
};

// The entries of assets/<id>/<first visible file>, by name.
std::vector<IndexEntry> scanAssetsDir(const fs::path& assets) {
  // Stands in for index.json when that cannot be read. A missing or unreadable assets folder gives
  // an empty list, not an error.
  std::vector<IndexEntry> out;
  std::error_code ec;
  std::vector<fs::path> dirs;
  for (fs::directory_iterator it(assets, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) dirs.push_back(it->path());
  }
  // Directory iteration has no fixed order; sorting here and below makes the same folder give the
  // same entries on each run.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& d : dirs) {
    std::vector<std::string> names;
    std::error_code ec2;
    for (fs::directory_iterator it(d, ec2), end; !ec2 && it != end; it.increment(ec2)) {
      // The asset is a file directly in its folder; deeper folders are not searched.
      if (it->is_directory(ec2)) continue;
      std::string n = it->path().filename().string();
      if (!n.starts_with(".")) names.push_back(n);
    }
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());
    std::string id = d.filename().string();
    // With assets/ab/ holding b.png, a.png and .tmp, the entry has id "ab", name "a.png" and path
    // "ab/a.png"; b.png is passed over.
    out.push_back({id, names[0], id + "/" + names[0], "", "", "", "", Json(), Time{}});
  }
  return out;
}

// One malformed entry fails the whole index, unlike the canvas list in readProjectFile. The
// importer deletes rows the index does not name, so a damaged index must not pass for a shorter
// one.
Result<std::vector<IndexEntry>> parseAssetIndex(const std::string& raw) {
  auto j = ParseJSON(raw);
  if (!j) return Fail(Code::Invalid, "素材索引损坏: " + j.error().message);
  if (!j->is_array()) return Fail(Code::Invalid, "素材索引损坏: not a JSON array");
  std::vector<IndexEntry> out;
  for (const auto& e : *j) {
    if (!e.is_object()) return Fail(Code::Invalid, "素材索引损坏: entry is not an object");
    IndexEntry x;
    x.id = JSONText(e, "id");
    x.name = JSONText(e, "name");
    x.path = JSONText(e, "path");
    x.mime = JSONText(e, "mime");
    x.title = JSONText(e, "title");
    x.source = JSONText(e, "source");
    x.sha256 = JSONText(e, "sha256");
    if (auto it = e.find("tags"); it != e.end() && !it->is_null()) x.tags = *it;
    if (auto t = ParseRFC3339(JSONText(e, "created_at"))) x.createdAt = *t;
    out.push_back(std::move(x));
  }
  return out;
}

// Gives the creation time for an asset whose index entry has none. It follows links, and falls
// back to the current time when the file cannot be read.
Time fileModTime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Now();
  return Time(std::chrono::seconds(st.st_mtim.tv_sec) +
              std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// One past the highest order in use, not the number of canvases. After the middle one of 0, 1, 2
// is deleted, the count would give 2 again, while this gives 3. An empty list gives 0.
int64_t nextOrder(const std::vector<content::Canvas>& canvases) {
  int64_t order = 0;
  for (const auto& c : canvases) order = std::max(order, c.sortOrder + 1);
  return order;
}

// Stops at the first error and leaves the part already copied; MoveDir, the caller, removes it.
Result<void> copyTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Fail("mkdir " + target.string() + ": " + ec.message());
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // Catches a failure to open the folder and one halfway through the listing. MoveDir deletes the
  // source after a copy that reports success, so a partial listing must count as an error.
  if (ec) return Fail("open " + source.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end());
  for (const auto& from : entries) {
    fs::path to = target / from.filename();
    // Looks at the entry itself, not at what it points to. A link to a folder is copied as a link,
    // so the recursion cannot leave the tree or run in a circle.
    auto st = fs::symlink_status(from, ec);
    if (ec) return Fail("stat " + from.string() + ": " + ec.message());
    if (fs::is_symlink(st)) {
      fs::copy_symlink(from, to, ec);
    } else if (fs::is_directory(st)) {
      // The nested call reports its own path in the error, hence the `continue` past the shared
      // check below.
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

// A file id as NewID makes it: 36 characters, hexadecimal digits in 8-4-4-4-12 groups.
bool looksLikeFileID(std::string_view name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: isxdigit is undefined for negative values, which a plain char holding a
    // byte of a non-ASCII name can have.
    if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The empty `assets/<file id>` folders that writes cut short by an earlier process left (their
// temporaries already swept); any other folder, and every file, stays.
void removeEmptyAssetFolders(const fs::path& assets) {
  std::error_code ec;
  // Collected first and removed after the walk, so the folder being iterated does not change
  // underneath the iterator.
  std::vector<fs::path> empty;
  for (fs::directory_iterator it(assets, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // is_directory follows links, so a link to a folder needs the second test to be left out.
    if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
    if (!looksLikeFileID(it->path().filename().string())) continue;
    if (fs::is_empty(it->path(), e2) && !e2) empty.push_back(it->path());
  }
  // rmdir takes a folder only while it is still empty.
  for (const auto& d : empty) ::rmdir(d.c_str());
}

}  // namespace

// The entry a client sees: the same three fields as in project.qcanvas, and the time of the last
// change, which the file does not carry.
Json ProjectCanvasView(const content::Canvas& c) {
  Json e = Json::object();
  e["id"] = c.id;
  e["title"] = c.title;
  e["order"] = c.sortOrder;
  e["updated_at"] = FormatRFC3339(c.updatedAt);
  return e;
}

// Turns a title into one folder name that cannot lead out of its parent: separators become '-',
// and other characters Windows refuses are dropped. "a/b: c?" gives "a-b- c". The title stored in
// the row is not changed by this.
std::string ProjectFolderName(std::string_view title) {
  std::string s;
  // A title from an older row or a project file may hold what a folder name cannot.
  for (char c : WithoutControlChars(title)) {
    // Comparing single bytes is fine for UTF-8 text, since these ASCII values do not occur inside
    // a multi-byte character.
    if (c == '/' || c == '\\' || c == ':') {
      s += '-';
    } else if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
      continue;
    } else {
      s += c;
    }
  }
  // Dots and blanks at both ends go together, in any mixture: " .draft. " becomes "draft", and
  // ".." or ". ." becomes empty and takes the fallback name below. A result of "." or ".." would
  // name an existing folder instead of a new one.
  std::string t(TrimSpace(s));
  size_t a = 0, b = t.size();
  while (a < b && (t[a] == '.' || t[a] == ' ')) ++a;
  while (b > a && (t[b - 1] == '.' || t[b - 1] == ' ')) --b;
  t = t.substr(a, b - a);
  if (t.empty()) return "未命名项目";
  return Truncate(t, kMaxFolderName);
}

// Makes the folder and returns its path, so the caller owns it and has to remove it if the rest of
// its work fails. With "Demo" and "Demo (2)" taken, the result is "Demo (3)"; Conflict is returned
// after `candidates` names.
Result<std::string> UniqueDir(const std::string& parent, const std::string& name, int candidates) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Fail("mkdir " + parent + ": " + ec.message());
  // A NUL would cut every candidate back to the same path.
  if (name.find('\0') != std::string::npos)
    return Fail(Code::Invalid, "非法文件夹名: " + Quote(name));
  // The mkdir itself is the claim: a name seen free may be taken before it is made.
  for (int n = 1; n <= candidates; ++n) {
    fs::path cand = fs::path(parent) / (n == 1 ? name : name + " (" + std::to_string(n) + ")");
    if (fs::create_directory(cand, ec)) return cand.string();
    // No error means a folder was there already. With an error, the name may be held by something
    // else, such as a file or a dangling link, and that counts as taken too. Any other failure
    // ends the loop, since a new number would not cure it.
    if (!ec || fs::exists(fs::symlink_status(cand, ec))) continue;
    return Fail("mkdir " + cand.string() + ": " + ec.message());
  }
  return Fail(Code::Conflict, "没有空闲的文件夹名: " + (fs::path(parent) / name).string());
}

// Covers control characters alone. Trimming, the empty title and the length are handled by
// AddEpisode and RenameCanvas, each in its own way.
Result<void> CheckCanvasTitle(std::string_view title) {
  if (!IsNameText(title)) return Fail(Code::Invalid, std::string(kMsgCanvasTitleControlChars));
  return {};
}

// Returns the trimmed title, which is the form to store. Blanks around it do not count towards the
// limit: 100 characters pass, 101 are refused.
Result<std::string> ValidProjectTitle(std::string_view title) {
  std::string t(TrimSpace(title));
  if (t.empty()) return Fail(Code::Invalid, "请填写项目名称");
  if (!IsNameText(t)) return Fail(Code::Invalid, std::string(kMsgTitleControlChars));
  if (CodePointCount(t) > kMaxTitle) {
    return Fail(Code::Invalid, "项目名称不能超过 " + std::to_string(kMaxTitle) + " 个字");
  }
  return t;
}

// An empty result means the canvas has no project folder: it is unknown, belongs to no project, or
// its project cannot be read. The lookups cross owners because the canvas id is all there is to go
// by. The path is that of the shared `canvases` folder, without the canvas's own id.
std::string Projects::CanvasParentDir(const std::string& canvasID) {
  Ctx bg;
  auto c = repo_.GetCanvasAnyOwner(bg, canvasID);
  if (!c || c->projectID.empty()) return "";
  auto p = repo_.GetProjectAnyOwner(bg, c->projectID);
  if (!p) return "";
  return (fs::path(p->path) / "canvases").string();
}

// A blank id is valid and leaves the context without a project. For any other id the project must
// be readable by the context's owner; a missing one is reported as Invalid, not NotFound.
Result<Ctx> Projects::ProjectContext(const Ctx& ctx, std::string_view projectID) {
  std::string id(TrimSpace(projectID));
  if (id.empty()) return ctx;
  auto p = repo_.GetProject(ctx, id);
  if (p) return ctx.withProject(id);
  if (p.error().is(Code::NotFound)) return Fail(Code::Invalid, std::string(kMsgProjectMissing));
  return Fail(Recode(Code::Invalid, p.error()));
}

// Rebuilds the whole of project.qcanvas from `p` and the canvas rows, so rows must be saved before
// the call. What readProjectFile reads has to stay in step with the keys written here.
Result<void> Projects::WriteProjectFile(const Ctx& ctx, const content::Project& p) {
  // The canvases are listed as the project's owner, whoever `ctx` stands for; RestoreProjectFiles,
  // for one, goes through the projects of all owners with one context.
  Ctx owned = ctx.withOwner(p.ownerID);
  auto canvases = repo_.ListProjectCanvases(owned, p.id);
  if (!canvases) return Fail(canvases.error());
  Json j = Json::object();
  j["format"] = 1;
  j["app"] = "QuillfenCanvas";
  j["id"] = p.id;
  j["type"] = p.type;
  j["title"] = p.title;
  // Left out when off; readProjectFile takes a missing key as false.
  if (p.cloudSync) j["cloud_sync"] = true;
  j["created_at"] = FormatRFC3339(p.createdAt);
  j["updated_at"] = FormatRFC3339(Now());
  if (canvases->empty()) {
    // An empty list is stored as null, which readProjectFile skips because it accepts an array
    // alone.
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
  // SyncAssetIndex takes the same lock, so writes in one project folder come one after another.
  // `lock` is declared before `guard` so that it outlives it: the guard must unlock while the
  // handle is still there.
  auto lock = projectLock(p.id);
  std::lock_guard guard(*lock);
  return writeJSONFileAtomic(fs::path(p.path) / kProjectFileName, j);
}

// Called after the rows have changed, so a failed write is logged and not returned: the change
// itself stands. The project is read again by id, which puts the saved state in the file and not a
// caller's older copy. An empty or unknown id does nothing.
void Projects::SyncProjectFile(const Ctx& ctx, std::string_view projectID) {
  if (projectID.empty()) return;
  auto p = repo_.GetProjectAnyOwner(ctx, projectID);
  if (!p) return;
  if (auto w = WriteProjectFile(ctx, *p); !w) {
    log::Warn("写回项目文件失败",
              {{"project", std::string(projectID)}, {"err", w.error().message}});
  }
}

// Rewrites assets/index.json from the file rows, best effort like SyncProjectFile.
// ImportProjectAssetsIndex is its counterpart, and a key added here is lost on the next import
// unless it is read there.
void Projects::SyncAssetIndex(const Ctx& ctx, std::string_view projectID) {
  if (projectID.empty()) return;
  auto p = repo_.GetProjectAnyOwner(ctx, projectID);
  if (!p) return;
  auto files = repo_.ListProjectFiles(ctx, projectID);
  if (!files) {
    log::Warn("读取项目素材失败",
              {{"project", std::string(projectID)}, {"err", files.error().message}});
    // Returning here keeps the index that is on disk; going on would replace it with an empty one.
    return;
  }
  Json index = Json::array();
  for (const auto& f : *files) {
    // The import stores paths as "project:<id>/<rest>". A row whose path does not split that way
    // is left out of the index. The rest alone is written, since the importer reads it relative to
    // the assets folder.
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
      // The row holds tags as JSON text; text that no longer parses is left out so that the index
      // stays valid JSON.
      if (auto tags = ParseJSON(f.tags)) e["tags"] = *tags;
    }
    if (!f.source.empty()) e["source"] = f.source;
    if (!f.sha256.empty()) e["sha256"] = f.sha256;
    e["created_at"] = FormatRFC3339(f.createdAt);
    e["updated_at"] = FormatRFC3339(f.updatedAt);
    index.push_back(std::move(e));
  }
  {
    auto lock = projectLock(p->id);
    std::lock_guard guard(*lock);
    if (auto w = writeJSONFileAtomic(fs::path(p->path) / "assets" / "index.json", index); !w) {
      log::Warn("写回素材索引失败",
                {{"project", std::string(projectID)}, {"err", w.error().message}});
    }
  }
  // Runs after the block above has released the project lock, and also when the index could not be
  // written.
  if (p->cloudSync) StartProjectCloudSync(ctx, p->id);
}

// Saves the row, then makes the folder named by the new id. It does not touch project.qcanvas: the
// caller writes that afterwards, so NewProject can add many canvases and write once.
Result<content::Canvas> Projects::AddProjectCanvas(const Ctx& ctx, const content::Project& p,
                                                   const std::string& title, int64_t order) {
  content::Canvas c;
  c.id = NewID();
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

// Builds a project in an order that can be undone: folder, project row, canvases, then the JSON
// files. A drama with `count` 3 gets episodes titled 1 to 3 with orders 0 to 2.
Result<content::Project> Projects::NewProject(const Ctx& ctx, const std::string& type,
                                              const std::string& title, const std::string& parent,
                                              int count) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Fail(Code::Invalid, "无法创建存放位置: mkdir " + parent + ": " + ec.message());
  // The claimed folder did not exist before, so removing all of it on failure cannot take files
  // that were there earlier.
  auto claimed = UniqueDir(parent, ProjectFolderName(title));
  if (!claimed) return Fail(Code::Invalid, "无法创建项目文件夹: " + claimed.error().message);
  std::string folder = std::move(*claimed);
  for (const char* sub : {"assets", "canvases"}) {
    fs::create_directories(fs::path(folder) / sub, ec);
    if (ec)
      return Fail(Code::Invalid, "无法创建项目文件夹: mkdir " + (fs::path(folder) / sub).string() +
                                     ": " + ec.message());
  }
  content::Project p;
  p.id = NewID();
  p.type = type;
  p.title = title;
  p.path = folder;
  p.lastOpenedAt = p.createdAt = p.updatedAt = Now();
  // No canvas rows exist at this point, so a failure needs the folder removed and nothing
  // unregistered.
  if (auto s = repo_.SaveProject(ctx, p); !s) {
    fs::remove_all(folder, ec);
    return Fail(s.error());
  }
  // A project that failed is not there at all: its rows go, then the folder made above. Even
  // when the request has ended, which may be why it failed.
  auto undo = [&](const Error& err) {
    // The folder goes only once the rows are gone; if they cannot be removed, the project stays
    // listed and keeps its folder. The detached context lets this run after the request was
    // cancelled.
    if (auto u = UnregisterProject(ctx.detach(), p.id); u) {
      fs::remove_all(folder, ec);
    } else {
      log::Warn("撤销新建项目失败", {{"project", p.id}, {"err", u.error().message}});
    }
    return Fail(err);
  };
  for (int j = 0; j < count; ++j) {
    // The canvas of a single project carries the project's own title; Update and RenameCanvas keep
    // the two equal later.
    auto c = AddProjectCanvas(ctx, p, type == "single" ? title : episodeTitle(j + 1), j);
    if (!c) return undo(c.error());
  }
  // Written after the loop because the file lists the canvases, and a failure here still undoes
  // everything.
  if (auto w = WriteProjectFile(ctx, p); !w) return undo(w.error());
  SyncAssetIndex(ctx, p.id);
  return p;
}

// Builds what a client sees and does not fail: a lookup that goes wrong shows as an empty list, a
// count of 0 or an absent key.
Json Projects::ProjectView(const Ctx& ctx, const content::Project& p) {
  Json j = content::ToJSON(p);
  std::error_code ec;
  // An error while looking, such as a folder that may not be entered, counts as missing too.
  j["missing"] = !fs::exists(fs::path(p.path) / kProjectFileName, ec) || ec;
  Json canvases = Json::array();
  if (auto list = repo_.ListProjectCanvases(ctx, p.id)) {
    for (const auto& c : *list) canvases.push_back(ProjectCanvasView(c));
  }
  j["canvases"] = std::move(canvases);
  auto count = repo_.CountProjectFiles(ctx, p.id);
  j["asset_count"] = count ? *count : 0;
  auto synced = repo_.CountProjectCloudFiles(ctx, p.id);
  j["cloud_synced"] = synced ? *synced : 0;
  if (auto err = ProjectCloudError(p.id); !err.empty()) j["cloud_error"] = err;
  if (auto img = repo_.LatestProjectImage(ctx, p.id)) j["thumb"] = "file:" + img->id;
  return j;
}

// Registers a folder, or refreshes a project already known. The id inside project.qcanvas decides
// which, not the path, so a folder that was moved elsewhere reconnects to its row and the row
// takes the new path. What the folder says replaces title, type, sync flag and canvas list.
Result<content::Project> Projects::ImportProjectFolder(const Ctx& ctx, const std::string& folder) {
  auto pf = readProjectFile(folder);
  if (!pf) {
    if (pf.error().is(Code::NotExist)) {
      return Fail(Code::Invalid, "这个文件夹不是 QuillfenCanvas 项目(缺少 project.qcanvas)");
    }
    return Fail(pf.error());
  }
  const std::string& owner = ctx.owner();
  Time now = Now();
  pf->title = cleanFolderName(pf->id, "title", pf->title);
  content::Project p;
  auto existing = repo_.GetProjectAnyOwner(ctx, pf->id);
  // NotFound alone means a new project. Treating another failure as new would save a fresh row
  // over one that may exist.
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
    // Starts from the stored row, so what the file does not replace, such as the creation time, is
    // kept.
    p = *existing;
    p.path = folder;
    p.title = pf->title;
    p.type = pf->type;
    p.cloudSync = pf->cloudSync;
    p.lastOpenedAt = now;
  }
  p.updatedAt = now;
  if (auto s = repo_.SaveProject(ctx, p); !s) return Fail(s.error());

  std::set<std::string> kept;
  for (size_t i = 0; i < pf->canvases.size(); ++i) {
    const auto& e = pf->canvases[i];
    // The id becomes a folder name under `canvases`, so one that is not plain is skipped.
    if (!IsPlainID(e.id)) continue;
    // A canvas id held by another owner is passed over, so opening a copied folder cannot take
    // that canvas. A row with no owner may be taken.
    if (auto c = repo_.GetCanvasAnyOwner(ctx, e.id);
        c && !c->ownerID.empty() && c->ownerID != owner)
      continue;
    content::Canvas c;
    c.id = e.id;
    c.projectID = p.id;
    // Three entries without an order get 0, 1 and 2 from their positions. The first may really be
    // 0; a later entry that says 0 takes its position instead.
    c.sortOrder = (e.order == 0 && i > 0) ? static_cast<int64_t>(i) : e.order;
    c.title = cleanFolderName(pf->id, "canvas title", e.title);
    c.createdAt = c.updatedAt = now;
    if (auto u = repo_.UpsertCanvas(ctx, c); !u) return Fail(u.error());
    std::error_code ec;
    fs::create_directories(fs::path(folder) / "canvases" / e.id, ec);
    kept.insert(e.id);
  }
  // The file's list decides: rows of this project that were not kept above are deleted, entries
  // skipped in the loop included. If the rows cannot be listed, none are deleted.
  if (auto list = repo_.ListProjectCanvases(ctx, p.id)) {
    for (const auto& c : *list) {
      if (!kept.count(c.id)) (void)repo_.DeleteCanvas(ctx, c.id);
    }
  }
  // A single project needs a canvas to open. The file is written again right after, since it would
  // otherwise not list the new id, and the next import would delete this canvas and make another.
  if (p.type == "single" && kept.empty()) {
    auto c = AddProjectCanvas(ctx, p, p.title, 0);
    if (!c) return Fail(c.error());
    (void)WriteProjectFile(ctx, p);
  }
  // A broken asset index does not stop the project from opening.
  if (auto a = ImportProjectAssetsIndex(ctx, p); !a) {
    log::Warn("同步项目素材失败", {{"project", p.id}, {"err", a.error().message}});
  }
  return p;
}

// Makes the file rows match the assets folder: upserts what the index names and the disk holds,
// then deletes the other rows of the project. It returns before touching any row if the index is
// damaged.
Result<void> Projects::ImportProjectAssetsIndex(const Ctx& ctx, const content::Project& p) {
  fs::path assets = fs::path(p.path) / "assets";
  std::vector<IndexEntry> entries;
  // An index that cannot be read falls back to a scan; one that reads but does not parse is an
  // error, because a scan would lose the titles, tags and sources it holds.
  if (auto raw = ReadWholeFile(assets / "index.json")) {
    auto parsed = parseAssetIndex(*raw);
    if (!parsed) return Fail(parsed.error());
    entries = std::move(*parsed);
  } else {
    entries = scanAssetsDir(assets);
  }
  Time now = Now();
  std::set<std::string> kept;
  for (const auto& e : entries) {
    if (e.id.empty() || e.path.empty()) continue;
    // The id and path name the record and its bytes as they stand: one the rule refuses cannot
    // be mended, so it is passed over.
    if (!IsNameText(e.id) || !IsNameText(e.path)) {
      log::Warn("素材名称含控制字符,已跳过", {{"project", p.id}, {"file", Quote(e.id)}});
      continue;
    }
    auto onDisk = JoinInside(assets, e.path);
    if (!onDisk) continue;
    std::error_code ec;
    // The file must be a regular file that resolves inside the assets folder, links included.
    auto real = fs::canonical(*onDisk, ec);
    // The root is resolved as well: if the assets folder itself lies behind a link, the resolved
    // file would not seem to be inside the unresolved path.
    auto realRoot = fs::canonical(assets, ec);
    // This second canonical call resets `ec`, but a file that failed to resolve left `real` empty,
    // and an empty path is not a regular file, so it is still skipped.
    if (ec || !IsWithin(realRoot, real) || !fs::is_regular_file(real, ec)) continue;
    // An id already used by another project is left there; the upsert would otherwise pull the
    // record into this one.
    if (auto f = repo_.GetFileAnyOwner(ctx, e.id); f && f->projectID != p.id) continue;
    // An index path of "/ab/a.png" becomes "ab/a.png", so the stored key has one slash after the
    // project id.
    std::string rel = e.path;
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    content::File f;
    f.id = e.id;
    f.projectID = p.id;
    f.name = cleanFolderName(p.id, "asset name", e.name);
    if (f.name.empty()) f.name = fs::path(rel).filename().string();
    f.size = static_cast<int64_t>(fs::file_size(real, ec));
    // The index's type wins. Without one it comes from the extension in lower case, so "Photo.PNG"
    // is looked up as ".png".
    f.mime = !e.mime.empty()
                 ? e.mime
                 : mime::TypeByExtension(ToLowerASCII(fs::path(f.name).extension().string()));
    f.path = "project:" + p.id + "/" + rel;
    f.title = cleanFolderName(p.id, "asset title", e.title);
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
  // Removes rows for assets that have left the index or whose file is gone. Each is deleted as its
  // own owner, who need not be the one in `ctx`.
  if (auto list = repo_.ListProjectFiles(ctx, p.id)) {
    for (const auto& f : *list) {
      if (!kept.count(f.id)) (void)repo_.DeleteFile(ctx.withOwner(f.ownerID), f.id);
    }
  }
  // Writes the index back from the rows, which drops the skipped entries and gives a scanned
  // folder an index for next time.
  SyncAssetIndex(ctx, p.id);
  return {};
}

// Within one file system the rename is a single step. Any rename failure leads to the copy, not
// just a move across file systems; if the cause lies elsewhere, the copy reports its own error.
Result<void> MoveDir(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) return {};
  // Another file system: copy beside the target, rename the whole copy to it, and only then
  // drop the source, so the target never holds half a tree.
  auto tmp = MakeMoveTemporary(target);
  if (!tmp) return Fail(tmp.error());
  if (auto c = copyTree(source, *tmp); !c) {
    fs::remove_all(*tmp, ec);
    // The source has not been touched yet, so dropping the temporary puts things back as they
    // were.
    return c;
  }
  fs::rename(*tmp, target, ec);
  if (ec) {
    // A separate code, so that the clean-up does not overwrite the rename error reported below.
    std::error_code ignored;
    fs::remove_all(*tmp, ignored);
    return Fail("rename " + tmp->string() + ": " + ec.message());
  }
  fs::remove_all(source, ec);
  if (ec) return Fail("remove " + source.string() + ": " + ec.message());
  return {};
}

namespace {

// Guards both ways of deleting a folder: without a project.qcanvas directly inside, it is refused.
// A row with an outdated path therefore cannot take an unrelated folder with it. A folder that no
// longer exists is refused the same way.
Result<void> checkProjectFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder / kProjectFileName, ec))) {
    return Fail(Code::Invalid, std::string(kNotProjectFolder));
  }
  return {};
}

}  // namespace

Result<void> MoveToTrash(const fs::path& folder) {
  if (auto ok = checkProjectFolder(folder); !ok) return ok;
  auto moved = platform::MoveToTrash(folder);
  // The code is passed on because Delete treats Unavailable differently from other failures.
  if (!moved) return Fail(moved.error());
  return {};
}

Result<void> DeleteForGood(const fs::path& folder) {
  if (auto ok = checkProjectFolder(folder); !ok) return ok;
  std::error_code ec;
  // Links inside the folder are removed as links; what they point to stays.
  fs::remove_all(folder, ec);
  if (ec) return Fail("remove " + folder.string() + ": " + ec.message());
  return {};
}

// Removes records alone and leaves the folder where it is. Delete and the undo in NewProject
// decide what happens to the files.
Result<void> Projects::UnregisterProject(const Ctx& ctx, const std::string& projectID) {
  return repo_.DeleteProjectAndRecords(ctx, projectID);
}

// Returns the reason to show, or an empty string when nothing stands against deleting. With two
// episodes one may go; with one it may not. If the project or its canvases cannot be read, this
// does not block.
std::string Projects::CanvasDeleteBlocked(const Ctx& ctx, const content::Canvas& c) {
  if (c.projectID.empty()) return "";
  auto p = repo_.GetProjectAnyOwner(ctx, c.projectID);
  if (!p) return "";
  if (p->type == "single") return "单一项目的画布不能单独删除,如需删除请删除整个项目";
  if (auto list = repo_.ListProjectCanvases(ctx, c.projectID); list && list->size() < 2) {
    return "短剧项目至少要保留一集";
  }
  return "";
}

// Clears leftovers of interrupted writes from the project folders. An empty asset folder left by a
// crash looks like one a running write has just made, so this belongs before such writes begin.
void Projects::SweepTemporaries(const Ctx& ctx) {
  auto list = repo_.ListProjectsAnyOwner(ctx);
  if (!list) {
    log::Warn("读取项目失败", {{"err", list.error().message}});
    return;
  }
  // The registered folders, and those in the projects folder that a move made before its
  // project row was saved.
  std::set<fs::path> folders;
  // Normalised so that a registered folder that is also found by the walk below appears once in
  // the set.
  for (const auto& p : *list) folders.insert(fs::path(p.path).lexically_normal());
  std::error_code ec;
  for (fs::directory_iterator it(projectsDir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.insert(it->path().lexically_normal());
  }
  for (const auto& f : folders) {
    storage::SweepTemporaries(f);
    // Comes after the sweep, because a temporary still lying in an asset folder would keep it from
    // being empty.
    removeEmptyAssetFolders(f / "assets");
  }
}

// Writes project.qcanvas again where the folder and the canvas rows exist but the file does not.
// That is also the state MigrateCanvas leaves when it stops just before its last writes.
void Projects::RestoreProjectFiles(const Ctx& ctx) {
  auto list = repo_.ListProjectsAnyOwner(ctx);
  if (!list) {
    log::Warn("读取项目失败", {{"err", list.error().message}});
    return;
  }
  for (const auto& p : *list) {
    std::error_code ec;
    fs::path folder(p.path);
    // A folder that is gone stays gone (the project shows as missing); one without canvas rows
    // may be a move still to be finished.
    if (!fs::is_directory(folder, ec) ||
        fs::exists(fs::symlink_status(folder / kProjectFileName, ec)))
      continue;
    // Listed as the project's owner, since the loop covers projects of all owners.
    auto canvases = repo_.ListProjectCanvases(ctx.withOwner(p.ownerID), p.id);
    if (!canvases || canvases->empty()) continue;
    if (auto w = WriteProjectFile(ctx, p); !w) {
      log::Warn("写回项目文件失败", {{"project", p.id}, {"err", w.error().message}});
    }
  }
}

// Turns each canvas that predates projects into a single project of its own. One that fails is
// logged and the rest go on; `count` holds the successes.
void Projects::MigrateLegacyCanvases(const Ctx& ctx) {
  auto list = repo_.LegacyCanvases(ctx);
  if (!list) {
    log::Warn("读取待迁移画布失败", {{"err", list.error().message}});
    return;
  }
  if (list->empty()) return;
  // Oldest first: of two canvases titled "Demo", the older gets the folder "Demo" and the newer
  // "Demo (2)". Equal times keep the order of the query.
  std::stable_sort(
      list->begin(), list->end(),
      [](const content::Canvas& a, const content::Canvas& b) { return a.createdAt < b.createdAt; });
  int64_t count = 0;
  for (const auto& c : *list) {
    if (auto m = MigrateCanvas(ctx, c); !m) {
      log::Warn("迁移画布失败", {{"canvas", c.id}, {"err", m.error().message}});
      continue;
    }
    ++count;
  }
  log::Info("旧画布已迁移为单一项目", {{"count", count}, {"dir", projectsDir_}});
}

// Looks for the folder an interrupted MigrateCanvas had begun to fill for this canvas. No result
// means the move has yet to start. `ctx` must carry the canvas's owner, because the project row is
// looked up among that owner's projects.
std::optional<Projects::HalfMove> Projects::halfMovedProject(const Ctx& ctx,
                                                             const std::string& canvasID) {
  // The project file is written last, so a folder without one that holds the canvas's folder
  // is where the move went.
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(projectsDir_, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path f = it->path();
    if (it->is_directory(ec) && !it->is_symlink(ec) &&
        fs::is_directory(fs::symlink_status(f / "canvases" / canvasID, ec)) &&
        !fs::exists(fs::symlink_status(f / kProjectFileName, ec)))
      folders.push_back(f);
  }
  if (folders.empty()) return std::nullopt;
  // Sorted so that repeated runs settle on the same folder if several match.
  std::sort(folders.begin(), folders.end());
  HalfMove half{folders.front(), std::nullopt};
  // Its project row, when the crash came after it: a single project of the owner without canvas.
  if (auto list = repo_.ListProjects(ctx)) {
    for (auto& p : *list) {
      if (p.type != "single" || fs::path(p.path) != half.folder) continue;
      // A project that has a canvas already is not the unfinished one. Without a match `project`
      // stays empty, and the caller makes a new row for the folder.
      if (auto cs = repo_.ListProjectCanvases(ctx, p.id); cs && cs->empty()) {
        half.project = std::move(p);
        break;
      }
    }
  }
  return half;
}

// Claims a folder, moves the canvas into it, saves the project row, points the canvas row at it,
// then writes the JSON files. The order is what makes a crash recoverable: until the canvas row
// changes, halfMovedProject recognises the folder, and after that RestoreProjectFiles supplies the
// missing project file.
Result<void> Projects::MigrateCanvas(const Ctx& ctx, const content::Canvas& c) {
  // Once a folder has moved, the rows must follow: nothing may cancel halfway.
  Ctx owned = ctx.detach().withOwner(c.ownerID);
  // A stored id with blanks around it would name the folder of the trimmed id, which may be
  // another canvas's: such a row is left alone.
  auto clean = canvas::CleanCanvasID(c.id);
  if (!clean) return Fail(clean.error());
  if (*clean != c.id) return Fail(Code::Invalid, "非法画布 id: " + Quote(c.id));
  auto old = canvases_.Dir(c.id);
  if (!old) return Fail(old.error());

  std::error_code ec;
  fs::create_directories(projectsDir_, ec);
  if (ec) return Fail("mkdir " + projectsDir_ + ": " + ec.message());
  std::string title(TrimSpace(c.title));
  if (title.empty()) title = kUntitledCanvas;
  // False when the canvas had no folder, or when an earlier run has moved it already.
  bool haveOld = fs::exists(fs::symlink_status(*old, ec));
  // A move that a crash cut short is finished where its folder went, not begun again. A copy
  // across file systems takes the canvas's name only once it is whole, so a source still there
  // is what its removal left.
  auto half = halfMovedProject(owned, c.id);
  if (half && haveOld) {
    fs::remove_all(*old, ec);
    if (ec) return Fail("remove " + old->string() + ": " + ec.message());
    haveOld = false;
  }
  fs::path folder;
  if (half) {
    folder = half->folder;
  } else if (auto claimed = UniqueDir(projectsDir_, ProjectFolderName(title))) {
    folder = std::move(*claimed);
  } else {
    return Fail(claimed.error());
  }
  for (const char* sub : {"assets", "canvases"}) {
    fs::create_directories(folder / sub, ec);
    if (ec) return Fail("mkdir " + (folder / sub).string() + ": " + ec.message());
  }
  fs::path target = folder / "canvases" / c.id;
  // With nothing to move, the canvas folder is made empty, or left as it is if the earlier run put
  // it there.
  if (!haveOld) {
    fs::create_directories(target, ec);
    if (ec) return Fail("mkdir " + target.string() + ": " + ec.message());
  } else if (auto m = MoveDir(*old, target); !m) {
    fs::remove_all(folder, ec);
    return Fail(Wrap("搬移画布目录失败", m.error()));
  }

  Time now = Now();
  content::Project p;
  // Using the row the earlier run saved keeps one canvas from ending up with two projects.
  if (half && half->project) {
    p = *half->project;
  } else {
    p.id = NewID();
    p.type = "single";
    p.title = title;
    p.path = folder.string();
    // The project takes over the canvas's times, so the migration does not make old work look new;
    // the current time stands in for an unset one.
    p.lastOpenedAt = IsZero(c.updatedAt) ? now : c.updatedAt;
    p.createdAt = IsZero(c.createdAt) ? now : c.createdAt;
    p.updatedAt = now;
    // Without this row no project points at the new folder, so on failure the canvas folder is
    // moved back.
    if (auto s = repo_.SaveProject(owned, p); !s) {
      (void)MoveDir(target, *old);
      return Fail(s.error());
    }
  }
  // From here on the canvas belongs to the project. It is the only one there, hence order 0.
  if (auto u = repo_.UpdateCanvasFields(
          owned, c.id, {{"project_id", db::Value(p.id)}, {"sort_order", db::Value(0)}});
      !u) {
    return Fail(u.error());
  }
  if (auto wr = WriteProjectFile(owned, p); !wr) return Fail(wr.error());
  SyncAssetIndex(owned, p.id);
  return {};
}

// Gives a missing project the message meant for users; other errors pass through unchanged.
Result<content::Project> Projects::OwnedProject(const Ctx& ctx, std::string_view projectID) {
  auto p = repo_.GetProject(ctx, projectID);
  if (!p && p.error().is(Code::NotFound)) {
    return Fail(Code::NotFound, std::string(kMsgProjectMissing));
  }
  return p;
}

Result<content::Canvas> Projects::ProjectCanvas(const Ctx& ctx, const content::Project& p,
                                                std::string_view canvasID) {
  auto c = repo_.GetCanvas(ctx, canvasID);
  // A canvas of another project gets the same answer as one that does not exist, and so does a
  // failed lookup.
  if (!c || c->projectID != p.id) return Fail(Code::NotFound, std::string(kMsgCanvasMissing));
  return c;
}

// Checks a request before anything is made on disk, then leaves the work to NewProject. A blank
// parent means the default projects folder.
Result<content::Project> Projects::Create(const Ctx& ctx, std::string_view type,
                                          std::string_view rawTitle, std::string_view parentDir,
                                          int64_t episodes) {
  if (type != "single" && type != "drama") {
    return Fail(Code::Invalid, "项目类型只能是 single 或 drama");
  }
  auto title = ValidProjectTitle(rawTitle);
  if (!title) return Fail(title.error());
  std::string parent(TrimSpace(parentDir));
  if (parent.empty()) parent = projectsDir_;
  if (!fs::path(parent).is_absolute()) return Fail(Code::Invalid, "存放位置需要是绝对路径");
  // Before anything is made: a NUL would cut the path short and make its first part.
  if (!IsNameText(parent)) return Fail(Code::Invalid, std::string(kMsgParentControlChars));
  int count = 1;
  // A single project ignores `episodes`. For a drama, 0 or less gives one, 12 gives 12 and 80
  // gives 50. The cap is applied in 64 bits before the cast, so a huge number cannot wrap.
  if (type == "drama" && episodes > 0)
    count = static_cast<int>(std::min<int64_t>(episodes, kMaxEpisodes));
  auto p = NewProject(ctx, std::string(type), *title, parent, count);
  if (!p) return Fail(Recode(Code::Invalid, p.error()));
  return p;
}

// Accepts the project folder, with or without a trailing slash, or the project file inside it.
Result<content::Project> Projects::Open(const Ctx& ctx, std::string_view path) {
  std::string raw(TrimSpace(path));
  fs::path folder = fs::path(raw).lexically_normal();
  // "/p/Demo/" has an empty last part after normalising and becomes "/p/Demo". The root "/" has no
  // relative path and is left alone.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  // Picking "/p/Demo/project.qcanvas" opens "/p/Demo"; upper and lower case do not matter.
  if (ToLowerASCII(folder.filename().string()) == "project.qcanvas") folder = folder.parent_path();
  if (raw.empty() || !folder.is_absolute()) return Fail(Code::Invalid, "请选择项目文件夹");
  auto p = ImportProjectFolder(ctx, folder.string());
  // Conflict keeps its code, so a project owned by another account can be told from a folder that
  // is not usable.
  if (!p && !p.error().is(Code::Conflict)) return Fail(Recode(Code::Invalid, p.error()));
  return p;
}

// Changes the time of last opening and not `updatedAt`; the project file is not rewritten.
Result<void> Projects::Touch(const Ctx& ctx, content::Project p) {
  p.lastOpenedAt = Now();
  return repo_.SaveProject(ctx, p);
}

// An absent option leaves that field as it is. `p` is a working copy, and the result holds the new
// values.
Result<content::Project> Projects::Update(const Ctx& ctx, content::Project p,
                                          std::optional<std::string> title,
                                          std::optional<bool> cloudSync) {
  if (title) {
    auto t = ValidProjectTitle(*title);
    if (!t) return Fail(t.error());
    p.title = *t;
  }
  // Has to be worked out before the next line overwrites the old flag: sync starts on a change
  // from off to on, not when it was on already.
  bool switchedOn = cloudSync && *cloudSync && !p.cloudSync;
  if (cloudSync) p.cloudSync = *cloudSync;
  p.updatedAt = Now();
  if (auto s = repo_.SaveProject(ctx, p); !s) return Fail(s.error());
  // Keeps the one canvas titled like its project. It comes before the file sync, which writes both
  // titles.
  if (p.type == "single") {
    if (auto list = repo_.ListProjectCanvases(ctx, p.id); list && !list->empty()) {
      (void)repo_.TouchCanvas(ctx, list->front().id, p.title);
    }
  }
  SyncProjectFile(ctx, p.id);
  if (switchedOn) StartProjectCloudSync(ctx, p.id);
  return p;
}

// An empty string means all that was asked is done. A non-empty one is a warning: the project has
// left the list but its folder could not be removed. An error is returned when the trash is
// unavailable or the rows could not be removed.
Result<std::string> Projects::Delete(const Ctx& ctx, const content::Project& p, bool deleteFiles,
                                     bool forGood) {
  const std::string kWarning = "已从列表移除,但删除文件夹失败:";
  if (!deleteFiles || forGood) {
    // On this path the rows go first, so a folder that then fails to delete leaves a warning and
    // not a listed project with half its files.
    if (auto u = UnregisterProject(ctx, p.id); !u) return Fail(u.error());
    if (!deleteFiles) return std::string();
    if (auto d = DeleteForGood(p.path); !d) return kWarning + d.error().message;
    return std::string();
  }
  // To the trash before the rows go: a folder that cannot go there leaves the project as it
  // was, so the user can choose to delete it for good.
  auto t = MoveToTrash(p.path);
  // Only Unavailable stops here. Other failures, such as a folder that is already gone, still
  // unregister the project and end in the warning below; otherwise such a project could not be
  // taken off the list.
  if (!t && t.error().is(Code::Unavailable)) {
    return Fail(Code::Unavailable, std::string(kMsgTrashUnavailable) + t.error().message);
  }
  if (auto u = UnregisterProject(ctx, p.id); !u) return Fail(u.error());
  if (!t) return kWarning + t.error().message;
  return std::string();
}

// AddEpisode does not test the type itself, so callers ask here first.
Result<void> Projects::CanAddEpisode(const content::Project& p) {
  if (p.type != "drama") return Fail(Code::Invalid, "单一项目只有一个画布,不能再新建");
  return {};
}

// Adds a canvas at the end of the project. A blank title gets the next number: with three episodes
// present, the new one is called the fourth.
Result<content::Canvas> Projects::AddEpisode(const Ctx& ctx, const content::Project& p,
                                             std::string_view rawTitle) {
  auto list = repo_.ListProjectCanvases(ctx, p.id);
  if (!list) return Fail(list.error());
  std::string title(TrimSpace(rawTitle));
  if (auto ok = CheckCanvasTitle(title); !ok) return Fail(ok.error());
  if (title.empty()) title = episodeTitle(list->size() + 1);
  title = Truncate(title, kMaxCanvasTitle);
  // The order comes from the highest in use, so it may differ from the number in the title once
  // episodes have been deleted.
  auto c = AddProjectCanvas(ctx, p, title, nextOrder(*list));
  if (!c) return Fail(c.error());
  SyncProjectFile(ctx, p.id);
  return c;
}

// An empty title is refused here, unlike in AddEpisode, and a long one is cut. For a single
// project the project takes the new title too, the reverse of what Update does.
Result<content::Canvas> Projects::RenameCanvas(const Ctx& ctx, content::Project p,
                                               content::Canvas c, std::string_view rawTitle) {
  std::string title(TrimSpace(rawTitle));
  if (title.empty()) return Fail(Code::Invalid, "请填写名称");
  if (auto ok = CheckCanvasTitle(title); !ok) return Fail(ok.error());
  title = Truncate(title, kMaxCanvasTitle);
  if (auto t = repo_.TouchCanvas(ctx, c.id, title); !t) return Fail(t.error());
  if (p.type == "single") {
    p.title = title;
    p.updatedAt = Now();
    (void)repo_.SaveProject(ctx, p);
  }
  SyncProjectFile(ctx, p.id);
  if (auto again = repo_.GetCanvas(ctx, c.id)) return again;
  // The rename went through; answer with what it set.
  c.title = title;
  // Approximates the stored time, since the row could not be read back.
  c.updatedAt = Now();
  return c;
}

// Numbers the canvases from 0 in the order of `ids`, then the ones not named, in their present
// order. With a, b, c, d and the ids c, x, a, c, the result is c, a, b, d: the unknown x and the
// second c are passed over.
Result<std::vector<content::Canvas>> Projects::Reorder(const Ctx& ctx, const content::Project& p,
                                                       const std::vector<std::string>& ids) {
  auto list = repo_.ListProjectCanvases(ctx, p.id);
  if (!list) return Fail(list.error());
  std::set<std::string> ours, placed;
  for (const auto& c : *list) ours.insert(c.id);
  int64_t n = 0;
  for (const auto& id : ids) {
    if (!ours.count(id) || placed.count(id)) continue;
    if (auto u = repo_.UpdateCanvasFields(ctx, id, {{"sort_order", db::Value(n)}}); !u) {
      // Earlier canvases keep their new numbers when this returns; there is no undo.
      return Fail(u.error());
    }
    placed.insert(id);
    ++n;
  }
  for (const auto& c : *list) {
    if (placed.count(c.id)) continue;
    (void)repo_.UpdateCanvasFields(ctx, c.id, {{"sort_order", db::Value(n)}});
    ++n;
  }
  SyncProjectFile(ctx, p.id);
  auto again = repo_.ListProjectCanvases(ctx, p.id);
  // The new order is saved by now, so a failed read gives an empty list and not an error.
  if (!again) return std::vector<content::Canvas>{};
  return again;
}

// The hook is optional; without one, asking for a sync does nothing.
void Projects::StartProjectCloudSync(const Ctx& ctx, const std::string& projectID) {
  if (cloudSync_.start) cloudSync_.start(ctx, projectID);
}

// An empty string means no error is known, also when no hook is set; ProjectView then leaves the
// key out.
std::string Projects::ProjectCloudError(const std::string& projectID) {
  return cloudSync_.error ? cloudSync_.error(projectID) : "";
}

}  // namespace loomhall::projects
