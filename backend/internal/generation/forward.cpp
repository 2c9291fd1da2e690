/*
 * Turns a generation request into gateway calls: it merges the parameters into one JSON body,
 * settles the model, inlines stored files as data URLs and branches by type. Video and 3D bodies
 * are handed on from here, while images are sent by this code. An image request goes out as JSON
 * when it has no references or the model is Seedream; otherwise the references are turned back
 * into bytes and posted as a multipart edit. The references must be inlined before that branch,
 * since `readImageRef` knows only data URLs and web addresses.
 */
#include "base/strings.h"
#include "generation/calllog.h"
#include "generation/result.h"
#include "generation/road.h"
#include "generation/video.h"
#include "mime/mime.h"
#include "platform/secret.h"

namespace loomhall::generation {
namespace {

constexpr std::string_view kMsgRefReadFailed = "读取参考图失败";
constexpr std::string_view kOctetStream = "application/octet-stream";

// The pointer borrows from `obj`, so it is good only while that object lives unchanged.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Only a missing key, null and "" count as absent; 0, false and an empty list are real values and
// get sent.
bool presentValue(const Json* v) {
  if (!v || v->is_null()) return false;
  return !(v->is_string() && v->get_ref<const std::string&>().empty());
}

// A form with a random boundary, one part after the other.
class Multipart {
 public:
  // A random boundary makes it very unlikely that the bytes of an image contain it and end a part
  // early.
  Multipart() : boundary_("loomhall-" + RandomHex(16)) {}
  void field(std::string_view name, std::string_view value) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
             "\"\r\n\r\n" + std::string(value) + "\r\n";
  }
  void file(std::string_view name, std::string_view filename, std::string_view type,
            std::string_view data) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
             "\"; filename=\"" + std::string(filename) +
             "\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n";
    body_.append(data);
    body_ += "\r\n";
  }
  // Moves the body out, so it is called once and after the last part. The boundary stays, which
  // keeps `contentType` usable afterwards.
  std::string finish() {
    body_ += "--" + boundary_ + "--\r\n";
    return std::move(body_);
  }
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  std::string boundary_;
  std::string body_;
};

}  // namespace

Result<std::string> Road::forwardGeneration(const Ctx& ctx, std::string_view type,
                                            std::string_view model, std::string_view prompt,
                                            std::string_view params) const {
  Json body = Json::object();
  // Blank text and a JSON null both mean no parameters; a list, number or string is refused,
  // because the keys below need an object.
  if (!IsBlank(params)) {
    auto parsed = ParseJSON(params);
    if (!parsed) return Fail(Code::Invalid, "生成参数不是合法的 JSON: " + parsed.error().message);
    if (parsed->is_object()) {
      body = std::move(*parsed);
    } else if (!parsed->is_null()) {
      return Fail(Code::Invalid, "生成参数不是合法的 JSON: 参数不是对象");
    }
  }
  // The arguments win over the parameters: {"prompt":"a"} with the prompt "b" sends "b". An empty
  // prompt leaves "a" in place.
  if (!prompt.empty()) body["prompt"] = prompt;
  std::string resolved(model);
  if (resolveModel_) {
    auto m = resolveModel_(ctx, type, model);
    if (!m) return Fail(m.error());
    resolved = std::move(*m);
  }
  body["model"] = resolved;
  // The paths appended later start with a slash, so a base ending in "/v1/" would otherwise give
  // "/v1//images/generations".
  std::string base = gateway_.BaseURL();
  while (base.ends_with('/')) base.pop_back();

  // Leaves before any reference is resolved, so `forwardModel3D` gets them as the caller wrote
  // them.
  if (type == "model3d") return forwardModel3D(ctx, base, std::move(body));
  const bool video = type == "video";
  if (video) {
    // Runs on the resolved model, not the requested one, and before the references, so a refused
    // body costs no file read.
    if (auto ok = normalizeVideoDurationBody(resolved, body); !ok) return Fail(ok.error());
    if (auto ok = normalizeDoubaoSeedanceVideoBody(body); !ok) return Fail(ok.error());
    if (auto it = body.find("input_reference");
        it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      auto r = resolveMediaRef(ctx, it->get_ref<const std::string&>());
      if (!r) return Fail(Wrap("读取首帧图失败", r.error()));
      *it = std::move(*r);
    }
  }
  // Entries that are empty or not strings are dropped without an error, and the rest keep their
  // order. One unreadable reference fails the whole request.
  if (auto it = body.find("images"); it != body.end() && it->is_array() && !it->empty()) {
    Json refs = Json::array();
    for (const Json& el : *it) {
      if (!el.is_string() || el.get_ref<const std::string&>().empty()) continue;
      auto r = resolveMediaRef(ctx, el.get_ref<const std::string&>());
      if (!r) return Fail(Wrap(kMsgRefReadFailed, r.error()));
      refs.push_back(std::move(*r));
    }
    *it = std::move(refs);
  }
  if (video) return forwardVideoGeneration(ctx, base, resolved, std::move(body));
  return forwardImage(ctx, base, body);
}

// Only the "file:" prefix is handled: "file:abc" looks up the record "abc", and anything else
// comes back unchanged.
Result<std::string> Road::resolveMediaRef(const Ctx& ctx, std::string_view ref) const {
  if (!ref.starts_with("file:")) return std::string(ref);
  auto f = repo_.GetFile(ctx, ref.substr(5));
  if (!f) return Fail(f.error());
  // The recorded size refuses a large file before it is opened; the read loop counts again because
  // the record may not match the bytes on disk. Exactly `kMaxRefImage` bytes still pass.
  if (f->size > static_cast<int64_t>(kMaxRefImage)) return Fail(Code::TooLarge, "参考图过大");
  auto opened = files_.Open(ctx, f->path);
  if (!opened) return Fail(opened.error());
  std::string bytes;
  std::string buf(64 << 10, '\0');
  auto read = (*opened)->reader();
  while (true) {
    auto n = read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    if (bytes.size() + *n > kMaxRefImage) return Fail(Code::TooLarge, "参考图过大");
    bytes.append(buf.data(), *n);
  }
  // `readImageRef` treats this fallback type as unknown and works the real one out from the bytes.
  std::string type = f->mime.empty() ? std::string(kOctetStream) : f->mime;
  return "data:" + type + ";base64," + platform::Base64Encode(bytes);
}

Result<std::string> Road::forwardImage(const Ctx& ctx, std::string_view base,
                                       const Json& body) const {
  auto out = sendImage(ctx, base, body);
  // A reply whose `data` is no list, or lists nothing usable, made no image.
  if (out && !hasResultMedia(*out)) return Fail(Code::Unavailable, std::string(kMsgNoRefs));
  return out;
}

Result<std::string> Road::sendImage(const Ctx& ctx, std::string_view base, const Json& body) const {
  // Checked first, so a refused count causes no download and no gateway call.
  if (auto ok = checkImageCount(body); !ok) return Fail(ok.error());
  static const Json kNull;
  const Json* images = member(body, "images");
  std::vector<std::string> refs = imageRefStrings(images ? *images : kNull);
  std::string model = formFieldText(member(body, "model"));

  // Seedream models take references inside the JSON body. One reference is written as a plain
  // string, two or more as a list.
  if (refs.empty() || isSeedreamModel(model)) {
    Json out = Json::object();
    const Json* m = member(body, "model");
    const Json* p = member(body, "prompt");
    // Model and prompt are written even when missing, as null. Other parameters pass only if
    // `imageParamKeys` names them, so an unknown key never reaches the gateway on this path.
    out["model"] = m ? *m : Json();
    out["prompt"] = p ? *p : Json();
    if (refs.size() == 1) {
      out["image"] = refs[0];
    } else if (!refs.empty()) {
      out["image"] = refs;
    }
    for (std::string_view key : imageParamKeys) {
      const Json* v = member(body, key);
      if (presentValue(v)) out[std::string(key)] = *v;
    }
    return gateway_.mediaDo(ctx, "POST", std::string(base) + "/images/generations", DumpJSON(out));
  }

  std::vector<ImageRefData> data;
  data.reserve(refs.size());
  // All references are read before the form is built, so a bad one stops the request before
  // anything is posted.
  for (const auto& ref : refs) {
    auto d = readImageRef(ctx, ref);
    if (!d) return Fail(Wrap(kMsgRefReadFailed, d.error()));
    data.push_back(std::move(*d));
  }
  auto out = postImageEdit(ctx, base, body, data, true);
  // A second try drops the size, for gateways that refuse the edit call because of it. It needs a
  // size in the body and this exact phrase in the error; without a size the second form would
  // equal the first.
  if (!out && !formFieldText(member(body, "size")).empty() &&
      out.error().message.find("不支持该接口") != std::string::npos) {
    out = postImageEdit(ctx, base, body, data, false);
  }
  // Judges the last attempt made. The error code is kept and the gateway's text goes in the
  // brackets.
  if (!out && isEditUnsupported(out.error())) {
    return Fail(out.error().code,
                "模型 " + model +
                    " 暂不支持参考图,请换 qwen-image、z-image-turbo 或豆包 Seedream 系列(" +
                    out.error().message + ")");
  }
  return out;
}

Result<std::string> Road::postImageEdit(const Ctx& ctx, std::string_view base, const Json& body,
                                        const std::vector<ImageRefData>& refs,
                                        bool withSize) const {
  Multipart form;
  for (std::string_view key : {std::string_view("model"), std::string_view("prompt")}) {
    std::string v = formFieldText(member(body, key));
    if (!v.empty()) form.field(key, v);
  }
  for (std::string_view key : imageParamKeys) {
    if (!withSize && key == "size") continue;
    std::string v = formFieldText(member(body, key));
    if (!v.empty()) form.field(key, v);
  }
  // Every file uses the field name "image"; the file names count from 1, as in "ref-1", "ref-2",
  // in reference order.
  for (size_t i = 0; i < refs.size(); ++i) {
    form.file("image", "ref-" + std::to_string(i + 1) + imageRefExtension(refs[i].mimeType),
              refs[i].mimeType, refs[i].data);
  }
  std::string type = form.contentType();
  return gateway_.mediaDoMultipart(ctx, std::string(base) + "/images/edits", form.finish(), type);
}

Result<ImageRefData> Road::readImageRef(const Ctx& ctx, std::string_view ref) const {
  ImageRefData out;
  if (ref.starts_with("data:")) {
    auto comma = ref.find(',');
    // For "data:image/png;base64,AAAA" the comma is at 21, so the head is the 16 characters
    // "image/png;base64"; cutting the 7 of ";base64" leaves "image/png".
    std::string_view head = ref.substr(5, comma == std::string_view::npos ? 0 : comma - 5);
    if (comma == std::string_view::npos || !head.ends_with(";base64"))
      return Fail(Code::Invalid, "参考图不是 base64 数据");
    auto bytes = platform::Base64Decode(ref.substr(comma + 1));
    if (!bytes) return Fail(bytes.error());
    out.data = std::move(*bytes);
    out.mimeType = std::string(head.substr(0, head.size() - 7));
    if (out.mimeType.empty() || out.mimeType == kOctetStream) out.mimeType = mime::Sniff(out.data);
    return out;
  }
  if (!ref.starts_with("http://") && !ref.starts_with("https://"))
    return Fail(Code::Invalid, "不支持的参考图地址");
  net::Request req;
  req.url = std::string(ref);
  req.maxBody = kMaxRefImage;
  int status = 0;
  // Returning false stops the transfer on a redirect or error status, so its body is not
  // downloaded. The call may then report a failure of its own, which is why the status is checked
  // before the result.
  req.onHeaders = [&status](int s, const net::Headers&) {
    status = s;
    return s < 300;
  };
  auto r = gateway_.mediaHTTPClient().Do(ctx, req);
  if (status >= 300) return Fail(Code::Unavailable, "下载返回 " + std::to_string(status));
  if (!r) {
    if (r.error().is(Code::TooLarge)) return Fail(Code::TooLarge, "参考图过大");
    return Fail(r.error());
  }
  out.data = std::move(r->body);
  // The type comes from the bytes, not from the server's header.
  out.mimeType = mime::Sniff(out.data);
  return out;
}

}  // namespace loomhall::generation
