// Streamed chat, speech and transcription of the stand-in's media gateway.
//
//   POST /chat/completions with "stream": true: server-sent events, one per piece, then
//        "data: [DONE]". The body's `standin` object scripts the stream: pieces (texts, default
//        three), interval_ms (pause before each piece, default 0), break_after (the connection is
//        cut after that many pieces, without the end), content_type (default
//        "text/event-stream; charset=utf-8"). A status before the stream is a control script.
//   POST /audio/speech          an MP3 of a tone whose tag names model and voice (audio.cpp)
//   POST /audio/transcriptions  echoes what arrived: its type, its form fields and file parts
//                               (base64), or the raw body (base64) when it is not a form
//   GET  /standin-chat/streams  how each stream ended: {"streams":[{id, sent, end, ms}]} with
//                               end "done", "cut" or "client-gone" and ms since the first byte
//   POST /standin-chat/next     queues a script (the `standin` object's form) for the next
//                               stream whose body carries none: callers that cannot add a
//                               field of their own (the page) still get a scripted answer.
//                               With `match`, only a call whose body contains that text takes
//                               it. With `message` (an assistant message, e.g. with
//                               `tool_calls`), it answers the next plain chat call instead
// Unscripted, a subtitle extraction (a user text asking for what is 说出口 as 字幕) is answered
// with the text inside 「」, joined by spaces, or "无。" without any.
#include <chrono>
#include <thread>

#include "platform/secret.h"
#include "standin.h"

namespace loomhall::standin {
namespace {

constexpr const char* kBase = "/api/v1/model-gateway/v1";
constexpr int kMaxIntervalMs = 10'000;

std::mutex streamsMu;
Json streams = Json::array();
int64_t streamSeq = 0;
std::vector<Json> nextScripts;  // guarded by streamsMu

void noteStream(int64_t id, int sent, const char* end, std::chrono::steady_clock::time_point t0) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::lock_guard lock(streamsMu);
  streams.push_back(Json{{"id", id}, {"sent", sent}, {"end", end}, {"ms", ms}});
}

// The last user message's text (plain, or the text parts of a part list).
std::string lastUserText(const Json& body) {
  std::string user;
  if (!body.contains("messages") || !body["messages"].is_array()) return user;
  for (const auto& m : body["messages"]) {
    if (!m.is_object() || m.value("role", "") != "user" || !m.contains("content")) continue;
    const Json& content = m["content"];
    user.clear();
    if (content.is_string()) user = content.get<std::string>();
    if (content.is_array())
      for (const auto& part : content)
        if (part.is_object() && part.value("type", "") == "text") user += part.value("text", "");
  }
  return user;
}

// A subtitle extraction ("…说出口…字幕…") is answered with what stands in 「」, else "无。".
std::optional<std::string> extractionAnswer(const std::string& user) {
  if (user.find("说出口") == std::string::npos || user.find("字幕") == std::string::npos)
    return std::nullopt;
  const std::string open = "「", close = "」";
  std::string said;
  size_t at = 0;
  while ((at = user.find(open, at)) != std::string::npos) {
    size_t end = user.find(close, at + open.size());
    if (end == std::string::npos) break;
    if (!said.empty()) said += " ";
    said += user.substr(at + open.size(), end - at - open.size());
    at = end + close.size();
  }
  return said.empty() ? "无。" : said;
}

std::string event(const std::string& text, int index) {
  Json delta = Json{{"content", text}};
  Json chunk = Json{{"id", "chatcmpl-standin"},
                    {"object", "chat.completion.chunk"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})},
                    {"seq", index}};
  return "data: " + DumpJSON(chunk) + "\n\n";
}

Reply speech(World& w, const Call& c) {
  if (!w.signedIn(c))
    return Reply{401, R"({"error":{"message":"无效的访问令牌","type":"authentication_error"}})"};
  if (!c.body.is_object()) return Reply{400, R"({"error":{"message":"请求体不是 JSON"}})"};
  std::string model = c.body.value("model", "");
  std::string voice = c.body.contains("voice") && c.body["voice"].is_string()
                          ? c.body["voice"].get<std::string>()
                          : "";
  return *SpeechAudio("mp3", "model=" + model + ";voice=" + voice + ";");
}

Reply transcription(World& w, const Call& c) {
  if (!w.signedIn(c))
    return Reply{401, R"({"error":{"message":"无效的访问令牌","type":"authentication_error"}})"};
  const httplib::Request& r = *c.raw;
  Json got = Json::object();
  got["text"] = "你好";
  got["content_type"] = r.get_header_value("Content-Type");
  if (r.is_multipart_form_data()) {
    Json fields = Json::object();
    Json files = Json::array();
    for (const auto& [name, f] : r.files) {
      if (f.filename.empty()) {
        fields[name] = f.content;
        continue;
      }
      files.push_back(Json{{"name", name},
                           {"filename", f.filename},
                           {"content_type", f.content_type},
                           {"base64", platform::Base64Encode(f.content)}});
    }
    got["fields"] = std::move(fields);
    got["files"] = std::move(files);
  } else {
    got["base64"] = platform::Base64Encode(r.body);
  }
  return Reply{200, DumpJSON(got)};
}

Reply queueNext(World&, const Call& c) {
  if (!c.body.is_object()) return Reply{400, R"({"error":"want a script object"})"};
  std::lock_guard lock(streamsMu);
  nextScripts.push_back(c.body);
  return Reply{200, R"({"ok":true})"};
}

// The first queued script for this kind of call whose `match` the body contains, taken off.
std::optional<Json> takeScript(const Call& c, bool plain) {
  const std::string& body = c.raw->body;
  std::lock_guard lock(streamsMu);
  for (auto it = nextScripts.begin(); it != nextScripts.end(); ++it) {
    if (it->contains("message") != plain) continue;
    if (it->contains("match")) {
      const Json& m = (*it)["match"];
      if (!m.is_string() || body.find(m.get<std::string>()) == std::string::npos) continue;
    }
    Json script = std::move(*it);
    nextScripts.erase(it);
    return script;
  }
  return std::nullopt;
}

Reply listStreams(World&, const Call&) {
  std::lock_guard lock(streamsMu);
  return Reply{200, DumpJSON(Json{{"streams", streams}})};
}

}  // namespace

std::optional<Reply> StreamedChat(World& w, const Call& c) {
  if (!c.body.is_object() || !c.body.value("stream", false)) return std::nullopt;
  (void)w;
  Json script = c.body.contains("standin") && c.body["standin"].is_object() ? c.body["standin"]
                                                                            : Json::object();
  if (!c.body.contains("standin")) {
    if (auto queued = takeScript(c, false))
      script = std::move(*queued);
    else if (auto said = extractionAnswer(lastUserText(c.body)))
      script = Json{{"pieces", Json::array({*said})}};
  }
  std::vector<std::string> pieces;
  if (script.contains("pieces") && script["pieces"].is_array()) {
    for (const auto& p : script["pieces"])
      if (p.is_string()) pieces.push_back(p.get<std::string>());
  } else {
    pieces = {"你好", "，我是", "助手。"};
  }
  int interval = std::clamp(script.value("interval_ms", 0), 0, kMaxIntervalMs);
  int breakAfter = script.value("break_after", -1);
  std::string type = script.value("content_type", "text/event-stream; charset=utf-8");
  // This server gzips text replies for clients that accept it and holds them back to the end.
  const_cast<httplib::Request*>(c.raw)->headers.erase("Accept-Encoding");
  int64_t id;
  {
    std::lock_guard lock(streamsMu);
    id = ++streamSeq;
  }
  Reply reply;
  reply.stream = [=](httplib::Response& res) {
    struct State {
      size_t next = 0;
      bool ended = false;
      std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    };
    auto st = std::make_shared<State>();
    res.set_chunked_content_provider(
        type,
        [=](size_t, httplib::DataSink& sink) {
          if (st->next > 0 || interval > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
          int sent = static_cast<int>(st->next);
          if (breakAfter >= 0 && sent >= breakAfter) {
            st->ended = true;
            noteStream(id, sent, "cut", st->t0);
            return false;
          }
          if (st->next >= pieces.size()) {
            std::string done = "data: [DONE]\n\n";
            bool ok = sink.write(done.data(), done.size());
            st->ended = true;
            noteStream(id, sent, ok ? "done" : "client-gone", st->t0);
            if (ok) sink.done();
            return ok;
          }
          std::string e = event(pieces[st->next], sent);
          if (!sink.write(e.data(), e.size())) {
            st->ended = true;
            noteStream(id, sent, "client-gone", st->t0);
            return false;
          }
          ++st->next;
          return true;
        },
        [=](bool) {
          if (!st->ended) noteStream(id, static_cast<int>(st->next), "client-gone", st->t0);
        });
  };
  return reply;
}

std::optional<Reply> ScriptedChat(const Call& c) {
  auto script = takeScript(c, true);
  if (!script) return std::nullopt;
  Json msg = (*script)["message"].is_object() ? (*script)["message"] : Json::object();
  msg["role"] = "assistant";
  if (!msg.contains("content")) msg["content"] = nullptr;
  bool calls =
      msg.contains("tool_calls") && msg["tool_calls"].is_array() && !msg["tool_calls"].empty();
  Json choice = {{"index", 0}, {"message", msg}, {"finish_reason", calls ? "tool_calls" : "stop"}};
  Json reply = {{"id", "chatcmpl-standin"},
                {"object", "chat.completion"},
                {"choices", Json::array({choice})}};
  return Reply{200, DumpJSON(reply)};
}

std::string MessageText(const Json& message) {
  if (!message.is_object() || !message.contains("content")) return "";
  const Json& content = message["content"];
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& part : content) {
    if (!part.is_object() || part.value("type", "") != "text" || !part.contains("text") ||
        !part["text"].is_string())
      continue;
    if (!out.empty()) out += "\n";
    out += part["text"].get<std::string>();
  }
  return out;
}

void AddChatRoutes(Routes& routes) {
  std::string b = kBase;
  routes.push_back({"POST", b + "/audio/speech", speech});
  routes.push_back({"POST", b + "/audio/transcriptions", transcription});
  routes.push_back({"GET", "/standin-chat/streams", listStreams});
  routes.push_back({"POST", "/standin-chat/next", queueNext});
}

}  // namespace loomhall::standin
