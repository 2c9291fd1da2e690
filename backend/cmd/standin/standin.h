// loomhall-standin: a local stand-in for the remote account service, for tests and demos.
// It speaks the service's side of the protocol on loopback, keeps a few fixed demo accounts
// in memory, and has two control routes: one queues scripted replies, one lists the requests
// it received. Each area of the service adds its routes to one table (Add...Routes).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace loomhall::standin {

// One request as a route handler sees it.
struct Call {
  const httplib::Request* raw = nullptr;
  std::map<std::string, std::string> params;  // "{name}" segments of the route
  Json body;                                  // the parsed body; null when absent or not JSON

  const std::string& method() const { return raw->method; }
  const std::string& path() const { return raw->path; }
  std::string header(const std::string& name) const { return raw->get_header_value(name); }
  std::string query(const std::string& name) const { return raw->get_param_value(name); }
  bool hasQuery(const std::string& name) const { return raw->has_param(name); }
  // The token after "Bearer " ("" without one).
  std::string bearer() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Set instead of body for replies that stream (or break off) their bytes.
  std::function<void(httplib::Response&)> stream;
};

// {"code":0,"msg":"ok","data":data}
Reply OK(const Json& data);
// {"code":code,"msg":msg,"data":null} with the given HTTP status.
Reply Refuse(int code, const std::string& msg, int status = 200);
// HTTP 401 with an envelope, as the service answers an unknown or missing token.
Reply Unauthorized();
// A plain-text reply, as transfer and update hosts answer.
Reply Plain(int status, std::string body);

// A demo account. Cloud figures live here so later areas can share them.
struct Account {
  int64_t id = 0;
  std::string phone, password, name, email;
  double credits = 0;
  double debtCredits = 0;
  int64_t usedBytes = 0;
  // Cloud bytes by application key, in the order the service lists them; sums to usedBytes.
  Json usageByApp = Json::object();
  int64_t extraBytes = 0;
  Json grants = Json::array();
};

// The service's state. Handlers run under `mu`, held by the dispatcher around each call.
struct World {
  std::vector<Account> accounts;
  // SHA-256 (hex) of an account token -> account id; only digests are kept, in memory and in
  // tokensFile.
  std::map<std::string, int64_t> tokens;
  // Where issued tokens are kept across restarts ("" : nowhere).
  std::string tokensFile;
  std::map<std::string, Json> purchases;  // Idempotency-Key -> the purchase's data
  std::string filesBase;                  // "http://127.0.0.2:PORT" of the result-file listener
  // Video and 3D tasks: id -> polls answered so far, and whether the task makes a 3D model.
  std::map<std::string, int> videoPolls;
  std::map<std::string, bool> videoIs3D;
  std::map<std::string, std::string> videoColour;  // id -> the clip's colour
  std::map<std::string, int> videoSeconds;         // id -> the clip's length
  int64_t videoSeq = 0;
  // Drive files: id -> {owner, sha256, status, size, record}.
  std::map<std::string, Json> driveFiles;
  int64_t driveSeq = 0;
  // Provider tasks (videos, Ark content tasks): id -> polls answered so far.
  std::map<std::string, int> providerPolls;
  int64_t providerSeq = 0;

  Account* byPhone(const std::string& phone);
  Account* byID(int64_t id);
  std::string issueToken(int64_t id);
  // Accepts `token` for the account from now on (the demo accounts' fixed tokens).
  void acceptToken(const std::string& token, int64_t id);
  // Takes the tokens kept in tokensFile; false (and nothing taken) when it cannot be read.
  bool loadTokens();
  // The account of the bearer token, or null.
  Account* signedIn(const Call& call);
};

using RouteHandler = std::function<Reply(World&, const Call&)>;
// A route that reads its body itself, piece by piece, without the world's lock.
using StreamedHandler = std::function<Reply(const Call&, const httplib::ContentReader&)>;
struct Route {
  std::string method;
  std::string pattern;  // "/api/v1/storage/files/{id}"
  RouteHandler handler;
  StreamedHandler streamed;  // instead of handler
};
using Routes = std::vector<Route>;

// The fixed demo accounts and their well-known tokens.
World DemoWorld();

// Big transfers on a loaded machine stall longer than httplib's 5 s between reads or writes.
void AllowSlowPeers(httplib::Server& server);

void AddAccountRoutes(Routes& routes);
// The update server: the manifest and packages a test puts in place (update.cpp).
void AddUpdateRoutes(Routes& routes);
// The media gateway under /api/v1/model-gateway/v1: images, edits and chat.
void AddGatewayRoutes(Routes& routes);
// Video and 3D tasks under the gateway: POST /videos, GET /videos/{id} (video.cpp).
void AddVideoRoutes(Routes& routes);
// The drive's uploads (drive.cpp), and its transfer host on the second listener.
void AddDriveRoutes(Routes& routes);
void AddTransferRoutes(Routes& routes);
// Removes the drive's stored objects; at exit.
void RemoveDriveObjects();
// Speech, transcription and the record of chat streams (chat.cpp).
void AddChatRoutes(Routes& routes);
// The streamed form of chat completions, or nullopt when the body does not ask for a stream.
std::optional<Reply> StreamedChat(World& w, const Call& c);
// A queued script with a `message` answers a plain (unstreamed) chat call with that message.
std::optional<Reply> ScriptedChat(const Call& c);
// The text of a chat message's content: a text, or the text parts of a list of parts.
std::string MessageText(const Json& message);
// The result-file host (the second listener): GET /files/{name}.
void AddResultFileRoutes(Routes& routes);
// The colour a video prompt names (its earliest colour word), "gray" without one.
std::string ClipColour(const std::string& prompt);
// Video tasks last this long without an asked duration, and at most kMaxClipSeconds.
inline constexpr int kDefaultClipSeconds = 2;
inline constexpr int kMaxClipSeconds = 30;
// The whole seconds a task's duration asks for (a number or a numeric text), within 1 to
// kMaxClipSeconds; kDefaultClipSeconds for anything else (video.cpp).
int ClipSeconds(const Json& asked);
// A playable clip of a colour ClipColour gives, `seconds` long; 404 for any other colour. The
// clip is made as the reply is sent, with no lock held.
Reply ClipFile(const std::string& colour, int seconds);
// Two seconds of a tone as MPEG audio frames behind `tag` (clips.cpp), made as the reply is
// sent; a 500 without ffmpeg.
Reply SpeechMP3(const std::string& tag);
// A speech answer in `format` ("mp3" or "wav"; "" is mp3) whose tag names `label`, as a player
// plays it (audio.cpp); other formats get nullopt.
std::optional<Reply> SpeechAudio(const std::string& format, const std::string& label);
// Also starts the market's transfer listener on 127.0.0.2.
void AddMarketRoutes(Routes& routes);
// The AI providers the page calls with a user's key, on a listener of their own (provider.cpp).
void AddProviderRoutes(Routes& routes);
// The one key the provider routes accept.
inline constexpr const char* kProviderKey = "sk-standin-provider";

// Images (png.cpp). Sides are at most this long; larger asks are scaled down to fit.
inline constexpr int kMaxImageSide = 2048;
uint64_t Fnv(std::string_view s);
std::pair<int, int> FitImageSize(int width, int height);
// "WxH" with positive sides, fitted; nullopt otherwise.
std::optional<std::pair<int, int>> ParseImageSize(std::string_view size);
// A PNG of that size whose pixels follow from `seed`.
std::string MakePNG(int width, int height, uint64_t seed);
// A binary glTF of a unit cube (gltf.cpp).
std::string MakeCubeGLB();
// The image count `n` of an image call's body (or form fields), 1 to 16 (gateway.cpp).
int ImageCount(const Json& body);
// n PNG items of the asked size ("WxH"; 1024x1024 without one) named after `stem`: inline as
// b64_json, or as `url` on the result-file host.
Json ImageItems(const std::string& filesBase, const std::string& stem, int n,
                const std::string& size, bool inline64);
// `size` deterministic bytes named `name` that begin as a file of `type` (gateway.cpp).
std::string ResultFileBytes(const std::string& name, size_t size, const std::string& type);

// A scripted reply, used once per `times` for the next request of its method and path.
struct Script {
  int status = 200;
  std::optional<std::string> body;  // raw text; without it (and without status) the route runs
  bool passThrough = false;         // only delays, then the route answers
  int delayMs = 0;
  int times = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // sent with the scripted reply
  std::string contentType = "application/json";
  bool hangUp = false;  // the request is read, then its connection closed without a reply
};

class Server {
 public:
  Server(World world, Routes routes);
  // Binds "host:port" on loopback; returns the bound port or -1.
  int bind(const std::string& host, int port);
  // Answers pages of the app's own origins: CORS headers and preflights for "app://localhost"
  // and "http://127.0.0.1:<port>".
  void allowBrowserOrigins();
  void serve();
  void stop();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void handleStreamed(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader);
  void control(const httplib::Request& req, httplib::Response& res);
  // `size`: the body's length when the route read it itself.
  void record(const httplib::Request& req, std::optional<size_t> size = std::nullopt);
  std::optional<Script> takeScript(const std::string& method, const std::string& path);
  const Route* match(const std::string& method, const std::string& path,
                     std::map<std::string, std::string>& params) const;

  httplib::Server http_;
  bool cors_ = false;
  std::mutex mu_;
  World world_;
  Routes routes_;
  std::map<std::string, std::deque<Script>> scripts_;  // "METHOD path" -> queue
  Json log_ = Json::array();
  int64_t seq_ = 0;
};

}  // namespace loomhall::standin
