// The first and last frame of a library video as JPEG images, made once with ffmpeg and kept in
// the public store's frame cache.
#include <functional>

#include "api/concat.h"
#include "api/files.h"
#include "api/hangup.h"
#include "api/helpers.h"
#include "api/server.h"
#include "base/strings.h"
#include "media/media.h"

namespace loomhall::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMsgNoSuchFile = "文件不存在";
constexpr std::string_view kMsgNotVideo = "该文件不是视频,无法抽帧";
constexpr std::string_view kMsgReadVideo = "读取视频失败";
constexpr std::string_view kJPEG = "image/jpeg";

using Extraction = std::function<Result<void>(const Ctx&, const fs::path&, const fs::path&)>;

// The frame routes answer errors as plain text, not JSON.
void writeText(Response& w, int status, std::string_view text) {
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.write(status, std::string(text) + "\n", "text/plain; charset=utf-8");
}

bool isVideo(const content::File& f) {
  if (ToLowerASCII(f.mime).starts_with("video/")) return true;
  return ToLowerASCII(f.name).ends_with(".mp4");
}

void servePoster(ContentAPI& api, Response& w, Request& r, std::unique_ptr<storage::File> image) {
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Cache-Control", "public, max-age=86400");
  // No modification time: clients revalidate by age only.
  api.serveContent(w, r, std::move(image), std::string(kJPEG), Time{});
}

void serveVideoFrame(ContentAPI& api, Response& w, Request& r, std::string_view prefix,
                     const Extraction& extract) {
  std::string id = r.pathValue("id");
  auto f = api.repo().GetFileAnyOwner(r.ctx, id);
  if (!f) {
    writeText(w, 404, kMsgNoSuchFile);
    return;
  }
  if (!isVideo(*f) || f->path.empty()) {
    writeText(w, 400, kMsgNotVideo);
    return;
  }
  // An id that could not be a key of its own is served fresh each time, never cached.
  std::string cacheKey = IsPlainID(f->id) ? std::string(prefix) + f->id + ".jpg" : "";
  const storage::Local& cache = api.files().Public();
  if (!cacheKey.empty()) {
    if (auto cached = cache.Open(r.ctx, cacheKey)) {
      servePoster(api, w, r, std::move(*cached));
      return;
    }
  }
  if (auto a = media::Available(); !a) {
    writeText(w, 503, a.error().message);
    return;
  }
  auto video = api.files().Open(r.ctx.withOwner(f->ownerID), f->path);
  if (!video) {
    writeText(w, 500, kMsgReadVideo);
    return;
  }
  auto work = media::WorkDir::Make("poster-");
  if (!work) {
    writeText(w, 500, work.error().message);
    return;
  }
  fs::path in = *work / ("in" + media::VideoExt(f->name));
  auto copied = writeLimited(in, (*video)->reader());
  video->reset();
  if (!copied) {
    writeText(w, 500, copied.error().message);
    return;
  }
  fs::path image = *work / "poster.jpg";
  {
    HangupWatch watch(r);
    if (auto x = extract(r.ctx, in, image); !x) {
      if (media::IsUnavailable(x.error())) {
        writeText(w, 503, x.error().message);
      } else {
        writeText(w, 500, "抽帧失败: " + x.error().message);
      }
      return;
    }
  }
  if (!cacheKey.empty()) {
    // A failed cache write only means the next request makes the image again.
    if (auto made = storage::File::Open(image)) {
      (void)cache.Save(Ctx(), cacheKey, (*made)->reader(), kJPEG);
    }
  }
  auto reopened = storage::File::Open(image);
  if (!reopened) {
    writeText(w, 500, reopened.error().message);
    return;
  }
  // The open image outlives the work folder's removal until it has been sent.
  servePoster(api, w, r, std::move(*reopened));
}

}  // namespace

void ContentAPI::filePoster(Response& w, Request& r) {
  serveVideoFrame(*this, w, r, "posters/",
                  [](const Ctx& ctx, const fs::path& video, const fs::path& image) {
                    return media::ExtractFrame(ctx, video, image, 0);
                  });
}

void ContentAPI::fileLastFrame(Response& w, Request& r) {
  serveVideoFrame(*this, w, r, "lastframes/",
                  [](const Ctx& ctx, const fs::path& video, const fs::path& image) {
                    return media::ExtractLastFrame(ctx, video, image);
                  });
}

}  // namespace loomhall::api
