// Media-gateway side of the stand-in, under /api/v1/model-gateway/v1 on the account base.
//
//   POST /images/generations  {model, prompt, n?, size?, response_format?}: n PNG images (at most
//        16) of the asked size ("WxH", at most 2048 a side, default 1024x1024) as `url` on the
//        result-file host or, with response_format "b64_json", inline
//   POST /images/edits        multipart: model and at least one `image` file part; the reply
//        echoes the fields and parts it received beside the images
//   POST /chat/completions    streamed or scripted (chat.cpp), or: a short Chinese name from the
//        user text's scene line (the text, or the text parts of a content list); a scene that
//        mentions 思考 gets the answer behind a think block
// Every route wants a known account token; others get 401 with an `error` object.
//
// The result-file host serves GET /files/{name}[?size=N&type=T]: N deterministic bytes made
// from the name, so the same name always gives the same bytes (a PNG signature first, or an
// MP4 file-type box for video types); with ?w=W&h=H instead a real PNG of that size. With
// declare=D the reply declares D bytes, sends the first N of them and then cuts the connection.
// With clip=C[&seconds=N] a playable clip of that colour, N seconds long (clips.cpp).
#include <algorithm>
#include <cstring>

#include "base/strings.h"
#include "platform/secret.h"
#include "standin.h"

namespace loomhall::standin {
namespace {

constexpr const char* kBase = "/api/v1/model-gateway/v1";
constexpr size_t kDefaultFileBytes = 4096;
constexpr int kMaxImages = 16;
constexpr unsigned char kPNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

Reply gatewayError(int status, const std::string& message, const std::string& type,
                   const std::string& code = "") {
  Json e = Json::object();
  e["message"] = message;
  e["type"] = type;
  e["code"] = code;
  return Reply{status, DumpJSON(Json{{"error", e}})};
}

Reply badToken() {
  return gatewayError(401, "无效的访问令牌", "authentication_error", "invalid_api_key");
}

constexpr int kDefaultImageSide = 1024;
// An MP4 file-type box ("isom"), as video files begin.
constexpr unsigned char kMP4[24] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                    0, 0, 2, 0,  'i', 's', 'o', 'm', 'i', 's', 'o', '2'};

bool videoType(const std::string& type) {
  return type.starts_with("video/mp4") || type.starts_with("video/quicktime");
}

// The byte at `offset` of the file called `name`.
void fileBytes(uint64_t seed, size_t offset, char* buf, size_t n, bool video = false) {
  const unsigned char* head = video ? kMP4 : kPNG;
  const size_t headSize = video ? sizeof kMP4 : sizeof kPNG;
  for (size_t i = 0; i < n; ++i) {
    size_t at = offset + i;
    if (at < headSize) {
      buf[i] = static_cast<char>(head[at]);
      continue;
    }
    uint64_t x = seed ^ (at / 8) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    buf[i] = static_cast<char>(x >> ((at % 8) * 8));
  }
}

// The size an image call asks for ("WxH" in `size`), fitted; 1024x1024 without one.
std::pair<int, int> askedSize(const std::string& size) {
  return ParseImageSize(size).value_or(std::pair{kDefaultImageSide, kDefaultImageSide});
}

// n items for one prompt; the same prompt always names the same files.
Json imageItems(const World& w, const std::string& model, const std::string& prompt, int n,
                bool inline64, const std::string& size) {
  std::string stem = "img-" + std::to_string(Fnv(model + "\n" + prompt) % 1000000007);
  return ImageItems(w.filesBase, stem, n, size, inline64);
}

std::string text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return "";
  return body[key].get<std::string>();
}

Reply generations(World& w, const Call& c) {
  if (!w.signedIn(c)) return badToken();
  if (!c.body.is_object()) return gatewayError(400, "请求体不是 JSON", "invalid_request_error");
  std::string model = text(c.body, "model");
  if (model.empty()) return gatewayError(400, "missing model", "invalid_request_error");
  bool inline64 = text(c.body, "response_format") == "b64_json";
  Json reply = Json::object();
  reply["created"] = 1700000000;
  reply["data"] = imageItems(w, model, text(c.body, "prompt"), ImageCount(c.body), inline64,
                             text(c.body, "size"));
  return Reply{200, DumpJSON(reply)};
}

Reply edits(World& w, const Call& c) {
  if (!w.signedIn(c)) return badToken();
  const httplib::Request& r = *c.raw;
  if (!r.is_multipart_form_data())
    return gatewayError(400, "edits want multipart/form-data", "invalid_request_error");
  Json fields = Json::object();
  Json parts = Json::array();
  for (const auto& [name, f] : r.files) {
    if (f.filename.empty()) {
      fields[name] = f.content;
      continue;
    }
    parts.push_back(Json{{"name", name},
                         {"filename", f.filename},
                         {"content_type", f.content_type},
                         {"size", f.content.size()}});
  }
  std::string model = fields.value("model", "");
  if (model.empty()) return gatewayError(400, "missing model", "invalid_request_error");
  bool anyImage = false;
  for (const auto& p : parts) {
    if (p["name"] != "image") continue;
    if (!p["content_type"].get<std::string>().starts_with("image/"))
      return gatewayError(400, "image part is not an image", "invalid_request_error");
    anyImage = true;
  }
  if (!anyImage) return gatewayError(400, "missing image", "invalid_request_error");
  Json reply = Json::object();
  reply["created"] = 1700000000;
  reply["data"] = imageItems(w, model, fields.value("prompt", ""), ImageCount(fields), false,
                             fields.value("size", ""));
  reply["received"] = Json{{"fields", fields}, {"files", parts}};
  return Reply{200, DumpJSON(reply)};
}

// The Han characters of the scene line, as a short name.
std::string nameFor(const std::string& user) {
  std::string scene = user;
  if (auto at = user.find("生成场景："); at != std::string::npos)
    scene = user.substr(at + std::strlen("生成场景："));
  std::string name;
  int count = 0;
  for (size_t i = 0; i < scene.size() && count < 8;) {
    auto c = static_cast<unsigned char>(scene[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 3 && c >= 0xE4 && c <= 0xE9 && i + 3 <= scene.size()) {
      name += scene.substr(i, 3);
      ++count;
    }
    i += len;
  }
  return name.empty() ? "image" : name;
}

Reply chat(World& w, const Call& c) {
  if (!w.signedIn(c)) return badToken();
  if (!c.body.is_object() || !c.body.contains("messages") || !c.body["messages"].is_array())
    return gatewayError(400, "missing messages", "invalid_request_error");
  if (auto streamed = StreamedChat(w, c)) return std::move(*streamed);
  if (auto scripted = ScriptedChat(c)) return std::move(*scripted);
  std::string user;
  for (const auto& m : c.body["messages"]) {
    if (m.is_object() && m.value("role", "") == "user") user = MessageText(m);
  }
  std::string answer = nameFor(user);
  if (user.find("思考") != std::string::npos)
    answer = "<think>想一个简短的名字</think>\n文件名：" + answer + ".png";
  Json msg = Json{{"role", "assistant"}, {"content", answer}};
  Json reply = Json::object();
  reply["id"] = "chatcmpl-standin";
  reply["choices"] = Json::array({Json{{"index", 0}, {"message", msg}}});
  return Reply{200, DumpJSON(reply)};
}

Reply resultFile(World&, const Call& c) {
  const std::string& name = c.params.at("name");
  if (c.hasQuery("clip")) {
    int seconds = kDefaultClipSeconds;
    if (c.hasQuery("seconds")) {
      try {
        seconds = std::stoi(c.query("seconds"));
      } catch (...) {
        return Plain(400, "bad seconds");
      }
    }
    return ClipFile(c.query("clip"), seconds);
  }
  if (c.hasQuery("w") || c.hasQuery("h")) {
    auto px = ParseImageSize(c.query("w") + "x" + c.query("h"));
    if (!px) return Plain(400, "bad w or h");
    return Reply{200, MakePNG(px->first, px->second, Fnv(name)), "image/png"};
  }
  if (c.hasQuery("type") && c.query("type") == "model/gltf-binary")
    return Reply{200, MakeCubeGLB(), "model/gltf-binary"};
  size_t size = kDefaultFileBytes;
  size_t declared = 0;
  try {
    if (c.hasQuery("size")) size = std::stoull(c.query("size"));
    declared = c.hasQuery("declare") ? std::stoull(c.query("declare")) : size;
  } catch (...) {
    return Plain(400, "bad size");
  }
  size = std::min(size, declared);
  std::string type = c.hasQuery("type") ? c.query("type") : "image/png";
  Reply r;
  uint64_t seed = Fnv(name);
  bool video = videoType(type);
  // Made piece by piece, so result files of any size cost no memory.
  r.stream = [seed, size, declared, type, video](httplib::Response& res) {
    res.set_content_provider(
        declared, type, [seed, size, video](size_t offset, size_t length, httplib::DataSink& sink) {
          if (offset >= size) return false;
          std::string buf(std::min<size_t>({length, size - offset, 64 << 10}), '\0');
          fileBytes(seed, offset, buf.data(), buf.size(), video);
          return sink.write(buf.data(), buf.size());
        });
  };
  return r;
}

}  // namespace

int ImageCount(const Json& body) {
  if (!body.is_object() || !body.contains("n")) return 1;
  const Json& n = body["n"];
  int v = 1;
  if (n.is_number_integer()) v = n.get<int>();
  if (n.is_string()) {
    try {
      v = std::stoi(n.get<std::string>());
    } catch (...) {
      v = 1;
    }
  }
  return std::clamp(v, 1, kMaxImages);
}

Json ImageItems(const std::string& filesBase, const std::string& stem, int n,
                const std::string& size, bool inline64) {
  auto [width, height] = askedSize(size);
  Json data = Json::array();
  for (int i = 0; i < n; ++i) {
    std::string name = stem + "-" + std::to_string(i + 1) + ".png";
    if (inline64) {
      data.push_back(Json{{"b64_json", platform::Base64Encode(MakePNG(width, height, Fnv(name)))}});
    } else {
      data.push_back(Json{{"url", filesBase + "/files/" + name + "?w=" + std::to_string(width) +
                                      "&h=" + std::to_string(height)}});
    }
  }
  return data;
}

std::string ResultFileBytes(const std::string& name, size_t size, const std::string& type) {
  std::string out(size, '\0');
  fileBytes(Fnv(name), 0, out.data(), size, videoType(type));
  return out;
}

void AddGatewayRoutes(Routes& routes) {
  std::string b = kBase;
  routes.push_back({"POST", b + "/images/generations", generations});
  routes.push_back({"POST", b + "/images/edits", edits});
  routes.push_back({"POST", b + "/chat/completions", chat});
}

void AddResultFileRoutes(Routes& routes) {
  routes.push_back({"GET", "/files/{name}", resultFile});
}

}  // namespace loomhall::standin
