#include "api/video_routes.h"

#include "api/helpers.h"
#include "api/serve.h"
#include "base/strings.h"
#include "media/media.h"

namespace loomhall::api {
namespace {

constexpr size_t kJoinBodyLimit = 1 << 20;
// Past this the rest of an oversized body is no longer read.
constexpr size_t kJoinBodyDrain = 256u << 20;
constexpr std::string_view kMsgBadJoinJSON = "请求体不是合法的 JSON";

struct JoinRequest {
  std::vector<std::string> fileIDs;
  std::string name, subtitles, projectID;
};

// Members of the wrong type make the body as unreadable as bad JSON; null leaves the default.
bool readJoinRequest(const Json& j, JoinRequest& out) {
  std::optional<std::string> name, subtitles, projectID;
  if (TakeTextList(j, "file_ids", out.fileIDs) || TakeText(j, "name", name) ||
      TakeText(j, "subtitle_srt", subtitles) || TakeText(j, "project_id", projectID))
    return false;
  out.name = name.value_or("");
  out.subtitles = subtitles.value_or("");
  out.projectID = projectID.value_or("");
  return true;
}

}  // namespace

void VideoRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  mux.handle("GET", "/api/files/:id/poster", route(this, &VideoRoutes::filePoster));
  mux.handle("GET", "/api/files/:id/lastframe", route(this, &VideoRoutes::fileLastFrame));
  mux.handle("POST", "/api/video/concat", route(this, &VideoRoutes::concatVideos), signedIn);
}

void VideoRoutes::filePoster(Response& w, Request& r) {
  serveFrame(w, r, library::Frame::First);
}

void VideoRoutes::fileLastFrame(Response& w, Request& r) {
  serveFrame(w, r, library::Frame::Last);
}

void VideoRoutes::serveFrame(Response& w, Request& r, library::Frame which) {
  // Making a frame can take long; a client that leaves ends it and its ffmpeg child.
  auto watch = watchHangup(r);
  auto image = library.VideoFrame(r.ctx, r.pathValue("id"), which);
  if (!image) {
    // The frame routes answer errors as plain text, not JSON.
    writeText(w, statusOf(image.error().code), image.error().message);
    return;
  }
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Cache-Control", "public, max-age=86400");
  // No modification time: clients revalidate by age only.
  serveContent(w, r, std::move(*image), "image/jpeg", Time{});
}

void VideoRoutes::concatVideos(Response& w, Request& r) {
  if (auto a = media::Available(); !a) {
    fail(w, a.error());
    return;
  }
  // Only the first 1 MiB counts; the rest is read and dropped so the connection stays in step.
  std::string head;
  size_t seen = 0;
  r.streamBody([&](const char* data, size_t n) {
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
  auto pc = projects.ProjectContext(r.ctx, req.projectID);
  if (!pc) {
    fail(w, pc.error());
    return;
  }
  // A join can take minutes; a client that leaves ends it and its ffmpeg children.
  auto watch = watchHangup(r);
  auto f = library.ConcatFilesByIDs(*pc, req.fileIDs, req.name, req.subtitles);
  if (!f) {
    fail(w, f.error());
    return;
  }
  Json j = Json::object();
  j["file_id"] = f->id;
  j["file"] = "file:" + f->id;
  j["name"] = f->name;
  j["size"] = f->size;
  j["subtitled"] = !IsBlank(req.subtitles);
  writeJSON(w, 200, j);
}

}  // namespace loomhall::api
