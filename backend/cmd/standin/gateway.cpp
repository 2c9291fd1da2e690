// Media-gateway side of the stand-in, under /api/v1/model-gateway/v1 on the account base.
//
//   POST /images/generations  {model, prompt, n?, response_format?}: n images (at most 16) as
//        `url` on the result-file host or, with response_format "b64_json", inline
//   POST /images/edits        multipart: model and at least one `image` file part; the reply
//        echoes the fields and parts it received beside the images
//   POST /chat/completions    streamed (chat.cpp), or: a short Chinese name from the user text's
//   scene
//        line; a scene that mentions 思考 gets the answer behind a think block
// Every route wants a known account token; others get 401 with an `error` object.
//
// The result-file host serves GET /files/{name}[?size=N&type=T]: N deterministic bytes (PNG
// signature first) made from the name, so the same name always gives the same bytes. With
// declare=D the reply declares D bytes, sends the first N of them and then cuts the connection.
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

uint64_t fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The byte at `offset` of the file called `name`.
void fileBytes(uint64_t seed, size_t offset, char* buf, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    size_t at = offset + i;
    if (at < sizeof kPNG) {
      buf[i] = static_cast<char>(kPNG[at]);
      continue;
    }
    uint64_t x = seed ^ (at / 8) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    buf[i] = static_cast<char>(x >> ((at % 8) * 8));
  }
}

std::string fileBytesOf(const std::string& name, size_t size) {
  std::string out(size, '\0');
  fileBytes(fnv(name), 0, out.data(), size);
  return out;
}

int imageCount(const Json& body) {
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

// n items for one prompt; the same prompt always names the same files.
Json imageItems(const World& w, const std::string& model, const std::string& prompt, int n,
                bool inline64) {
  Json data = Json::array();
  std::string stem = "img-" + std::to_string(fnv(model + "\n" + prompt) % 1000000007);
  for (int i = 0; i < n; ++i) {
    std::string name = stem + "-" + std::to_string(i + 1) + ".png";
    if (inline64) {
      data.push_back(
          Json{{"b64_json", platform::Base64Encode(fileBytesOf(name, kDefaultFileBytes))}});
    } else {
      data.push_back(Json{{"url", w.filesBase + "/files/" + name}});
    }
  }
  return data;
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
  reply["data"] = imageItems(w, model, text(c.body, "prompt"), imageCount(c.body), inline64);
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
  reply["data"] = imageItems(w, model, fields.value("prompt", ""), imageCount(fields), false);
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
  std::string user;
  for (const auto& m : c.body["messages"]) {
    if (m.is_object() && m.value("role", "") == "user") user = m.value("content", "");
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
  uint64_t seed = fnv(name);
  // Made piece by piece, so result files of any size cost no memory.
  r.stream = [seed, size, declared, type](httplib::Response& res) {
    res.set_content_provider(
        declared, type, [seed, size](size_t offset, size_t length, httplib::DataSink& sink) {
          if (offset >= size) return false;
          std::string buf(std::min<size_t>({length, size - offset, 64 << 10}), '\0');
          fileBytes(seed, offset, buf.data(), buf.size());
          return sink.write(buf.data(), buf.size());
        });
  };
  return r;
}

}  // namespace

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
