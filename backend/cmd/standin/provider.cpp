// The AI providers of the stand-in: what the page calls directly with a user's own key, on a
// listener of its own ("STANDIN_PROVIDER http://HOST:PORT"). Files that answers name live on
// the result-file host (the second loopback address), so a test can tell what reaches them.
//
// OpenAI style, key as "Authorization: Bearer <key>":
//   POST /v1/images/generations   {model, prompt, n?, size?, response_format?, image?}: n PNGs
//                                 of the asked size, inline (b64_json) unless response_format
//                                 is "url"; `image` (Ark-style references) is counted in
//                                 `received`
//   POST /v1/images/edits         multipart: model, prompt, n?, size?, image parts, mask?; the
//                                 reply echoes fields and parts beside the images
//   POST /v1/responses            {model, input, stream?}: an answer naming the last user text,
//                                 streamed as server-sent events (deltas, done, completed)
//   POST /v1/videos               multipart: model, prompt, seconds, size?, input_reference[]
//   GET  /v1/videos/{id}          queued, in_progress, then completed without an address
//   GET  /v1/videos/{id}/content  a playable clip as long as `seconds` asked (clips.cpp)
//   POST /v1/audio/speech         {model, input, voice, response_format}: audio of that format
// Gemini style, key as "x-goog-api-key" (or ?key=):
//   POST /v1beta/models/{model}:generateContent        a text part and one PNG as inlineData,
//        sized by generationConfig.responseFormat.image (aspectRatio, imageSize)
//   POST /v1beta/models/{model}:streamGenerateContent?alt=sse   the answer's text as events
// Ark style, key as Bearer, under /api/v3:
//   POST /api/v3/images/generations               as the OpenAI form
//   POST /api/v3/contents/generations/tasks       {model, content}: {"id":"cgt-N"}
//   GET  /api/v3/contents/generations/tasks/{id}  queued, running, then succeeded with
//        content.video_url on the result-file host: a clip as long as `duration` asked
// The one accepted key is kProviderKey; any other gets 401 whose message names the key it got
// (providers echo keys; the page must not). Scripted replies stand in for every other answer.
#include <string_view>

#include "platform/secret.h"
#include "standin.h"

namespace loomhall::standin {
namespace {

enum class Family { OpenAI, Gemini, Ark };

std::string text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return "";
  return body[key].get<std::string>();
}

// The key a request carries in its family's form, or "" without one.
std::string keyOf(const Call& c, Family f) {
  if (f == Family::Gemini) {
    std::string k = c.header("x-goog-api-key");
    return k.empty() ? c.query("key") : k;
  }
  return c.bearer();
}

std::optional<Reply> refuseKey(const Call& c, Family f) {
  std::string key = keyOf(c, f);
  if (key == kProviderKey) return std::nullopt;
  Json e = Json::object();
  if (f == Family::Gemini) {
    e = {{"code", 401}, {"message", "API key not valid: " + key}, {"status", "UNAUTHENTICATED"}};
  } else if (f == Family::Ark) {
    e = {{"code", "AuthenticationError"},
         {"message", "The API key in the request is invalid: " + key},
         {"type", "Unauthorized"}};
  } else {
    e = {{"message", key.empty() ? "You didn't provide an API key."
                                 : "Incorrect API key provided: " + key + "."},
         {"type", "invalid_request_error"},
         {"code", "invalid_api_key"}};
  }
  return Reply{401, DumpJSON(Json{{"error", e}})};
}

Reply invalid(const std::string& message) {
  return Reply{
      400, DumpJSON(Json{{"error", {{"message", message}, {"type", "invalid_request_error"}}}})};
}

std::string stemOf(const std::string& model, const std::string& prompt) {
  return "prov-" + std::to_string(Fnv(model + "\n" + prompt) % 1000000007);
}

Reply generations(World& w, const Call& c, Family f) {
  if (auto r = refuseKey(c, f)) return *r;
  if (!c.body.is_object()) return invalid("body is not JSON");
  std::string model = text(c.body, "model");
  if (model.empty()) return invalid("missing model");
  bool asURL = text(c.body, "response_format") == "url";
  Json reply = Json::object();
  reply["created"] = 1700000000;
  reply["data"] = ImageItems(w.filesBase, stemOf(model, text(c.body, "prompt")), ImageCount(c.body),
                             text(c.body, "size"), !asURL);
  size_t refs = 0;
  if (c.body.contains("image"))
    refs = c.body["image"].is_array()    ? c.body["image"].size()
           : c.body["image"].is_string() ? 1
                                         : 0;
  reply["received"] = Json{{"images", refs}};
  return Reply{200, DumpJSON(reply)};
}

struct Form {
  Json fields = Json::object();
  Json files = Json::array();
};

Form formOf(const httplib::Request& r) {
  Form form;
  for (const auto& [name, f] : r.files) {
    if (f.filename.empty()) {
      form.fields[name] = f.content;
      continue;
    }
    form.files.push_back(Json{{"name", name},
                              {"filename", f.filename},
                              {"content_type", f.content_type},
                              {"size", f.content.size()}});
  }
  return form;
}

Reply edits(World& w, const Call& c) {
  if (auto r = refuseKey(c, Family::OpenAI)) return *r;
  if (!c.raw->is_multipart_form_data()) return invalid("edits want multipart/form-data");
  Form form = formOf(*c.raw);
  std::string model = form.fields.value("model", "");
  if (model.empty()) return invalid("missing model");
  bool any = false;
  for (const auto& p : form.files) any = any || p["name"] == "image";
  if (!any) return invalid("missing image");
  Json reply = Json::object();
  reply["created"] = 1700000000;
  reply["data"] = ImageItems(w.filesBase, stemOf(model, form.fields.value("prompt", "")),
                             ImageCount(form.fields), form.fields.value("size", ""), true);
  reply["received"] = Json{{"fields", form.fields}, {"files", form.files}};
  return Reply{200, DumpJSON(reply)};
}

// The texts of the last user message of a Responses `input` or a Gemini `contents` list.
std::string lastUserText(const Json& list, const char* textKey) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& m : list) {
    if (!m.is_object() || m.value("role", "") != "user") continue;
    std::string t;
    const Json& content = m.contains("content") ? m["content"]
                          : m.contains("parts") ? m["parts"]
                                                : Json();
    if (content.is_string()) t = content.get<std::string>();
    if (content.is_array()) {
      for (const auto& p : content)
        if (p.is_object() && p.contains(textKey) && p[textKey].is_string())
          t += p[textKey].get<std::string>();
    }
    out = t;
  }
  return out;
}

// The answer in three pieces, cut at character boundaries.
std::vector<std::string> piecesOf(const std::string& answer) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < answer.size(); ++i)
    if ((static_cast<unsigned char>(answer[i]) & 0xC0) != 0x80) starts.push_back(i);
  std::vector<std::string> out;
  const size_t n = starts.size();
  size_t prev = 0;
  for (size_t k = 1; k <= 3; ++k) {
    size_t cut = k == 3 || n * k / 3 >= n ? answer.size() : starts[n * k / 3];
    if (cut > prev) out.push_back(answer.substr(prev, cut - prev));
    prev = cut;
  }
  return out;
}

// A stream of server-sent events; each event goes out in two writes cut inside its data, so
// readers meet events split across chunks.
Reply eventStream(const Call& c, std::vector<std::string> events) {
  // This server gzips text replies for clients that accept it and holds them back to the end.
  const_cast<httplib::Request*>(c.raw)->headers.erase("Accept-Encoding");
  Reply reply;
  reply.stream = [events = std::move(events)](httplib::Response& res) {
    auto next = std::make_shared<size_t>(0);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream; charset=utf-8", [events, next](size_t, httplib::DataSink& sink) {
          if (*next >= events.size()) {
            sink.done();
            return true;
          }
          const std::string& e = events[(*next)++];
          size_t half = e.size() / 2;
          return sink.write(e.data(), half) && sink.write(e.data() + half, e.size() - half);
        });
  };
  return reply;
}

std::string sse(const Json& data) {
  return "data: " + DumpJSON(data) + "\n\n";
}

Reply responses(World&, const Call& c) {
  if (auto r = refuseKey(c, Family::OpenAI)) return *r;
  if (!c.body.is_object()) return invalid("body is not JSON");
  std::string model = text(c.body, "model");
  if (model.empty()) return invalid("missing model");
  std::string answer = "已收到：" + lastUserText(c.body.value("input", Json()), "text");
  Json message = {{"type", "message"},
                  {"role", "assistant"},
                  {"content", Json::array({{{"type", "output_text"}, {"text", answer}}})}};
  Json response = {{"id", "resp_standin"},
                   {"status", "completed"},
                   {"model", model},
                   {"output", Json::array({message})}};
  if (!c.body.value("stream", false)) return Reply{200, DumpJSON(response)};
  std::vector<std::string> events;
  events.push_back("event: response.created\n" +
                   sse({{"type", "response.created"}, {"response", {{"id", "resp_standin"}}}}));
  for (const auto& piece : piecesOf(answer))
    events.push_back(sse({{"type", "response.output_text.delta"}, {"delta", piece}}));
  events.push_back(sse({{"type", "response.output_text.done"}, {"text", answer}}));
  events.push_back(sse({{"type", "response.completed"}, {"response", response}}));
  return eventStream(c, std::move(events));
}

Reply submitVideo(World& w, const Call& c) {
  if (auto r = refuseKey(c, Family::OpenAI)) return *r;
  if (!c.raw->is_multipart_form_data()) return invalid("videos want multipart/form-data");
  Form form = formOf(*c.raw);
  if (form.fields.value("model", "").empty()) return invalid("missing model");
  std::string id = "video_" + std::to_string(++w.providerSeq);
  w.providerPolls[id] = 0;
  w.videoSeconds[id] = ClipSeconds(form.fields.value("seconds", Json()));
  return Reply{200, DumpJSON(Json{{"id", id},
                                  {"object", "video"},
                                  {"status", "queued"},
                                  {"received", {{"fields", form.fields}, {"files", form.files}}}})};
}

Reply pollVideo(World& w, const Call& c) {
  if (auto r = refuseKey(c, Family::OpenAI)) return *r;
  const std::string& id = c.params.at("id");
  if (!w.providerPolls.contains(id))
    return Reply{404, DumpJSON(Json{{"error", {{"message", "video not found"}}}})};
  int n = ++w.providerPolls[id];
  const char* status = n == 1 ? "queued" : n == 2 ? "in_progress" : "completed";
  return Reply{200, DumpJSON(Json{{"id", id}, {"object", "video"}, {"status", status}})};
}

Reply videoContent(World& w, const Call& c) {
  if (auto r = refuseKey(c, Family::OpenAI)) return *r;
  const std::string& id = c.params.at("id");
  if (!w.providerPolls.contains(id))
    return Reply{404, DumpJSON(Json{{"error", {{"message", "video not found"}}}})};
  return ClipFile("gray", w.videoSeconds[id]);
}

Reply speech(World&, const Call& c) {
  if (auto r = refuseKey(c, Family::OpenAI)) return *r;
  if (!c.body.is_object()) return invalid("body is not JSON");
  std::string format = text(c.body, "response_format");
  std::string label = "model=" + text(c.body, "model") + ";voice=" + text(c.body, "voice") + ";";
  if (auto audio = SpeechAudio(format, label)) return *audio;
  // Formats the stand-in cannot make are marked bytes of that type.
  return Reply{200, label + std::string(2048, '\x55'), "audio/" + format};
}

// Gemini's "models/{model}:{method}" segment.
std::pair<std::string, std::string> splitCall(const std::string& segment) {
  auto colon = segment.rfind(':');
  if (colon == std::string::npos) return {segment, ""};
  return {segment.substr(0, colon), segment.substr(colon + 1)};
}

std::pair<int, int> geminiSize(const Json& body) {
  Json image = Json::object();
  if (body.contains("generationConfig") && body["generationConfig"].is_object()) {
    const Json& g = body["generationConfig"];
    if (g.contains("responseFormat") && g["responseFormat"].is_object() &&
        g["responseFormat"].contains("image") && g["responseFormat"]["image"].is_object())
      image = g["responseFormat"]["image"];
  }
  std::string word = text(image, "imageSize");
  int longest = word == "512" ? 512 : word == "2K" || word == "4K" ? 2048 : 1024;
  std::string ratio = text(image, "aspectRatio");
  int a = 1, b = 1;
  if (auto colon = ratio.find(':'); colon != std::string::npos) {
    try {
      a = std::max(1, std::stoi(ratio.substr(0, colon)));
      b = std::max(1, std::stoi(ratio.substr(colon + 1)));
    } catch (...) {
      a = b = 1;
    }
  }
  return a >= b ? FitImageSize(longest, longest * b / a) : FitImageSize(longest * a / b, longest);
}

Reply gemini(World&, const Call& c) {
  if (auto r = refuseKey(c, Family::Gemini)) return *r;
  auto [model, method] = splitCall(c.params.at("call"));
  if (!c.body.is_object()) return invalid("body is not JSON");
  std::string user = lastUserText(c.body.value("contents", Json()), "text");
  if (method == "generateContent") {
    auto [w, h] = geminiSize(c.body);
    Json parts = Json::array(
        {{{"text", "图片已生成"}},
         {{"inlineData",
           {{"mimeType", "image/png"},
            {"data", platform::Base64Encode(MakePNG(w, h, Fnv(model + "\n" + user)))}}}}});
    Json reply = {
        {"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", parts}}}}})}};
    return Reply{200, DumpJSON(reply)};
  }
  if (method == "streamGenerateContent") {
    std::vector<std::string> events;
    for (const auto& piece : piecesOf("已收到：" + user)) {
      Json part = {{"content", {{"role", "model"}, {"parts", Json::array({{{"text", piece}}})}}}};
      events.push_back(sse({{"candidates", Json::array({part})}}));
    }
    return eventStream(c, std::move(events));
  }
  return Reply{404, DumpJSON(Json{{"error", {{"code", 404}, {"message", "method not found"}}}})};
}

Reply submitTask(World& w, const Call& c) {
  if (auto r = refuseKey(c, Family::Ark)) return *r;
  if (!c.body.is_object() || text(c.body, "model").empty()) return invalid("missing model");
  if (!c.body.contains("content") || !c.body["content"].is_array() || c.body["content"].empty())
    return invalid("missing content");
  std::string id = "cgt-" + std::to_string(++w.providerSeq);
  w.providerPolls[id] = 0;
  w.videoSeconds[id] = ClipSeconds(c.body.value("duration", Json()));
  return Reply{200, DumpJSON(Json{{"id", id}})};
}

Reply pollTask(World& w, const Call& c) {
  if (auto r = refuseKey(c, Family::Ark)) return *r;
  const std::string& id = c.params.at("id");
  if (!w.providerPolls.contains(id))
    return Reply{404,
                 DumpJSON(Json{{"error", {{"code", "NotFound"}, {"message", "task not found"}}}})};
  int n = ++w.providerPolls[id];
  if (n < 3)
    return Reply{200, DumpJSON(Json{{"id", id}, {"status", n == 1 ? "queued" : "running"}})};
  std::string url =
      w.filesBase + "/files/" + id + ".mp4?clip=gray&seconds=" + std::to_string(w.videoSeconds[id]);
  return Reply{
      200, DumpJSON(Json{{"id", id}, {"status", "succeeded"}, {"content", {{"video_url", url}}}})};
}

}  // namespace

void AddProviderRoutes(Routes& routes) {
  routes.push_back({"POST", "/v1/images/generations",
                    [](World& w, const Call& c) { return generations(w, c, Family::OpenAI); }});
  routes.push_back({"POST", "/v1/images/edits", edits});
  routes.push_back({"POST", "/v1/responses", responses});
  routes.push_back({"POST", "/v1/videos", submitVideo});
  routes.push_back({"GET", "/v1/videos/{id}", pollVideo});
  routes.push_back({"GET", "/v1/videos/{id}/content", videoContent});
  routes.push_back({"POST", "/v1/audio/speech", speech});
  routes.push_back({"POST", "/v1beta/models/{call}", gemini});
  routes.push_back({"POST", "/api/v3/images/generations",
                    [](World& w, const Call& c) { return generations(w, c, Family::Ark); }});
  routes.push_back({"POST", "/api/v3/contents/generations/tasks", submitTask});
  routes.push_back({"GET", "/api/v3/contents/generations/tasks/{id}", pollTask});
}

}  // namespace loomhall::standin
