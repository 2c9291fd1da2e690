/*
 * Relays signed-in users' chat, speech and transcription requests to the media gateway and serves
 * the chat model list. Chat runs its gateway exchange on a separate thread and passes the answer
 * through a one-piece slot to the chunked reply, so text reaches the client while the gateway is
 * still sending. The audio routes share one blocking exchange that holds the whole reply, which is
 * logged before it is written. Both ways read the body under the same cap, and a 401 from the
 * gateway drops the stored credential while still being passed to the client.
 */
#include "api/chat_routes.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "api/helpers.h"
#include "base/strings.h"
#include "content/session_ctx.h"
#include "generation/calllog.h"
#include "generation/catalog.h"
#include "net/client.h"

namespace loomhall::api {
namespace {

constexpr std::string_view kMsgBodyTooLarge = "请求体过大";

// Chat answers run as long as the gateway keeps sending; only the client ends them.
const net::Client& chatHTTPClient() {
  // Built on first use and then shared by the chat threads; C++ makes this initialisation run once
  // even when requests race.
  static const net::Client client(net::Options{.receiveBuffer = long{kChatPiece}});
  return client;
}

// Cuts trailing slashes so that appended paths don't start with two. A base of slashes alone
// becomes empty, which audioExchange answers as an unset gateway.
std::string gatewayBase(const generation::MediaGateway& gw) {
  std::string base = gw.BaseURL();
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The proxies' body read: 413 past the cap, 400 with `prefix` and the reason otherwise.
std::optional<std::string> readProxyBody(Response& w, Request& r, std::string_view prefix) {
  auto body = r.readBody(kMaxProxyBody);
  if (body) return std::move(*body);
  if (body.error().code == Code::TooLarge) {
    writeError(w, 413, kMsgBodyTooLarge);
  } else {
    writeError(w, 400, std::string(prefix) + body.error().message);
  }
  return std::nullopt;
}

// A missing member, a non-string such as 5 and a real "" all give "", so callers can't tell them
// apart.
std::string textMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string binaryNote(size_t n) {
  return "[binary " + std::to_string(n) + " bytes]";
}

// One gateway exchange handed from the thread that runs it to the reply as it arrives: the
// status and type first, then one piece at a time (the runner waits until the reply took the
// last one, so no more than one piece is ever held).
struct ChatPipe {
  // Guards the fields from headersKnown to failure, which the runner and the reply both touch.
  std::mutex mu;
  // The plain condition_variable has no wait that takes a stop token.
  std::condition_variable_any cv;
  bool headersKnown = false;
  int status = 0;
  std::string contentType;
  std::string piece;
  bool havePiece = false;
  bool done = false;
  std::optional<Error> failure;
  std::stop_source stop;
  std::optional<platform::HangupWatch> hangup;
  // Declared last so it is destroyed first: its destructor joins the thread while the mutex and
  // slot it uses still exist.
  std::jthread runner;

  // Stop has to come before the join, or the join could wait on a runner blocked on a full slot. A
  // repeated call finds nothing to join. The runner itself must not call this.
  void finish() {
    stop.request_stop();
    if (runner.joinable()) runner.join();
  }
};

}  // namespace

void ChatRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  using R = ChatRoutes;
  mux.handle("GET", "/api/models", route(this, &R::listModels), signedIn);
  mux.handle("POST", "/api/chat/completions", route(this, &R::chatCompletions), signedIn);
  mux.handle("POST", "/api/audio/speech", route(this, &R::audioSpeech), signedIn);
  mux.handle("POST", "/api/audio/transcriptions", route(this, &R::audioTranscriptions), signedIn);
}

void ChatRoutes::listModels(Response& w, Request& r) {
  writeJSON(w, 200, generation::chatModels(r.ctx, home));
}

void ChatRoutes::chatCompletions(Response& w, Request& r) {
  std::string token = content::homeTokenFromCtx(r.ctx);
  if (token.empty()) {
    writeError(w, 401, kMsgHomeTokenExpired);
    return;
  }
  auto read = readProxyBody(w, r, "读取请求失败: ");
  if (!read) return;
  std::string body = std::move(*read);
  // The body is rewritten only when the model resolves to another name, and then its keys come out
  // sorted. Otherwise, and for anything that isn't a JSON object, the client's exact bytes go on,
  // so the gateway judges malformed input.
  if (auto v = ParseJSON(body); v && v->is_object()) {
    std::string model = textMember(*v, "model");
    auto resolved = generation::resolveModelSource(r.ctx, home, "chat", model);
    if (resolved && *resolved != model) {
      (*v)["model"] = *resolved;
      body = DumpJSONSortedKeys(*v);
    }
  }
  std::string url = gateway.withCode(gatewayBase(gateway) + "/chat/completions");
  if (auto ok = net::CheckURL(url); !ok) {
    writeError(w, 502, ok.error().message);
    return;
  }

  // Shared because the streaming callbacks outlive this function and each hold a copy.
  auto pipe = std::make_shared<ChatPipe>();
  {
    const auto& raw = r.raw();
    int sock =
        platform::FindSocket(raw.local_addr, raw.local_port, raw.remote_addr, raw.remote_port);
    // Without a socket there is no watch, and a client that left is noticed at the next failed
    // write.
    if (sock >= 0) pipe->hangup.emplace(sock, pipe->stop);
  }
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + token},
                 {"Accept-Language", "zh-CN"}};
  if (r.hasHeader("Accept")) req.headers.emplace_back("Accept", r.header("Accept"));
  req.body = std::move(body);
  // A raw pointer, since a runner holding a share could drop the last one and make the pipe's
  // destructor join its own thread.
  ChatPipe* p = pipe.get();
  req.onHeaders = [p](int status, const net::Headers& h) {
    std::lock_guard lock(p->mu);
    p->status = status;
    p->contentType = net::HeaderValue(h, "Content-Type");
    p->headersKnown = true;
    p->cv.notify_all();
    return true;
  };
  req.onData = [p](std::string_view chunk) {
    std::unique_lock lock(p->mu);
    // False only when a stop arrives while the slot is still full; a free slot takes the chunk
    // even after a stop.
    if (!p->cv.wait(lock, p->stop.get_token(), [p] { return !p->havePiece; })) return false;
    p->piece.assign(chunk);
    p->havePiece = true;
    p->cv.notify_all();
    return true;
  };
  Ctx ctx = r.ctx.withStop(pipe->stop.get_token());
  pipe->runner = std::jthread([p, ctx, req = std::move(req)] {
    auto res = chatHTTPClient().Do(ctx, req);
    // Runs after the last onData call, so done may be set while a final piece still waits in the
    // slot.
    std::lock_guard lock(p->mu);
    if (!res) p->failure = res.error();
    p->done = true;
    p->cv.notify_all();
  });

  {
    std::unique_lock lock(p->mu);
    p->cv.wait(lock, [p] { return p->headersKnown || p->done; });
    // Nothing has been sent to the client yet, so a failure can still become a 502. Once the
    // headers are known, the gateway's status is used.
    if (!p->headersKnown) {
      std::string msg = p->failure ? p->failure->message : "no reply";
      lock.unlock();
      pipe->finish();
      writeError(w, 502, std::string(kMsgGatewayFailedPrefix) + msg);
      return;
    }
  }
  if (p->status == 401) gateway.invalidateMediaCredential(token);

  // The transport would gzip text/* replies and send them only at the end.
  disableCompression(r);
  w.setHeader("Cache-Control", "no-cache");
  std::string type = p->contentType.empty() ? "application/octet-stream" : p->contentType;
  w.streamChunked(
      p->status, type,
      [pipe](size_t, httplib::DataSink& sink) {
        ChatPipe* p = pipe.get();
        std::unique_lock lock(p->mu);
        p->cv.wait(lock, p->stop.get_token(), [p] { return p->havePiece || p->done; });
        // The piece is checked before done, or the last one would be lost when both are set.
        if (p->havePiece) {
          std::string piece = std::move(p->piece);
          p->piece.clear();
          p->havePiece = false;
          p->cv.notify_all();
          // Writing without the lock lets the runner fill the slot again while a slow client takes
          // this piece.
          lock.unlock();
          if (!sink.write(piece.data(), piece.size())) {
            p->stop.request_stop();
            return false;
          }
          return true;
        }
        // Stopped before the runner finished: false breaks the reply off, whereas sink.done()
        // below ends it properly.
        if (p->stop.stop_requested() && !p->done) return false;
        lock.unlock();
        sink.done();
        return true;
      },
      [pipe](bool) { pipe->finish(); });
}

namespace {

// Speech and transcription: one POST to the gateway with the audio routes' rules. nullopt when
// the front end was already answered (503, 400, 413, 502).
struct AudioExchange {
  std::string url;  // without the app code, as logged
  std::string token;
  net::Response reply;
  std::chrono::nanoseconds elapsed{0};
};

}  // namespace

// `prepare` turns the read body into the one sent and names what the log keeps of the request.
static std::optional<AudioExchange> audioExchange(
    const ChatRoutes& routes, Response& w, Request& r, std::string_view path,
    const std::string& contentType,
    const std::function<std::optional<std::string>(std::string& body)>& prepare) {
  AudioExchange x;
  std::string base = gatewayBase(routes.gateway);
  x.token = content::homeTokenFromCtx(r.ctx);
  if (base.empty() || x.token.empty()) {
    writeError(w, 503, kMsgGatewayUnset);
    return std::nullopt;
  }
  auto body = readProxyBody(w, r, "");
  if (!body) return std::nullopt;
  std::optional<std::string> logged = prepare(*body);
  // Kept apart from req.url so the app code stays out of the log.
  x.url = base + std::string(path);
  net::Request req;
  req.method = "POST";
  req.url = routes.gateway.withCode(x.url);
  if (auto ok = net::CheckURL(req.url); !ok) {
    writeError(w, 502, ok.error().message);
    return std::nullopt;
  }
  req.headers = {{"Content-Type", contentType},
                 {"Authorization", "Bearer " + x.token},
                 {"Accept-Language", "zh-CN"}};
  req.body = std::move(*body);
  req.maxBody = routes.gateway.limits().maxReply;
  req.overCap = net::OverCap::Cut;
  auto start = std::chrono::steady_clock::now();
  auto res = routes.gateway.mediaHTTPClient().Do(r.ctx, req);
  x.elapsed = std::chrono::steady_clock::now() - start;
  if (!res) {
    // Logged here with status 0 because callers return at once on nullopt; they log the completed
    // exchanges themselves.
    generation::logMediaCall(r.ctx, "POST", x.url, logged, 0, x.elapsed, std::nullopt,
                             res.error().message);
    writeError(w, 502, std::string(kMsgGatewayFailedPrefix) + res.error().message);
    return std::nullopt;
  }
  if (res->status == 401) routes.gateway.invalidateMediaCredential(x.token);
  x.reply = std::move(*res);
  return x;
}

void ChatRoutes::audioSpeech(Response& w, Request& r) {
  std::string sent;
  auto x = audioExchange(*this, w, r, "/audio/speech", "application/json", [&](std::string& body) {
    if (auto v = ParseJSON(body); v && v->is_object()) {
      std::string voice = textMember(*v, "voice");
      std::string chosen = generation::ttsVoiceFor(textMember(*v, "model"), voice);
      if (chosen != voice) {
        (*v)["voice"] = chosen;
        body = DumpJSONSortedKeys(*v);
      }
    }
    // Taken after any voice change, so the log shows what the gateway received. The body itself is
    // moved into the request before the reply is logged.
    sent = body;
    return std::optional<std::string>(body);
  });
  if (!x) return;
  net::Response& res = x->reply;
  if (res.status > 299) {
    generation::logMediaCall(r.ctx, "POST", x->url, sent, res.status, x->elapsed, res.body,
                             "TTS 网关返回 " + std::to_string(res.status));
  } else {
    generation::logMediaCall(r.ctx, "POST", x->url, sent, res.status, x->elapsed,
                             DumpJSON(Json{{"_audio", binaryNote(res.body.size())}}), std::nullopt);
  }
  // The body is moved out here, so logging has to come first.
  w.write(res.status, std::move(res.body), res.header("Content-Type"));
}

void ChatRoutes::audioTranscriptions(Response& w, Request& r) {
  // Passed on unchanged because a multipart type carries the boundary needed to split the body.
  std::string type = r.header("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  size_t sent = 0;
  auto x = audioExchange(*this, w, r, "/audio/transcriptions", type, [&](std::string& body) {
    sent = body.size();
    return std::optional<std::string>();
  });
  if (!x) return;
  net::Response& res = x->reply;
  std::optional<std::string> err;
  if (res.status > 299) err = "STT 网关返回 " + std::to_string(res.status);
  generation::logMediaCall(r.ctx, "POST", x->url,
                           DumpJSON(Json{{"_audio", binaryNote(sent)}, {"content_type", type}}),
                           res.status, x->elapsed, res.body, err);
  w.write(res.status, std::move(res.body), res.header("Content-Type"));
}

}  // namespace loomhall::api
