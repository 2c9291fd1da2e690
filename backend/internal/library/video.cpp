// Frames of library videos and joins of them, made with ffmpeg in a work folder.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/strings.h"
#include "library/library.h"
#include "media/media.h"

namespace loomhall::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMsgNeedTwoClips = "视频合并至少需要 2 个片段";
constexpr std::string_view kMsgNeedOneClip = "至少需要 1 个视频片段";
constexpr std::string_view kMsgClipMissing = "素材不存在或无权访问: ";
constexpr std::string_view kMsgClipEmpty = "素材没有内容: ";
constexpr std::string_view kDefaultJoinName = "合并视频.mp4";
constexpr std::string_view kMsgNoSuchFile = "文件不存在";
constexpr std::string_view kMsgNotVideo = "该文件不是视频,无法抽帧";
constexpr std::string_view kMsgReadVideo = "读取视频失败";
constexpr std::string_view kJPEG = "image/jpeg";

// The extension of a name: from its last "." within the last path element, or "".
std::string_view nameExt(std::string_view name) {
  // Both separators end a path element, so "a.b/clip" has no extension, while "x.tar.mp4" gives
  // ".mp4".
  auto cut = name.find_last_of("/\\");
  auto base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// The mode is narrowed to the owner after the file is created but before a byte of content is
// written. A failed mode change skips the write and is reported through ec, not errno.
Result<void> writePrivateFile(const fs::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail("open " + path.string() + ": " + std::strerror(errno));
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  bool ok = !ec && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is saved before fclose can overwrite it. A failing fclose matters only when the write
  // went well, since buffered bytes may reach the disk only at that point.
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return Fail("write " + path.string() + ": " + (ec ? ec.message() : std::strerror(err)));
  return {};
}

// The name is a fallback for files whose stored type does not say video: "CLIP.MP4" passes with
// whatever type it has, but "clip.mov" needs a type beginning with "video/".
bool isVideo(const content::File& f) {
  if (ToLowerASCII(f.mime).starts_with("video/")) return true;
  return ToLowerASCII(f.name).ends_with(".mp4");
}

// Every failure of a frame that is not a missing program is the service's own.
Error internal(const Error& e) {
  return media::IsUnavailable(e) ? e : Recode(Code::Internal, e);
}

}  // namespace

// A blank name becomes the default. "trip" becomes "trip.mp4" and "trip.mov" becomes
// "trip.mov.mp4", while "Trip.MP4" stays as typed because the test ignores case.
std::string JoinResultName(std::string_view name) {
  std::string n(TrimSpace(name));
  if (n.empty()) return std::string(kDefaultJoinName);
  if (ToLowerASCII(nameExt(n)) != ".mp4") n += ".mp4";
  return n;
}

// Fails on empty input as well as on more than limit bytes. A failed copy leaves the partial file
// behind, so the callers here write into a work folder.
Result<void> WriteLimited(const fs::path& path, const storage::Reader& r, int64_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail("open " + path.string() + ": " + std::strerror(errno));
  struct Closer {
    std::FILE* f;
    // The result of this fclose is lost, so the explicit fflush below is what reports a late write
    // error.
    ~Closer() { std::fclose(f); }
  } closer{f};
  std::string buf(storage::kCopyBuffer, '\0');
  int64_t copied = 0;
  while (copied <= limit) {
    // Asks for at most one byte beyond the limit. With a limit of 10 and 8 bytes copied, want is
    // 3, so copied can reach 11, which ends the loop and proves the input too long without reading
    // the rest.
    size_t want = static_cast<size_t>(std::min<int64_t>(buf.size(), limit + 1 - copied));
    auto n = r(buf.data(), want);
    if (!n) return Fail(Wrap("写入临时文件失败", n.error()));
    if (*n == 0) break;
    if (std::fwrite(buf.data(), 1, *n, f) != *n) {
      return Fail(Wrap("写入临时文件失败", Error(std::strerror(errno))));
    }
    copied += static_cast<int64_t>(*n);
  }
  if (std::fflush(f) != 0) return Fail(Wrap("写入临时文件失败", Error(std::strerror(errno))));
  if (copied > limit) {
    return Fail(Code::TooLarge, "视频超过 " + std::to_string(limit >> 20) + "MB 上限");
  }
  if (copied == 0) return Fail(Code::Invalid, "视频为空");
  return {};
}

// A cached image is answered before the check for the program, so frames made earlier can still be
// served without it. On a miss the video is copied, the frame cut, and the result offered to the
// cache.
Result<std::unique_ptr<storage::File>> Library::VideoFrame(const Ctx& ctx, std::string_view id,
                                                           Frame which) {
  // The record is found whoever owns it, so the video is later opened with the file owner's id in
  // the context instead of the caller's.
  auto f = repo_.GetFileAnyOwner(ctx, id);
  if (!f) return Fail(Code::NotFound, std::string(kMsgNoSuchFile));
  if (!isVideo(*f) || f->path.empty()) return Fail(Code::Invalid, std::string(kMsgNotVideo));
  // An id that could not be a key of its own is made fresh each time, never cached.
  std::string prefix = which == Frame::First ? "posters/" : "lastframes/";
  // An id v7 that passes the check gives "posters/v7.jpg" for the first frame and
  // "lastframes/v7.jpg" for the last, so the two do not overwrite each other.
  std::string cacheKey = IsPlainID(f->id) ? prefix + f->id + ".jpg" : "";
  const storage::Local& cache = files_.Public();
  if (!cacheKey.empty()) {
    if (auto cached = cache.Open(ctx, cacheKey)) return cached;
  }
  if (auto a = media::Available(); !a) return Fail(a.error());
  auto video = files_.Open(ctx.withOwner(f->ownerID), f->path);
  if (!video) return Fail(Code::Internal, std::string(kMsgReadVideo));
  auto work = media::WorkDir::Make("poster-");
  if (!work) return Fail(internal(work.error()));
  fs::path in = *work / ("in" + media::VideoExt(f->name));
  auto copied = WriteLimited(in, (*video)->reader());
  video->reset();
  if (!copied) return Fail(internal(copied.error()));
  fs::path image = *work / "poster.jpg";
  auto x = which == Frame::First ? media::ExtractFrame(ctx, in, image, 0)
                                 : media::ExtractLastFrame(ctx, in, image);
  if (!x) {
    if (media::IsUnavailable(x.error())) return Fail(x.error());
    return Fail(Code::Internal, "抽帧失败: " + x.error().message);
  }
  if (!cacheKey.empty()) {
    // A failed cache write only means the next request makes the image again.
    if (auto made = storage::File::Open(image)) {
      (void)cache.Save(Ctx(), cacheKey, (*made)->reader(), kJPEG);
    }
  }
  // The open image outlives the work folder's removal until it has been sent.
  auto reopened = storage::File::Open(image);
  if (!reopened) return Fail(internal(reopened.error()));
  return reopened;
}

Result<content::File> Library::ConcatFilesByIDs(const Ctx& ctx,
                                                const std::vector<std::string>& rawIDs,
                                                std::string_view name,
                                                std::string_view rawSubtitles) {
  // A join fails for a missing program (Unavailable) or for its input (Invalid), nothing else.
  auto invalid = [](const Error& e) {
    return media::IsUnavailable(e) ? e : Recode(Code::Invalid, e);
  };
  // The name is checked as it was sent, before clips are copied, so a bad name costs no media
  // work.
  if (auto ok = CheckFileName(name); !ok) return Fail(ok.error());
  std::string subtitles(TrimSpace(rawSubtitles));
  std::vector<std::string> ids;
  for (const auto& raw : rawIDs) {
    std::string_view id = TrimSpace(raw);
    // The second trim handles "file: abc", which yields "abc". A bare "file:" ends up empty and is
    // dropped.
    if (id.starts_with("file:")) id = TrimSpace(id.substr(5));
    if (!id.empty()) ids.emplace_back(id);
  }
  // One clip is enough only when there are subtitles to burn in. Past this block ids holds at
  // least one entry, which copies[0] below relies on. The same id given twice counts as two clips.
  if (ids.size() < 2) {
    if (subtitles.empty()) return Fail(Code::Invalid, std::string(kMsgNeedTwoClips));
    if (ids.empty()) return Fail(Code::Invalid, std::string(kMsgNeedOneClip));
  }
  auto work = media::WorkDir::Make("vconcat-");
  if (!work) return Fail(invalid(work.error()));

  std::vector<fs::path> copies;
  for (size_t j = 0; j < ids.size(); ++j) {
    const std::string& id = ids[j];
    auto f = repo_.GetFile(ctx, id);
    if (!f) return Fail(Code::Invalid, std::string(kMsgClipMissing) + id);
    if (f->path.empty()) return Fail(Code::Invalid, std::string(kMsgClipEmpty) + id);
    auto src = files_.Open(ctx, f->path);
    if (!src) return Fail(invalid(src.error()));
    // The index keeps the copies apart even when an id is repeated or two files share a name, and
    // the list keeps the order the caller asked for.
    fs::path copy = *work / ("in" + std::to_string(j) + media::VideoExt(f->name));
    auto wrote = WriteLimited(copy, (*src)->reader());
    src->reset();
    if (!wrote) return Fail(invalid(wrote.error()));
    copies.push_back(std::move(copy));
  }

  // current names the newest result. A join replaces it, then the subtitle step reads it and
  // replaces it again, so a single clip goes straight to the subtitles.
  fs::path current = copies[0];
  if (copies.size() > 1) {
    current = *work / "merged.mp4";
    if (auto c = media::Concat(ctx, copies, current); !c) return Fail(invalid(c.error()));
  }
  if (!subtitles.empty()) {
    fs::path srt = *work / "subs.srt";
    if (auto w = writePrivateFile(srt, subtitles); !w) return Fail(invalid(w.error()));
    fs::path burned = *work / "subtitled.mp4";
    if (auto b = media::BurnSubtitles(ctx, current, srt, burned); !b) {
      return Fail(invalid(b.error()));
    }
    current = burned;
  }
  auto saved = SaveLocalFileToLibrary(ctx, current.string(), JoinResultName(name), "video/mp4");
  if (!saved) return Fail(invalid(saved.error()));
  return saved;
}

}  // namespace loomhall::library
