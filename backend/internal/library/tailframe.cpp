/*
 * Turns the last frame of a stored video into a new JPEG library file: the video is copied into a
 * work folder, the frame is cut there, and the result is saved under the caller's context.
 */
#include "base/strings.h"
#include "library/library.h"
#include "media/media.h"

namespace loomhall::library {

Result<content::File> Library::ExtractLastFrameFile(const Ctx& ctx, std::string_view ref) {
  if (auto ok = media::Available(); !ok) return Fail(ok.error());
  std::string_view id = TrimSpace(ref);
  if (id.starts_with("file:")) id = id.substr(5);
  auto f = repo_.GetFile(ctx, id);
  if (!f) return Fail(Code::Invalid, "素材不存在或无权访问: " + std::string(id));
  if (f->path.empty()) return Fail(Code::Invalid, "素材没有内容: " + std::string(id));
  auto src = files_.Open(ctx, f->path);
  if (!src) return Fail(src.error());
  auto work = media::WorkDir::Make("wf-tail-");
  if (!work) return Fail(work.error());
  std::filesystem::path in = *work / ("in" + media::VideoExt(f->name));
  auto wrote = WriteLimited(in, (*src)->reader());
  // The stored source is closed once the copying ends, before its result is checked, so it is not
  // held open during the extraction.
  src->reset();
  if (!wrote) return Fail(wrote.error());
  std::filesystem::path tail = *work / "tail.jpg";
  if (auto e = media::ExtractLastFrame(ctx, in, tail); !e)
    return Fail(Wrap("尾帧抽取失败", e.error()));
  return SaveLocalFileToLibrary(ctx, tail.string(), "尾帧.jpg", "image/jpeg");
}

}  // namespace loomhall::library
