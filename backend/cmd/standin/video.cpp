// Video and 3D tasks of the stand-in's gateway.
//
//   POST /videos       {model, ...}: {"task_id":"vt-N"}, or only {"id":"vt-N"} when the model
//                      holds "only-id"; a body with both a prompt and images for a model holding
//                      "exclusive" is refused with "either text or image, not both"
//   GET  /videos/{id}  walks pending, running, then success with metadata.url on the result-file
//                      host: a playable clip in the colour the prompt names, as many seconds
//                      long as `duration` asks (clips.cpp), or a GLB for a 3D task (a body
//                      without `duration`);
//                      an id it did not hand out walks the same way
// Other walks (failures, empty URLs, 5xx, plain text) come from scripted replies.
#include <algorithm>
#include <cmath>
#include <string>

#include "standin.h"

namespace loomhall::standin {
namespace {

constexpr const char* kBase = "/api/v1/model-gateway/v1";

Reply videoError(int status, const std::string& message) {
  return Reply{status, DumpJSON(Json{{"error", Json{{"message", message}, {"type", "invalid"}}}})};
}

bool hasImages(const Json& b) {
  auto text = [&](const char* k) {
    return b.contains(k) && b[k].is_string() && !b[k].get<std::string>().empty();
  };
  return text("input_reference") || text("image") ||
         (b.contains("images") && b["images"].is_array() && !b["images"].empty());
}

Reply submit(World& w, const Call& c) {
  if (!w.signedIn(c)) return Unauthorized();
  if (!c.body.is_object()) return videoError(400, "body is not JSON");
  std::string model = c.body.value("model", "");
  if (model.empty()) return videoError(400, "missing model");
  bool prompt = c.body.contains("prompt") && c.body["prompt"].is_string() &&
                !c.body["prompt"].get<std::string>().empty();
  if (model.find("exclusive") != std::string::npos && prompt && hasImages(c.body))
    return videoError(400, "Either text or image input is accepted, not both");
  std::string id = "vt-" + std::to_string(++w.videoSeq);
  w.videoPolls[id] = 0;
  w.videoIs3D[id] = !c.body.contains("duration");
  if (!w.videoIs3D[id]) w.videoSeconds[id] = ClipSeconds(c.body["duration"]);
  w.videoColour[id] = ClipColour(c.body.contains("prompt") && c.body["prompt"].is_string()
                                     ? c.body["prompt"].get<std::string>()
                                     : "");
  std::string key = model.find("only-id") != std::string::npos ? "id" : "task_id";
  return Reply{200, DumpJSON(Json{{key, id}})};
}

Reply poll(World& w, const Call& c) {
  if (!w.signedIn(c)) return Unauthorized();
  const std::string& id = c.params.at("id");
  // A task id the stand-in did not hand out (a scripted submission) walks from the start.
  int n = ++w.videoPolls[id];
  if (n == 1) return Reply{200, R"({"status":"pending"})"};
  if (n == 2) return Reply{200, R"({"status":"running"})"};
  auto colour = w.videoColour.find(id);
  auto seconds = w.videoSeconds.find(id);
  std::string file =
      w.videoIs3D[id]
          ? id + ".glb?size=2048&type=model/gltf-binary"
          : id + ".mp4?clip=" + (colour == w.videoColour.end() ? "gray" : colour->second) +
                "&seconds=" +
                std::to_string(seconds == w.videoSeconds.end() ? kDefaultClipSeconds
                                                               : seconds->second);
  Json reply = {{"status", "success"}, {"metadata", {{"url", w.filesBase + "/files/" + file}}}};
  return Reply{200, DumpJSON(reply)};
}

}  // namespace

int ClipSeconds(const Json& asked) {
  double s = kDefaultClipSeconds;
  if (asked.is_number()) {
    s = asked.get<double>();
  } else if (asked.is_string()) {
    try {
      s = std::stod(asked.get<std::string>());
    } catch (...) {
    }
  }
  if (!std::isfinite(s)) s = kDefaultClipSeconds;
  return std::clamp(static_cast<int>(std::lround(s)), 1, kMaxClipSeconds);
}

void AddVideoRoutes(Routes& routes) {
  std::string b = kBase;
  routes.push_back({"POST", b + "/videos", submit});
  routes.push_back({"GET", b + "/videos/{id}", poll});
}

}  // namespace loomhall::standin
