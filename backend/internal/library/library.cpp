/*
 * Keeps the bytes in the file store and the rows in the repository in step. Bytes are written
 * before the row that points at them, and when the row cannot be made the bytes are deleted again.
 * Several of the ways in hash the content first and return the project's existing row for equal
 * bytes. An upload runs through BeginUpload, which opens a pending file, and then CommitUpload,
 * which settles the project, name and type. OpenSized serves a file or a cached smaller copy of
 * it, and two upkeep jobs remove folders without a row and fill in absent hashes.
 */
#include "library/library.h"

#include <set>

#include "base/log.h"
#include "base/strings.h"
#include "mime/mime.h"
#include "preview/preview.h"

namespace loomhall::library {
namespace {

constexpr std::string_view kLibrarySource = "公共库导入";
constexpr std::string_view kMsgNameControlChars = "文件名不能包含控制字符";

// The form of the ids that name library folders (NewID).
bool isFileID(std::string_view s) {
  // Lower-case hex with dashes at 8, 13, 18 and 23. The test is strict because
  // SweepUnrecordedFiles deletes folders by it: a folder with any other name is left alone.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Applied to each new row before it is created, so it starts out with these two statuses.
void markUnindexed(content::File& f) {
  f.chunkStatus = "unsupported";
  f.vectorStatus = "empty";
}

// A copy lies in the file's own folder, so it moves and goes with the folder, and its dot name
// keeps it out of the folder scans. A key without a folder of its own gets no copies: they would
// share the store's root with other files.
std::optional<std::string> copyKey(std::string_view path, int width) {
  std::string_view rest = path;
  // The project prefix is set aside before looking for a folder, so a project file lying directly
  // under its prefix has none either.
  if (auto pk = storage::SplitProjectKey(path)) rest = path.substr(path.size() - pk->rest.size());
  auto slash = rest.find_last_of("/\\");
  // Leading slashes are not a folder: in "/a.png" the last slash is at 0 and the first other
  // character at 1, so there is no key.
  if (slash == std::string_view::npos || rest.find_first_not_of("/\\") >= slash) {
    return std::nullopt;
  }
  // Counts back to the slash's place in the full path, which keeps any project prefix. For
  // "x/a.png" that is 7 - 7 + 1, so the folder is "x" and a width of 320 gives
  // "x/.preview-320.webp".
  std::string_view folder = path.substr(0, path.size() - rest.size() + slash);
  return std::string(folder) + "/.preview-" + std::to_string(width) + ".webp";
}

// Only files that may be pictures are handed to the decoder; an unknown type is left to it.
bool mayBePicture(const content::File& f) {
  std::string type = ToLowerASCII(TrimSpace(f.mime));
  return type.empty() || type.starts_with("image/");
}

}  // namespace

// Without a project the key is "first/second"; in project p it is "project:p/first/second".
// Leading slashes are skipped in the second form, so the prefix is never followed by a double
// slash. The same arguments must give the same key, because later steps rebuild keys instead of
// passing them on.
std::string FileKey(const Ctx& ctx, std::string_view first, std::string_view second) {
  std::string key = std::string(first) + "/" + std::string(second);
  const std::string& project = ctx.project();
  if (project.empty()) return key;
  size_t i = 0;
  while (i < key.size() && key[i] == '/') ++i;
  return "project:" + project + "/" + key.substr(i);
}

// Cuts at either kind of slash, so a Windows path loses its folders too. "dir/" gives an empty
// name, which BaseName replaces.
std::string UploadName(std::string_view filename) {
  auto p = filename.find_last_of("/\\");
  return std::string(p == std::string_view::npos ? filename : filename.substr(p + 1));
}

std::string BaseName(std::string_view name) {
  std::string b = UploadName(name);
  // The result becomes the last part of a storage key, so it must not be empty or stand for a
  // folder.
  if (b.empty() || b == "." || b == "..") b = "file";
  return b;
}

// Reads until a read returns 0 bytes, so the reader is used up afterwards; callers that also need
// the content must read it again from the start.
Result<std::string> Sha256Reader(const storage::Reader& r) {
  Sha256 h;
  std::string buf(storage::kCopyBuffer, '\0');
  while (true) {
    auto n = r(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    h.update(std::string_view(buf.data(), *n));
  }
  return h.finalHex();
}

// Looks only in the context's project, so equal bytes in another project are no duplicate. A
// lookup that fails counts as not found: the content is then stored again instead of the call
// failing.
std::optional<content::File> Library::ExistingFileByHash(const Ctx& ctx, std::string_view sha256) {
  if (sha256.empty()) return std::nullopt;
  auto f = repo_.FileByHash(ctx, sha256, ctx.project());
  if (!f) return std::nullopt;
  return std::move(*f);
}

Result<content::File> Library::SaveLocalFileToLibrary(const Ctx& ctx, const std::string& localPath,
                                                      std::string_view name,
                                                      std::string_view mime) {
  auto opened = storage::File::Open(localPath);
  if (!opened) return Fail(opened.error());
  storage::File& local = **opened;
  auto sha = Sha256Reader(local.reader());
  if (!sha) return Fail(sha.error());
  if (auto dup = ExistingFileByHash(ctx, *sha)) return std::move(*dup);

  // Hashing has read to the end. This reader counts its own offset from 0, so the copy does not
  // depend on where the first pass stopped.
  int64_t offset = 0;
  storage::Reader fromStart = [&](char* buf, size_t n) -> Result<size_t> {
    auto got = local.readAt(offset, buf, n);
    if (got) offset += static_cast<int64_t>(*got);
    return got;
  };
  content::File f;
  f.id = NewID();
  f.projectID = ctx.project();
  f.name = std::string(name);
  f.size = local.size();
  f.mime = std::string(mime);
  f.path = FileKey(ctx, f.id, BaseName(name));
  f.sha256 = *sha;
  markUnindexed(f);
  // Save writes beside the key and renames, so a failed copy leaves nothing behind.
  if (auto saved = files_.Save(ctx, f.path, fromStart, f.mime); !saved) {
    return Fail(saved.error());
  }
  if (auto c = repo_.CreateFile(ctx, f); !c) {
    (void)files_.Delete(ctx, f.path);
    return Fail(c.error());
  }
  // A duplicate returned above skips this, since it added no row.
  projects_.SyncAssetIndex(ctx, f.projectID);
  return f;
}

Result<std::unique_ptr<storage::PendingFile>> Library::CreatePendingFile(const Ctx& ctx,
                                                                         std::string_view id,
                                                                         std::string_view name,
                                                                         int64_t maxBytes) {
  storage::PendingOptions opts;
  // The hash is taken while the bytes are written, so KeepPendingFile can look for a duplicate
  // without reading them again.
  opts.hash = true;
  opts.maxBytes = maxBytes;
  opts.tooLargeMessage = "文件超过 " + std::to_string(maxBytes) + " 字节";
  // recordPending works out the path again from the draft's id and name and the context's project.
  // All three must match the ones used here, or the row would point at a key that holds no bytes.
  return files_.Create(ctx, FileKey(ctx, id, BaseName(name)), std::move(opts));
}

Result<content::File> Library::KeepPendingFile(const Ctx& ctx,
                                               std::unique_ptr<storage::PendingFile> pending,
                                               content::File draft) {
  if (auto dup = ExistingFileByHash(ctx, pending->sha256Hex())) {
    pending->discard();
    // A stored source is never replaced. The title is filled only along with a source, and only
    // when the row has none.
    if (dup->source.empty() && !draft.source.empty()) {
      dup->source = draft.source;
      if (dup->title.empty()) dup->title = draft.title;
      // The bytes are already there; a lost label is no reason to fail.
      (void)repo_.UpdateFile(ctx, *dup);
    }
    return std::move(*dup);
  }
  auto kept = recordPending(ctx, *pending, std::move(draft));
  if (kept) projects_.SyncAssetIndex(ctx, kept->projectID);
  return kept;
}

// The bytes first, then the row that points at them; a row that cannot be made takes its bytes.
Result<content::File> Library::recordPending(const Ctx& ctx, storage::PendingFile& pending,
                                             content::File f) {
  f.projectID = ctx.project();
  f.size = pending.size();
  f.path = FileKey(ctx, f.id, BaseName(f.name));
  f.sha256 = pending.sha256Hex();
  markUnindexed(f);
  if (auto c = pending.commit(); !c) return Fail(c.error());
  if (auto c = repo_.CreateFile(ctx, f); !c) {
    (void)files_.Delete(ctx, f.path);
    return Fail(c.error());
  }
  return f;
}

// Unlike KeepPendingFile, this neither looks for a duplicate nor syncs the asset index; a caller
// that wants either must do it.
Result<content::File> Library::SaveNewFile(const Ctx& ctx, std::string_view name,
                                           std::string_view mime, const storage::Reader& r,
                                           std::string_view source, int64_t limit,
                                           std::string_view tooLarge) {
  content::File f;
  f.id = NewID();
  f.name = std::string(name);
  f.source = std::string(source);
  auto pending =
      files_.Create(ctx, FileKey(ctx, f.id, BaseName(name)),
                    {.hash = true, .maxBytes = limit, .tooLargeMessage = std::string(tooLarge)});
  if (!pending) return Fail(pending.error());
  if (auto w = (*pending)->writeFrom(r); !w) return Fail(w.error());
  // The type is guessed from the first bytes only when the caller gave none, so this has to come
  // after writeFrom.
  f.mime = mime.empty() ? mime::Sniff((*pending)->head()) : std::string(mime);
  return recordPending(ctx, **pending, std::move(f));
}

// The target is the context's project, not the one in `src`. The asset index is not synced here,
// which lets ImportIntoProject do it once for a whole batch.
Result<content::File> Library::CopyFileIntoProject(const Ctx& ctx, const content::File& src) {
  // Hashed in one pass and copied in a second, so a large file is never held in memory.
  auto opened = files_.Open(ctx, src.path);
  if (!opened) return Fail(opened.error());
  auto sha = Sha256Reader((*opened)->reader());
  opened->reset();
  if (!sha) return Fail(sha.error());
  if (auto dup = ExistingFileByHash(ctx, *sha)) return std::move(*dup);

  content::File f;
  f.id = NewID();
  std::string key = FileKey(ctx, f.id, BaseName(src.name));
  auto again = files_.Open(ctx, src.path);
  if (!again) return Fail(again.error());
  auto saved = files_.Save(ctx, key, (*again)->reader(), src.mime);
  again->reset();
  if (!saved) return Fail(saved.error());
  f.projectID = ctx.project();
  f.name = src.name;
  // Taken from the copy just written, not from the source's row.
  f.size = saved->size;
  f.mime = src.mime;
  f.title = src.title;
  f.tags = src.tags;
  f.source = IsBlank(src.source) ? std::string(kLibrarySource) : src.source;
  f.sha256 = *sha;
  markUnindexed(f);
  f.path = key;
  if (auto c = repo_.CreateFile(ctx, f); !c) {
    (void)files_.Delete(ctx, key);
    return Fail(c.error());
  }
  return f;
}

Result<std::vector<content::File>> Library::ImportIntoProject(const Ctx& owner,
                                                              const content::Project& p,
                                                              const std::vector<std::string>& ids) {
  Ctx ctx = owner.withProject(p.id);
  std::vector<content::File> out;
  for (const auto& entry : ids) {
    std::string_view id = TrimSpace(entry);
    // The 5 is the length of "file:", so "file:abc" and "abc" name the same file.
    if (id.starts_with("file:")) id.remove_prefix(5);
    auto f = repo_.GetFile(ctx, id);
    // An id that cannot be read is passed over, so the result may be shorter than the list asked
    // for.
    if (!f) continue;
    if (f->projectID == p.id) {
      out.push_back(std::move(*f));
      continue;
    }
    auto copied = CopyFileIntoProject(ctx, *f);
    if (!copied) {
      // The first failed copy ends the import. Rows made for earlier ids stay, and a repeated
      // import finds them by hash instead of copying again.
      return Fail(Code::Internal, "导入「" + f->name + "」失败:" + copied.error().message);
    }
    out.push_back(std::move(*copied));
  }
  projects_.SyncAssetIndex(ctx, p.id);
  return out;
}

void Library::SweepUnrecordedFiles(const Ctx& ctx, std::filesystem::file_time_type started) {
  namespace fs = std::filesystem;
  // The public root is shared by all owners, so rows of every owner are needed. When they cannot
  // be read the sweep must stop: with an empty list each id folder would look unrecorded.
  auto keys = repo_.FileKeysAnyOwner(ctx);
  if (!keys) {
    log::Warn("读取文件记录失败", {{"err", keys.error().message}});
    return;
  }
  std::set<std::string, std::less<>> named;
  for (std::string_view key : *keys) {
    if (storage::SplitProjectKey(key)) continue;
    while (key.starts_with('/')) key.remove_prefix(1);
    // Keeps the first part of the key, the folder name: "abc/x.png" gives "abc". A key without a
    // slash is kept whole.
    named.emplace(key.substr(0, key.find('/')));
  }
  std::error_code ec;
  const fs::path& root = files_.Public().root();
  // Collected first and removed after the walk, because the standard leaves open whether a
  // directory iterator sees changes made meanwhile.
  std::vector<fs::path> unrecorded;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    std::string name = it->path().filename().string();
    // is_directory follows links, so links are ruled out before it.
    if (!isFileID(name) || named.count(name) || it->is_symlink(e2) || !it->is_directory(e2))
      continue;
    auto changed = fs::last_write_time(it->path(), e2);
    // A folder changed since `started` may belong to an upload whose row is still to come, so it
    // is kept. The error check matters too: on failure last_write_time returns the smallest time,
    // which would pass as older.
    if (!e2 && changed < started) unrecorded.push_back(it->path());
  }
  for (const auto& dir : unrecorded) {
    fs::remove_all(dir, ec);
    if (ec) {
      log::Warn("清除没有记录的库文件夹失败", {{"dir", dir.string()}, {"err", ec.message()}});
    } else {
      log::Info("已清除没有记录的库文件夹", {{"dir", dir.string()}});
    }
  }
}

Result<void> CheckFileName(std::string_view name) {
  if (!IsNameText(name)) return Fail(Code::Invalid, std::string(kMsgNameControlChars));
  return {};
}

// Returns no error itself. A failure is kept in up.pendingErr with up.pending left empty, and
// CommitUpload reports it after checking the form fields.
void Library::BeginUpload(const Ctx& ctx, Upload& up) {
  // Nothing is stored under a name that is refused at the end.
  if (auto ok = CheckFileName(up.filename); !ok) {
    up.pendingErr = ok.error();
    return;
  }
  // A project named this early decides the folder; an unknown one is reported at the end.
  Ctx where = ctx;
  if (auto pc = projects_.ProjectContext(ctx, up.provisionalProject)) {
    where = *pc;
    // Holds the project as resolved, or nothing, so it says exactly which key the bytes went to.
    // CommitUpload relies on that, and on the id and filename staying the same, to find them
    // again.
    up.provisionalProject = pc->project();
  } else {
    up.provisionalProject.clear();
  }
  auto created = files_.Create(where, FileKey(where, up.id, BaseName(up.filename)), {.hash = true});
  if (!created) {
    up.pendingErr = created.error();
  } else {
    up.pending = std::move(*created);
  }
}

Result<content::File> Library::CommitUpload(const Ctx& owner, Upload& up) {
  if (auto ok = CheckFileName(up.filename); !ok) return Fail(ok.error());
  auto pc = projects_.ProjectContext(owner, up.projectID);
  if (!pc) return Fail(pc.error());
  const Ctx& ctx = *pc;
  std::string project = ctx.project();
  if (!project.empty() && (!up.libID.empty() || !up.folderID.empty())) {
    return Fail(Code::Invalid, "项目素材不能同时归入资料库或文件夹");
  }
  if (!up.pending) return Fail(Code::Invalid, "读取上传内容失败: " + up.pendingErr.message);
  std::string base = BaseName(up.filename);
  std::string key = FileKey(ctx, up.id, base);
  std::string sha;
  // Only an upload that goes into neither a library nor a folder is matched by hash. For the
  // others `sha` stays empty, so the row gets no hash here and the same content can be filed more
  // than once.
  if (up.libID.empty() && up.folderID.empty()) {
    sha = up.pending->sha256Hex();
    if (auto dup = ExistingFileByHash(ctx, sha)) {
      up.pending->discard();
      return std::move(*dup);
    }
  }
  std::string type = up.contentType;
  // The generic type says nothing about the content, so it is treated like none: the extension is
  // tried first, in lower case so that "A.PNG" matches, and then the first bytes.
  if (type.empty() || type == "application/octet-stream") {
    type = mime::TypeByExtension(ToLowerASCII(mime::Ext(base)));
    if (type.empty()) type = mime::Sniff(up.pending->head());
  }
  content::File f;
  f.id = up.id;
  f.projectID = project;
  // May differ from the last part of the key: a file sent as "dir/" has an empty name here, while
  // its key ends in "file".
  f.name = UploadName(up.filename);
  f.size = up.pending->size();
  f.mime = type;
  f.path = key;
  f.libID = up.libID;
  f.folderID = up.folderID;
  f.sha256 = sha;
  markUnindexed(f);
  // This puts the bytes at the key chosen in BeginUpload, which is f.path only if the project is
  // still the same.
  if (auto c = up.pending->commit(); !c) return Fail(c.error());
  // For example, with no provisional project and a final project p, the bytes lie at "id/a.png"
  // and are copied to "project:p/id/a.png".
  if (up.provisionalProject != project) {
    // A late field moved the file: copy it to its key and drop the first copy.
    Ctx first = up.provisionalProject.empty() ? owner : owner.withProject(up.provisionalProject);
    std::string firstKey = FileKey(first, up.id, base);
    auto src = files_.Open(first, firstKey);
    if (!src) return Fail(src.error());
    auto saved = files_.Save(ctx, key, (*src)->reader(), type);
    src->reset();
    (void)files_.Delete(first, firstKey);
    // Checked only after the delete, so the first copy goes whether or not the second was written.
    if (!saved) return Fail(saved.error());
  }
  if (auto c = repo_.CreateFile(ctx, f); !c) {
    (void)files_.Delete(ctx, key);
    return Fail(c.error());
  }
  projects_.SyncAssetIndex(ctx, f.projectID);
  return f;
}

Result<content::File> Library::UpdateFile(const Ctx& ctx, content::File rec) {
  // Fields the client may not move.
  auto stored = repo_.GetFile(ctx, rec.id);
  if (!stored) return Fail(stored.error());
  // Checked only on a change, so a row that already has a name refused today can still have its
  // other fields edited.
  if (rec.name != stored->name) {
    if (auto ok = CheckFileName(rec.name); !ok) return Fail(ok.error());
  }
  // These four describe bytes already in the store. Whatever the client sent is overwritten from
  // the stored row, so the row keeps pointing at its own content.
  rec.path = stored->path;
  rec.sha256 = stored->sha256;
  rec.size = stored->size;
  rec.projectID = stored->projectID;
  if (!rec.folderID.empty() && !rec.libID.empty()) {
    return Fail(Code::Invalid, "文件不能同时归入资料库和知识库文件夹");
  }
  if (auto u = repo_.UpdateFile(ctx, rec); !u) return Fail(u.error());
  projects_.SyncAssetIndex(ctx, rec.projectID);
  return rec;
}

Result<content::File> Library::DeleteFile(const Ctx& ctx, std::string_view id) {
  auto f = repo_.GetFile(ctx, id);
  if (!f) return Fail(f.error());
  // The row goes first: if that fails, the file is still whole. Removing the bytes afterwards is
  // best effort, and a failure there is not reported.
  if (auto d = repo_.DeleteFile(ctx, f->id); !d) return Fail(d.error());
  if (!f->path.empty()) {
    removeCopies(ctx, f->path);
    (void)files_.Delete(ctx, f->path);
    removeFrameCache(f->id);
  }
  projects_.SyncAssetIndex(ctx, f->projectID);
  return f;
}

Result<std::pair<content::File, std::unique_ptr<storage::File>>> Library::OpenFile(
    const Ctx& ctx, std::string_view id) {
  // The file is found whoever owns it, and its bytes are then opened under that owner's context,
  // not the caller's.
  auto f = repo_.GetFileAnyOwner(ctx, id);
  if (!f) return Fail(f.error());
  if (f->path.empty()) return Fail(Code::NotFound, "该文件没有内容");
  auto opened = files_.Open(ctx.withOwner(f->ownerID), f->path);
  if (!opened) return Fail(opened.error());
  return std::make_pair(std::move(*f), std::move(*opened));
}

Result<Sized> Library::OpenSized(const Ctx& ctx, std::string_view id,
                                 const std::optional<std::string>& widthText) {
  int width = 0;
  if (widthText) {
    // Read before the file is looked up, so a width that is refused gives its own error even for
    // an unknown id.
    auto step = preview::ParseStep(*widthText);
    if (!step) return Fail(step.error());
    width = *step;
  }
  auto opened = OpenFile(ctx, id);
  if (!opened) return Fail(opened.error());
  Sized out{std::move(opened->first), std::move(opened->second)};
  if (!widthText) return out;
  auto key = copyKey(out.file.path, width);
  if (!key || !mayBePicture(out.file)) return out;
  Ctx owned = ctx.withOwner(out.file.ownerID);
  // A copy older than its file was made from bytes that have since been replaced.
  auto fresh = [&]() -> std::unique_ptr<storage::File> {
    auto c = files_.Open(owned, *key);
    // A copy with the same time as its file still counts as fresh.
    if (!c || (*c)->modTime() < out.bytes->modTime()) return nullptr;
    return std::move(*c);
  };
  auto copy = fresh();
  // Looked up again after the attempt, since makeCopy returns nothing. If there is still no fresh
  // copy, the original goes out with `copy` unset.
  if (!copy) {
    makeCopy(owned, *out.bytes, *key, width);
    copy = fresh();
  }
  if (copy) {
    out.bytes = std::move(copy);
    out.copy = true;
  }
  return out;
}

void Library::makeCopy(const Ctx& ctx, const storage::File& source, const std::string& key,
                       int width) {
  // Callers that want the same key share one flag: the first makes the copy and the rest wait in
  // call_once. The lock covers only the map lookup, so copies under other keys are made at the
  // same time.
  std::shared_ptr<std::once_flag> flag;
  {
    std::lock_guard lock(makingMu_);
    auto& f = making_[key];
    if (!f) f = std::make_shared<std::once_flag>();
    flag = f;
  }
  std::call_once(*flag, [&] {
    auto made = preview::Shrink(source.path(), width);
    if (!made) {
      // The file itself is served; only a decoder that cannot start is worth a line.
      if (made.error().is(Code::Unavailable))
        log::Warn("无法生成图片缩略图", {{"err", made.error().message}});
      return;
    }
    // An empty result is not an error; nothing is saved and OpenSized falls back to the original.
    if (!*made) return;
    if (auto saved = files_.Save(ctx, key, storage::ReaderOf(**made), preview::kContentType);
        !saved) {
      log::Warn("保存图片缩略图失败", {{"err", saved.error().message}});
    }
  });
  std::lock_guard lock(makingMu_);
  // Dropping the entry lets a later request try again, say after the file was replaced. The flag
  // is compared because a caller that waited may get here when the entry is already gone and a
  // newer request has put in its own; erasing that one would let two callers make the same copy.
  if (auto it = making_.find(key); it != making_.end() && it->second == flag) making_.erase(it);
}

void Library::removeCopies(const Ctx& ctx, const std::string& path) {
  // Tries the key of each width, whether or not such a copy was ever made, and ignores the
  // outcome.
  for (int width : preview::kSteps) {
    if (auto key = copyKey(path, width)) (void)files_.Delete(ctx, *key);
  }
}

// These images are keyed by file id in the public store, even for a project file, so an empty
// context is enough.
void Library::removeFrameCache(const std::string& fileID) {
  Ctx bg;
  (void)files_.Public().Delete(bg, "posters/" + fileID + ".jpg");
  (void)files_.Public().Delete(bg, "lastframes/" + fileID + ".jpg");
}

void Library::BackfillFileHashes(std::stop_token stop) {
  Ctx ctx = Ctx().withStop(stop);
  // At most 100000 rows are handled in one run.
  auto list = repo_.FilesMissingHash(ctx, 100000);
  if (!list) {
    log::Warn("回填文件指纹失败", {{"err", list.error().message}});
    return;
  }
  int64_t count = 0;
  for (const auto& f : *list) {
    // A stop takes effect between files; hashes already stored stay.
    if (stop.stop_requested()) return;
    if (f.path.empty()) continue;
    Ctx owned = ctx.withOwner(f.ownerID);
    auto file = files_.Open(owned, f.path);
    // A file that cannot be opened or read is passed over without a hash, so a later run can pick
    // it up again.
    if (!file) continue;
    auto sha = Sha256Reader((*file)->reader());
    file->reset();
    if (!sha) continue;
    if (repo_.SetFileHash(owned, f.id, *sha)) ++count;
  }
  if (count > 0) log::Info("已回填文件指纹", {{"count", count}});
}

}  // namespace loomhall::library
