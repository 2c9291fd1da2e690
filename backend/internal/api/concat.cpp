// Joining library videos (with optional burned-in subtitles) into a new library file, and
// storing local work files in the library.
#include "api/concat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "api/files.h"
#include "api/hangup.h"
#include "api/helpers.h"
#include "api/server.h"
#include "base/strings.h"
#include "media/media.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;

// 1 << 20 is 1048576 bytes, the most of a join request that is kept and parsed.
constexpr size_t kJoinBodyLimit = 1 << 20;
// Past this the rest of an oversized body is no longer read.
constexpr size_t kJoinBodyDrain = 256u << 20;
constexpr std::string_view kMsgBadJoinJSON = "请求体不是合法的 JSON";
constexpr std::string_view kMsgNeedTwoClips = "视频合并至少需要 2 个片段";
constexpr std::string_view kMsgNeedOneClip = "至少需要 1 个视频片段";
// Ends in ": " because the id of the clip is appended, as with the empty-clip message.
constexpr std::string_view kMsgClipMissing = "素材不存在或无权访问: ";
constexpr std::string_view kMsgClipEmpty = "素材没有内容: ";
constexpr std::string_view kDefaultJoinName = "合并视频.mp4";

// The extension of a name: from its last "." within the last path element, or "".
std::string_view nameExt(std::string_view name) {
  // Both separators count, so a dot in a folder name is not taken for an extension: "a.b/clip"
  // gives "", and "a\clip.MP4" gives ".MP4".
  auto cut = name.find_last_of("/\\");
  auto base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

struct JoinRequest {
  std::vector<std::string> fileIDs;
  std::string name, subtitles, projectID;
};

// Members of the wrong type make the body as unreadable as bad JSON; null leaves the default.
bool readJoinRequest(const Json& j, JoinRequest& out) {
  // A null body counts as an empty request, which is turned down later for having too few clips.
  if (!j.is_object()) return j.is_null();
  // Returns false only for a member of the wrong type; an absent or null one leaves the field as
  // it was.
  auto text = [&](const char* key, std::string& field) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  if (auto it = j.find("file_ids"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const auto& v : *it) {
      if (!v.is_string()) return false;
      out.fileIDs.push_back(v.get<std::string>());
    }
  }
  return text("name", out.name) && text("subtitle_srt", out.subtitles) &&
         text("project_id", out.projectID);
}

// Rights are narrowed while the file is still empty, so the subtitles are written only once it is
// limited to its owner. If that fails nothing is written, but the file is still closed.
Result<void> writePrivateFile(const fs::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail("open " + path.string() + ": " + std::strerror(errno));
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  bool ok = !ec && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Taken before fclose, which may overwrite errno.
  int err = errno;
  // Buffered bytes may reach the disk only on closing, so a full disk can first show here. An
  // earlier error keeps precedence.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return Fail("write " + path.string() + ": " + (ec ? ec.message() : std::strerror(err)));
  return {};
}

}  // namespace

// Adds the extension without replacing another: "a.mov" becomes "a.mov.mp4", "A.MP4" stays as it
// is, and a blank name gives the default.
std::string joinResultName(std::string_view name) {
  std::string n(TrimSpace(name));
  if (n.empty()) return std::string(kDefaultJoinName);
  if (ToLowerASCII(nameExt(n)) != ".mp4") n += ".mp4";
  return n;
}

std::string libraryBaseName(std::string_view name) {
  std::string b = uploadName(name);
  // These names would not denote a file of their own inside a storage key.
  if (b.empty() || b == "." || b == "..") b = "file";
  return b;
}

Result<void> writeLimited(const fs::path& path, const storage::Reader& r, int64_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail("open " + path.string() + ": " + std::strerror(errno));
  // Closes the file on every return path, the early ones included.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  std::string buf(storage::kCopyBuffer, '\0');
  int64_t copied = 0;
  // Reads up to one byte past the limit to tell a full file from an oversized one. With a limit of
  // 10, after 10 bytes one more is asked for: none means it fits, one makes copied 11 and ends the
  // loop.
  while (copied <= limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(buf.size(), limit + 1 - copied));
    auto n = r(buf.data(), want);
    if (!n) return Fail(Wrap("写入临时文件失败", n.error()));
    if (*n == 0) break;
    if (std::fwrite(buf.data(), 1, *n, f) != *n) {
      return Fail(Wrap("写入临时文件失败", Error(std::strerror(errno))));
    }
    copied += static_cast<int64_t>(*n);
  }
  // Closer ignores what fclose returns, so write errors still held in the buffer have to be
  // brought out here.
  if (std::fflush(f) != 0) return Fail(Wrap("写入临时文件失败", Error(std::strerror(errno))));
  if (copied > limit) {
    return Fail(Code::TooLarge, "视频超过 " + std::to_string(limit >> 20) + "MB 上限");
  }
  if (copied == 0) return Fail(Code::Invalid, "视频为空");
  return {};
}

// Hashes the file first and, when the library already has the same content, returns that record
// unchanged; the given name and type are then not used.
Result<content::File> ContentAPI::saveLocalFileToLibrary(const Ctx& ctx,
                                                         const std::string& localPath,
                                                         std::string_view name,
                                                         std::string_view mime) {
  auto opened = storage::File::Open(localPath);
  if (!opened) return Fail(opened.error());
  storage::File& local = **opened;
  auto sha = sha256Reader(local.reader());
  if (!sha) return Fail(sha.error());
  if (auto dup = existingFileByHash(ctx, *sha)) return std::move(*dup);

  // Hashing has already read through the file, so the copy uses its own offset and starts again
  // from byte 0.
  int64_t offset = 0;
  storage::Reader fromStart = [&](char* buf, size_t n) -> Result<size_t> {
    auto got = local.readAt(offset, buf, n);
    if (got) offset += static_cast<int64_t>(*got);
    return got;
  };
  content::File f;
  // Set before the path, since the storage key is built from the id.
  f.id = newID();
  f.projectID = projectFromCtx(ctx);
  f.name = std::string(name);
  f.size = local.size();
  f.mime = std::string(mime);
  f.path = fileKey(ctx, f.id, libraryBaseName(name));
  f.sha256 = *sha;
  f.chunkStatus = "unsupported";
  f.vectorStatus = "empty";
  // Save writes beside the key and renames, so a failed copy leaves nothing behind.
  if (auto saved = files_->Save(ctx, f.path, fromStart, f.mime); !saved) {
    return Fail(saved.error());
  }
  // Bytes are stored before the record is created. If the record fails, they are deleted again,
  // and the caller gets the record's error whatever the deletion did.
  if (auto c = repo_.CreateFile(ctx, f); !c) {
    (void)files_->Delete(ctx, f.path);
    return Fail(c.error());
  }
  syncAssetIndex(ctx, f.projectID);
  return f;
}

Result<content::File> ContentAPI::concatFilesByIDs(const Ctx& ctx,
                                                   const std::vector<std::string>& rawIDs,
                                                   std::string_view name,
                                                   std::string_view rawSubtitles) {
  std::string subtitles(TrimSpace(rawSubtitles));
  std::vector<std::string> ids;
  // " file: 7 " becomes "7", and blank ids are dropped before the count below. Duplicates stay, so
  // a clip can be repeated.
  for (const auto& raw : rawIDs) {
    std::string_view id = TrimSpace(raw);
    if (id.starts_with("file:")) id = TrimSpace(id.substr(5));
    if (!id.empty()) ids.emplace_back(id);
  }
  // Subtitles make a single clip worth processing; without them there must be two to join.
  if (ids.size() < 2) {
    if (subtitles.empty()) return Fail(Code::Invalid, std::string(kMsgNeedTwoClips));
    if (ids.empty()) return Fail(Code::Invalid, std::string(kMsgNeedOneClip));
  }
  auto work = media::WorkDir::Make("vconcat-");
  if (!work) return Fail(work.error());

  std::vector<fs::path> copies;
  for (size_t j = 0; j < ids.size(); ++j) {
    const std::string& id = ids[j];
    auto f = repo_.GetFile(ctx, id);
    if (!f) return Fail(Code::Invalid, std::string(kMsgClipMissing) + id);
    if (f->path.empty()) return Fail(Code::Invalid, std::string(kMsgClipEmpty) + id);
    auto src = files_->Open(ctx, f->path);
    if (!src) return Fail(src.error());
    // Numbering by position gives a repeated clip its own copy, such as in0 and in1.
    fs::path copy = *work / ("in" + std::to_string(j) + media::VideoExt(f->name));
    auto wrote = writeLimited(copy, (*src)->reader());
    src->reset();
    if (!wrote) return Fail(wrote.error());
    copies.push_back(std::move(copy));
  }

  // Tracks the newest stage: the first copy, then the merged video, then the subtitled one. A
  // single clip skips the merge.
  fs::path current = copies[0];
  if (copies.size() > 1) {
    current = *work / "merged.mp4";
    if (auto c = media::Concat(ctx, copies, current); !c) return Fail(c.error());
  }
  if (!subtitles.empty()) {
    fs::path srt = *work / "subs.srt";
    if (auto w = writePrivateFile(srt, subtitles); !w) return Fail(w.error());
    fs::path burned = *work / "subtitled.mp4";
    if (auto b = media::BurnSubtitles(ctx, current, srt, burned); !b) return Fail(b.error());
    current = burned;
  }
  // A lone clip without subtitles was refused above, so the result has been through Concat,
  // BurnSubtitles or both, and was written as an .mp4.
  return saveLocalFileToLibrary(ctx, current.string(), joinResultName(name), "video/mp4");
}

void ContentAPI::concatVideos(Response& w, Request& r) {
  // Checked before the body is read, so a host that cannot join videos answers 503 whatever was
  // sent.
  if (auto a = media::Available(); !a) {
    writeError(w, 503, a.error().message);
    return;
  }
  // Only the first 1 MiB counts; the rest is read and dropped so the connection stays in step.
  std::string head;
  size_t seen = 0;
  r.streamBody([&](const char* data, size_t n) {
    // Appends only what still fits: with 10 bytes of room, a 50-byte chunk adds 10, while seen
    // grows by 50.
    if (head.size() < kJoinBodyLimit) head.append(data, std::min(n, kJoinBodyLimit - head.size()));
    seen += n;
    return seen <= kJoinBodyDrain;
  });
  JoinRequest req;
  auto parsed = ParseJSON(head, /*strict=*/false);
  if (!parsed || !readJoinRequest(*parsed, req)) {
    writeError(w, 400, kMsgBadJoinJSON);
    return;
  }
  auto pc = projectContext(r.ctx, req.projectID);
  if (!pc) {
    writeError(w, 400, pc.error().message);
    return;
  }
  // A join can take minutes; a client that leaves ends it and its ffmpeg children.
  HangupWatch watch(r);
  // Runs under *pc rather than r.ctx, because the new file's project is taken from the context.
  auto f = concatFilesByIDs(*pc, req.fileIDs, req.name, req.subtitles);
  if (!f) {
    writeError(w, media::IsUnavailable(f.error()) ? 503 : 400, f.error().message);
    return;
  }
  Json j = Json::object();
  j["file_id"] = f->id;
  // The prefixed form can be sent back as an id, since the prefix is stripped there.
  j["file"] = "file:" + f->id;
  j["name"] = f->name;
  j["size"] = f->size;
  // Whitespace-only subtitles were trimmed to nothing during the join, so they must count as none
  // here too.
  j["subtitled"] = !IsBlank(req.subtitles);
  writeJSON(w, 200, j);
}

}  // namespace loomhall::api
