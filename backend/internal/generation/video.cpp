/*
 * Shapes video and 3D requests, submits them as tasks and polls until they end. The free functions
 * edit the JSON body in place or judge it; the Road methods call them, then pass the body to
 * forwardVideo, which both kinds of generation share. A finished task is rewritten as the data
 * list that the result reader understands. A video request holding both text and pictures may lose
 * one of them, either before the first submission or for a single second attempt.
 */
#include "generation/video.h"

#include <chrono>
#include <functional>

#include "base/strings.h"
#include "content/session_ctx.h"
#include "generation/calllog.h"
#include "generation/catalog.h"
#include "generation/result.h"
#include "generation/road.h"
#include "mime/mime.h"
#include "modelcap/modelcap.h"

namespace loomhall::generation {
namespace {

constexpr size_t kTaskIDReplyCut = 300;

bool nonBlankText(const Json& body, std::string_view key) {
  return !IsBlank(JSONText(body, key));
}

bool nonEmptyList(const Json& body, std::string_view key) {
  auto it = body.find(key);
  return it != body.end() && it->is_array() && !it->empty();
}

// Creates the member when it is missing and replaces anything that isn't an object. Call it only
// when there is something to store, or the body gains an empty metadata.
Json& metadataOf(Json& body) {
  Json& m = body["metadata"];
  if (!m.is_object()) m = Json::object();
  return m;
}

// Accepts what intValue reads as whole, so 8, 8.0 and "8" pass while 0, -1 and 2.5 fail. The upper
// bound keeps the narrowing to int lossless.
Result<int> positiveSeconds(std::string_view model, const Json& v) {
  auto n = intValue(v);
  if (!n || *n <= 0 || *n > INT32_MAX)
    return Fail(Code::Invalid, "模型 " + std::string(model) + " 时长必须是正整数秒");
  return static_cast<int>(*n);
}

std::string keptInput(TextImagePolicy p) {
  return p == TextImagePolicy::KeepText ? "文案" : "图片";
}

void recordVideoInputAdjustment(const Ctx& ctx, std::string_view model, std::string_view reason,
                                TextImagePolicy p) {
  logVideoInputAdjustment(ctx, model, reason, keptInput(p));
}

// A task id fit to be one path segment of the poll URL.
bool usableTaskID(std::string_view id) {
  // Dots need no escaping in a path, so an id of ".." would turn the poll address into its parent.
  return !id.empty() && id != "." && id != "..";
}

}  // namespace

void RegisterModelMIMETypes() {
  // The outcome is ignored on purpose of the loop: one type that can't be added doesn't stop the
  // rest.
  for (const auto& [ext, type] : modelMIMETypes) (void)mime::Add(ext, type);
}

// Leaves the body with a duration in whole seconds as the model's rules resolve it, or fails
// without changing it. For {"seconds":"8"} the request is 8 and given is true.
Result<void> normalizeVideoDurationBody(std::string_view model, Json& body) {
  int requested = 0;
  bool given = false;
  // A duration that is present wins over seconds and must be valid, even when it is null. A blank
  // seconds text, by contrast, counts as not given.
  if (auto it = body.find("duration"); it != body.end()) {
    auto s = positiveSeconds(model, *it);
    if (!s) return Fail(s.error());
    requested = *s;
    given = true;
  } else if (auto sec = body.find("seconds");
             sec != body.end() &&
             !(sec->is_string() && IsBlank(sec->get_ref<const std::string&>()))) {
    auto s = positiveSeconds(model, *sec);
    if (!s) return Fail(s.error());
    requested = *s;
    given = true;
  }
  // The flag tells a missing duration apart from a requested one; when nothing was given the
  // number passed is 0.
  auto d = modelcap::ResolveVideoDuration(model, requested, given);
  if (!d) return Fail(d.error());
  body["duration"] = *d;
  return {};
}

// Bodies of other models pass through untouched. Values are checked here but also copied into
// metadata, and the top-level members stay.
Result<void> normalizeDoubaoSeedanceVideoBody(Json& body) {
  std::string model(TrimSpace(JSONText(body, "model")));
  if (ToLowerASCII(model).find("doubao-seedance") == std::string::npos) return {};
  // A missing resolution stays missing and a blank one is removed. " 720P " is stored as "720p",
  // and a value outside the three sizes is an error.
  if (body.contains("resolution")) {
    std::string r = ToLowerASCII(TrimSpace(JSONText(body, "resolution")));
    if (r.empty()) {
      body.erase("resolution");
    } else if (r == "480p" || r == "720p" || r == "1080p") {
      body["resolution"] = r;
    } else {
      return Fail(Code::Invalid, model + " 分辨率仅支持 480p、720p 或 1080p");
    }
  }
  std::string ratio(TrimSpace(JSONText(body, "aspect_ratio")));
  // "adaptive" stays when a picture or a reference mode is present; a pure text request gets 16:9
  // instead. This must come before the copy into metadata, which would otherwise carry the old
  // word.
  if (ToLowerASCII(ratio) == "adaptive" && isTextToVideoBody(body)) {
    ratio = "16:9";
    body["aspect_ratio"] = ratio;
  }
  if (!ratio.empty()) metadataOf(body)["ratio"] = ratio;
  if (auto a = body.find("audio"); a != body.end() && a->is_boolean()) {
    // Read out before metadataOf, which may add a member to the body that the iterator points
    // into.
    bool audio = a->get<bool>();
    metadataOf(body)["generate_audio"] = audio;
  }
  return {};
}

// An unknown or missing status counts as running, so the poll loop goes on instead of failing on a
// word it doesn't know.
TaskState videoTaskState(const Json& poll) {
  std::string status = ToLowerASCII(JSONText(poll, "status"));
  if (status == "success" || status == "completed" || status == "succeeded")
    return TaskState::Succeeded;
  if (status == "error" || status == "failed" || status == "canceled" || status == "cancelled")
    return TaskState::Failed;
  return TaskState::Running;
}

// The mode is judged first: a reference mode isn't text-to-video even when no picture is attached.
// A non-empty images list counts without a look at its elements.
bool isTextToVideoBody(const Json& body) {
  std::string mode = ToLowerASCII(TrimSpace(JSONText(body, "mode")));
  if (mode == "r2v" || mode == "reference" || mode == "multi_image") return false;
  if (nonBlankText(body, "input_reference") || nonBlankText(body, "image")) return false;
  return !nonEmptyList(body, "images");
}

// Ignores the mode and looks at content alone. It turns false once applyTextImagePolicy has
// removed one side, which is what rules out a further retry.
bool hasVideoTextAndImage(const Json& body) {
  if (!nonBlankText(body, "prompt")) return false;
  return nonBlankText(body, "input_reference") || nonBlankText(body, "image") ||
         nonEmptyList(body, "images");
}

// Matches whole names, not parts of them. None means that both inputs are tried and the gateway's
// answer decides.
TextImagePolicy knownVideoTextImagePolicy(std::string_view model) {
  std::string m = ToLowerASCII(TrimSpace(model));
  if (m == "strict-t2v" || m == "text-only-video") return TextImagePolicy::KeepText;
  if (m == "strict-i2v" || m == "image-only-video") return TextImagePolicy::KeepImages;
  return TextImagePolicy::None;
}

// Chooses what to keep after a refusal: the text if the mode asks for text to video, the pictures
// in every other case, a missing mode included.
TextImagePolicy videoTextImagePolicyForScene(const Json& body) {
  std::string mode = ToLowerASCII(TrimSpace(JSONText(body, "mode")));
  if (mode == "t2v" || mode == "text" || mode == "文生" || mode == "text-to-video")
    return TextImagePolicy::KeepText;
  return TextImagePolicy::KeepImages;
}

// All four words must occur, in any order and case, as in "Either text or image, not both".
bool isTextImageExclusiveError(const Error& e) {
  std::string t = ToLowerASCII(e.message);
  for (std::string_view w : {"either", "text", "image", "both"}) {
    if (t.find(w) == std::string::npos) return false;
  }
  return true;
}

void applyTextImagePolicy(Json& body, TextImagePolicy p) {
  if (p == TextImagePolicy::KeepText) {
    body.erase("input_reference");
    body.erase("image");
    body.erase("images");
  } else if (p == TextImagePolicy::KeepImages) {
    body.erase("prompt");
  }
}

// Null and empty text stay where they are. Other values, 0 included, move and replace a member of
// the same name in metadata.
void moveIntoMetadata(Json& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return;
  // The value is moved out before the erase, which would destroy it.
  Json v = std::move(*it);
  body.erase(std::string(key));
  metadataOf(body)[std::string(key)] = std::move(v);
}

// Builds a new object, so only model, prompt, images and metadata can reach the gateway.
// References are gathered with input_reference first, then the images in their order; repeats are
// kept.
Result<Json> model3DBody(const Json& body) {
  std::string model = JSONText(body, "model");
  std::string prompt(TrimSpace(JSONText(body, "prompt")));
  std::vector<std::string> refs;
  if (nonBlankText(body, "input_reference")) refs.push_back(JSONText(body, "input_reference"));
  if (auto it = body.find("images"); it != body.end() && it->is_array()) {
    for (const Json& el : *it) {
      if (el.is_string() && !IsBlank(el.get_ref<const std::string&>()))
        refs.push_back(el.get<std::string>());
    }
  }
  bool rig = model3DMode(model) == "rig";
  if (rig) {
    if (refs.empty()) return Fail(Code::Invalid, "绑定骨骼需要先连一个 3D 模型");
    // Rigging works on one model, so further references are dropped here, while the other modes
    // refuse too many.
    refs.resize(1);
  } else {
    if (refs.empty() && prompt.empty()) return Fail(Code::Invalid, "请写一段描述,或连上一张图片");
    if (refs.size() > kMaxModel3DRefs)
      return Fail(Code::Invalid,
                  "最多用 " + std::to_string(kMaxModel3DRefs) + " 张图(前、左、后、右)");
  }
  // Checked before the prompt's use is decided, so a text over the limit fails even when pictures
  // would replace it.
  if (CodePointCount(prompt) > kMaxModel3DPrompt)
    return Fail(Code::Invalid, "描述最多 " + std::to_string(kMaxModel3DPrompt) + " 个字");
  Json out = Json::object();
  out["model"] = model;
  // The prompt is sent only when there are no references and the mode isn't rig; otherwise the
  // pictures or the model stand alone.
  if (!rig && refs.empty() && !prompt.empty()) out["prompt"] = prompt;
  if (!refs.empty()) out["images"] = refs;
  if (auto m = body.find("metadata"); m != body.end() && m->is_object() && !m->empty())
    out["metadata"] = *m;
  return out;
}

Result<std::string> Road::forwardVideoGeneration(const Ctx& ctx, std::string_view base,
                                                 std::string_view model, Json body) const {
  moveIntoMetadata(body, "seed");
  moveIntoMetadata(body, "negative_prompt");
  // For a model known to take one kind of input the other is removed up front, which saves a
  // refused submission.
  if (auto p = knownVideoTextImagePolicy(model);
      p != TextImagePolicy::None && hasVideoTextAndImage(body)) {
    applyTextImagePolicy(body, p);
    recordVideoInputAdjustment(ctx, model, "模型输入能力", p);
  }
  auto out = forwardVideo(ctx, base, body);
  // The error may come from the submission or from a task that failed later, as both return their
  // message here. After the step above the body no longer holds both kinds, so such a request
  // isn't retried.
  if (out || !hasVideoTextAndImage(body) || !isTextImageExclusiveError(out.error())) return out;
  auto p = videoTextImagePolicyForScene(body);
  applyTextImagePolicy(body, p);
  recordVideoInputAdjustment(ctx, model, "网关返回图文互斥", p);
  // The outcome of the second attempt is final, whatever it is.
  return forwardVideo(ctx, base, body);
}

Result<std::string> Road::forwardVideo(const Ctx& ctx, std::string_view base,
                                       const Json& body) const {
  using Clock = std::chrono::steady_clock;
  auto submitted =
      gateway_.mediaDo(ctx, "POST", std::string(base) + "/videos", std::string(DumpJSON(body)));
  if (!submitted) return Fail(submitted.error());
  auto reply = ParseJSON(*submitted);
  if (!reply || !reply->is_object())
    return Fail(Code::Unavailable,
                "解析视频任务提交响应失败: " +
                    (reply ? std::string("响应不是对象") : reply.error().message));
  // task_id has priority; id is read when that gives no text.
  std::string id = JSONText(*reply, "task_id");
  if (id.empty()) id = JSONText(*reply, "id");
  if (!usableTaskID(id))
    return Fail(Code::Unavailable,
                std::string(kMsgNoTaskID) + Truncate(*submitted, kTaskIDReplyCut));
  const std::string pollURL = std::string(base) + "/videos/" + PathEscape(id);
  const auto every = gateway_.timings().videoPollEvery;
  // Polls follow a fixed schedule counted from the submission, so the time a poll takes isn't
  // added to the wait.
  auto next = Clock::now() + every;
  int failed = 0;
  // A task that ended is read here, its `error` member included.
  const std::function<bool(const Json&)> ended = [](const Json& reply) {
    return reply.is_object() && videoTaskState(reply) != TaskState::Running;
  };
  while (true) {
    if (auto slept = sleepWithContext(ctx, next - Clock::now()); !slept) return Fail(slept.error());
    if (ctx.done()) return Fail(ctx.err());
    next += every;
    // A slow poll must not lead to a burst of catch-up polls. With 20 ms between polls and one
    // from 20 to 70, the next starts at once and the one after it is due at 90, not 60.
    if (next < Clock::now()) next = Clock::now() + every;
    auto polled = gateway_.mediaPoll(ctx, pollURL, ended);
    if (!polled) {
      // Counts failures in a row, since a readable reply sets the counter back to 0. A cancelled
      // context ends the loop without using up the allowance.
      if (++failed >= gateway_.timings().videoMaxFailedPolls || ctx.done())
        return Fail(polled.error());
      continue;
    }
    auto poll = ParseJSON(*polled);
    // A reply that arrived but can't be read ends the task at once and isn't counted as a failed
    // poll.
    if (!poll) return Fail(poll.error());
    if (!poll->is_object()) return Fail(Code::Unavailable, "视频任务状态不是对象");
    failed = 0;
    TaskState state = videoTaskState(*poll);
    if (state == TaskState::Succeeded) {
      std::string url;
      // The address is taken from metadata.url alone; a url elsewhere in the reply isn't looked
      // at.
      if (auto m = poll->find("metadata"); m != poll->end() && m->is_object())
        url = JSONText(*m, "url");
      // A success with nothing to show is no success.
      if (IsBlank(url)) return Fail(Code::Unavailable, std::string(kMsgVideoFailed));
      Json item = Json::object();
      item["url"] = url;
      Json result = Json::object();
      result["data"] = Json::array({item});
      return DumpJSON(result);
    }
    if (state == TaskState::Failed) {
      std::string message;
      if (auto e = poll->find("error"); e != poll->end() && e->is_object())
        message = JSONText(*e, "message");
      // The gateway's own message is passed on when it has one, and forwardVideoGeneration looks
      // in it for the text-or-image refusal.
      return Fail(Code::Unavailable, IsBlank(message) ? std::string(kMsgVideoFailed) : message);
    }
  }
}

// Turns a library reference into an address the gateway can fetch: find the file, get its cloud
// id, then ask the drive for a download address. Inline data is refused, and other references come
// back unchanged.
Result<std::string> Road::publicMediaURL(const Ctx& ctx, std::string_view ref) const {
  if (ref.starts_with("data:")) return Fail(Code::Invalid, "3D 生成需要先把图片存进素材库");
  if (!ref.starts_with("file:")) return std::string(ref);
  // Skips the 5 characters of "file:", so "file:f1" looks up "f1".
  auto f = repo_.GetFile(ctx, ref.substr(5));
  if (!f) return Fail(Wrap("找不到素材", f.error()));
  if (!uploadToCloud_) return Fail(Code::Unavailable, "上传图片失败: 云盘未接入");
  auto cloudID = uploadToCloud_(ctx, *f);
  if (!cloudID) {
    // The quota test is optional; without it a full drive is reported like any other upload error.
    if (isQuota_ && isQuota_(cloudID.error()))
      return Fail(Code::Unavailable,
                  "云盘空间不足,3D 生成要先把图片传到云盘,请清理云盘或扩容后再试");
    return Fail(Wrap("上传图片失败", cloudID.error()));
  }
  auto data =
      home_.CallJSON(ctx, "GET", "/api/v1/storage/files/" + PathEscape(*cloudID) + "/download-url",
                     std::nullopt, content::homeTokenFromCtx(ctx));
  if (!data) return Fail(Wrap("取图片地址失败", data.error()));
  std::string url;
  if (auto d = ParseJSON(*data); d && d->is_object()) url = JSONText(*d, "url");
  if (url.empty()) return Fail(Code::Unavailable, "云盘没有返回图片地址");
  return url;
}

// The body is a copy, so references can be replaced in place. One that can't be turned into an
// address fails the generation before a task is submitted.
Result<std::string> Road::forwardModel3D(const Ctx& ctx, std::string_view base, Json body) const {
  if (auto it = body.find("input_reference");
      it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    auto u = publicMediaURL(ctx, it->get_ref<const std::string&>());
    if (!u) return Fail(u.error());
    *it = std::move(*u);
  }
  if (auto it = body.find("images"); it != body.end() && it->is_array()) {
    for (Json& el : *it) {
      if (!el.is_string() || el.get_ref<const std::string&>().empty()) continue;
      auto u = publicMediaURL(ctx, el.get_ref<const std::string&>());
      if (!u) return Fail(u.error());
      el = std::move(*u);
    }
  }
  // Runs after the replacement, so the shaped body holds addresses and no library references.
  auto shaped = model3DBody(body);
  if (!shaped) return Fail(shaped.error());
  auto out = forwardVideo(ctx, base, *shaped);
  // Swaps the general video failure text for the 3D one and keeps the code; a message from the
  // gateway itself passes through.
  if (!out && out.error().message.find(kMsgVideoFailed) != std::string::npos)
    return Fail(out.error().code, std::string(kMsgModel3DFailed));
  return out;
}

}  // namespace loomhall::generation
