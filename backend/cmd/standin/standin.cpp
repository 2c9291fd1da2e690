/*
 * Serves HTTP from a table of routes over one in-memory World, logs the requests it meets and lets
 * tests override replies through a queue of scripts. An ordinary request goes through handle:
 * logged, checked against the scripts, matched to a route and run with mu_ held, so handlers can
 * change the World one at a time. Routes marked streamed go through handleStreamed, which reads
 * the body itself and calls the route without that lock. Log and scripts are guarded by mu_ too
 * and are managed over HTTP under the control prefix. The Server must be bound before serve is
 * called.
 */
#include "standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "base/fs.h"
#include "base/strings.h"
#include "storage/file.h"

namespace loomhall::standin {
namespace {

constexpr std::string_view kControlPrefix = "/_standin/";
// A scripted delay never holds a request longer than this.
constexpr int kMaxDelayMs = 120'000;

// The code inside the JSON and the HTTP status are separate values, so a caller can refuse in the
// envelope while the transport status says something else.
Reply envelope(int code, const std::string& msg, const Json& data, int status) {
  Json j = Json::object();
  j["code"] = code;
  j["msg"] = msg;
  j["data"] = data;
  return Reply{status, DumpJSON(j)};
}

// The page origins of the app: its own scheme, and the browser build on loopback ports.
bool browserOrigin(std::string_view origin) {
  if (origin == "app://localhost") return true;
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  if (!origin.starts_with(kLoopback)) return false;
  auto port = origin.substr(kLoopback.size());
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The port of a socket address, and its host as text.
std::pair<int, std::string> endpoint(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    return {ntohs(v4.sin_port), host};
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    return {ntohs(v6.sin6_port), host};
  }
  // A family without ports, such as a Unix socket, yields -1 and an empty host.
  return {-1, ""};
}

// Closes the connection a request came on without a reply, as a server that dies after reading
// it. httplib does not hand out the socket: it is the open one whose ends are the request's.
void hangUp(const httplib::Request& req) {
  // The error_code form keeps a failure to open the directory from throwing; the loop then has
  // nothing to visit and the connection stays as it was.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
      continue;
    // Local port, remote port and remote host together pick out one connection. It is shut down
    // but not closed, because httplib still owns the descriptor and closes it later; closing it
    // here could let the number be reused under httplib.
    if (endpoint(local).first == req.local_port &&
        endpoint(peer) == std::pair<int, std::string>(req.remote_port, req.remote_addr)) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

void send(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  // A streaming reply sets its own content on the response, so body and contentType are ignored
  // for it. Status and headers are already in place by then.
  if (r.stream) {
    r.stream(res);
    return;
  }
  res.set_content(r.body, r.contentType.c_str());
}

}  // namespace

// The scheme is matched with its exact case and one space, and spaces around the rest are trimmed:
// "Bearer  abc " gives "abc". A missing header or another scheme gives an empty string.
std::string Call::bearer() const {
  std::string h = header("Authorization");
  if (!h.starts_with("Bearer ")) return "";
  return std::string(TrimSpace(std::string_view(h).substr(7)));
}

Reply OK(const Json& data) {
  return envelope(0, "ok", data, 200);
}
Reply Refuse(int code, const std::string& msg, int status) {
  return envelope(code, msg, nullptr, status);
}
Reply Unauthorized() {
  return envelope(401, "token 无效或已过期", nullptr, 401);
}
Reply Plain(int status, std::string body) {
  return Reply{status, std::move(body), "text/plain; charset=utf-8"};
}

// The pointer leads into accounts itself, not to a copy, so changes made through it change the
// World. Null means no match.
Account* World::byPhone(const std::string& phone) {
  for (auto& a : accounts) {
    if (a.phone == phone) return &a;
  }
  return nullptr;
}

Account* World::byID(int64_t id) {
  for (auto& a : accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Tokens are kept by digest, so neither the map nor the tokens file holds the plain token. This
// call alone does not write the file; the entry reaches it with the next issueToken.
void World::acceptToken(const std::string& token, int64_t id) {
  tokens[Sha256Hex(token)] = id;
}

// The whole map is written again for each new token. A failed write is only reported on stderr:
// the token is still returned and works for as long as this process runs.
std::string World::issueToken(int64_t id) {
  std::string t = "acct-" + RandomHex(16);
  acceptToken(t, id);
  if (!tokensFile.empty()) {
    Json kept = Json::object();
    for (const auto& [digest, account] : tokens) kept[digest] = account;
    if (auto ok = WriteFileAtomic(tokensFile, DumpJSON(Json{{"tokens", kept}}), 0600); !ok)
      std::fprintf(stderr, "loomhall-standin: cannot keep tokens in %s: %s\n", tokensFile.c_str(),
                   ok.error().message.c_str());
  }
  return t;
}

// A file that does not exist yet counts as success; one that cannot be read or lacks a "tokens"
// object returns false. Accounts must be filled in first, because an entry whose account byID
// cannot find is dropped, and the next issueToken then writes the file without it.
bool World::loadTokens() {
  if (!std::filesystem::exists(tokensFile)) return true;
  auto text = ReadWholeFile(tokensFile);
  if (!text) return false;
  auto doc = ParseJSON(*text);
  if (!doc || !doc->is_object() || !doc->contains("tokens") || !(*doc)["tokens"].is_object())
    return false;
  for (const auto& [digest, account] : (*doc)["tokens"].items()) {
    if (account.is_number_integer() && byID(account.get<int64_t>()))
      tokens[digest] = account.get<int64_t>();
  }
  return true;
}

// Hashes the bearer token the same way acceptToken did and looks the digest up. Null means an
// unknown token or an id with no account.
Account* World::signedIn(const Call& call) {
  auto it = tokens.find(Sha256Hex(call.bearer()));
  return it == tokens.end() ? nullptr : byID(it->second);
}

void AllowSlowPeers(httplib::Server& server) {
  server.set_read_timeout(std::chrono::minutes(5));
  server.set_write_timeout(std::chrono::minutes(5));
}

// The handlers registered here capture this, so the Server must stay at one address for as long as
// it can serve.
Server::Server(World world, Routes routes) : world_(std::move(world)), routes_(std::move(routes)) {
  http_.set_tcp_nodelay(true);
  AllowSlowPeers(http_);
  // Scripted delays park a thread each; keep plenty.
  http_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Streamed routes first: httplib tries body-reading handlers before it reads a body itself.
  for (const auto& r : routes_) {
    if (!r.streamed) continue;
    std::string pattern;
    for (const auto& seg : Split(r.pattern, '/')) {
      // Builds the regular expression httplib matches on, with a placeholder standing for one
      // non-empty segment: "/a/{id}/b" becomes "/a/[^/]+/b".
      if (seg.empty()) continue;
      pattern += seg.front() == '{' ? "/[^/]+" : "/" + seg;
    }
    auto sh = [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { handleStreamed(req, res, reader); };
    if (r.method == "PUT") http_.Put(pattern, sh);
    if (r.method == "POST") http_.Post(pattern, sh);
    if (r.method == "PATCH") http_.Patch(pattern, sh);
  }
  // Everything not taken by a streamed pattern lands in handle, which does its own matching, so an
  // unknown path still gets logged and can be scripted.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  http_.Get(".*", h);
  http_.Post(".*", h);
  http_.Put(".*", h);
  http_.Delete(".*", h);
  http_.Patch(".*", h);
}

// Returns the port really bound, which matters for port 0 where the system picks one, or -1 on
// failure.
int Server::bind(const std::string& host, int port) {
  if (port == 0) return http_.bind_to_any_port(host);
  return http_.bind_to_port(host, port) ? port : -1;
}

// Call this before serve, since it registers a handler and sets a flag that requests read without
// a lock.
void Server::allowBrowserOrigins() {
  cors_ = true;
  http_.Options(".*",
                [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
}

// Blocks the calling thread until stop is called from another one.
void Server::serve() {
  http_.listen_after_bind();
}
void Server::stop() {
  http_.stop();
}

// Compares segment by segment, and the first fitting route in table order wins, so a literal route
// must stand before a placeholder route that would also fit. params is assigned only on a match; a
// failed attempt leaves nothing behind in it.
const Route* Server::match(const std::string& method, const std::string& path,
                           std::map<std::string, std::string>& params) const {
  auto segs = Split(path, '/');
  for (const auto& r : routes_) {
    if (r.method != method) continue;
    auto pat = Split(r.pattern, '/');
    if (pat.size() != segs.size()) continue;
    std::map<std::string, std::string> got;
    bool ok = true;
    for (size_t i = 0; i < pat.size() && ok; ++i) {
      if (pat[i].size() > 2 && pat[i].front() == '{' && pat[i].back() == '}') {
        got[pat[i].substr(1, pat[i].size() - 2)] = segs[i];
      } else {
        ok = pat[i] == segs[i];
      }
    }
    if (ok) {
      params = std::move(got);
      return &r;
    }
  }
  return nullptr;
}

// Takes mu_ itself, so it is called before a handler's lock is taken. Streamed requests pass the
// size they counted, because req.body is empty for them; without a size the length of req.body is
// used.
void Server::record(const httplib::Request& req, std::optional<size_t> size) {
  Json headers = Json::object();
  for (const auto& [k, v] : req.headers) {
    // httplib files the peer's addresses among the headers; they were never sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    // Repeated headers are joined into one value: "a" and then "b" become "a, b".
    if (headers.contains(k)) {
      headers[k] = headers[k].get<std::string>() + ", " + v;
    } else {
      headers[k] = v;
    }
  }
  auto q = req.target.find('?');
  Json entry = Json::object();
  std::lock_guard lock(mu_);
  entry["seq"] = ++seq_;
  // When it arrived (wall clock, microseconds): load scripts measure gaps between calls.
  entry["at_us"] = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  entry["method"] = req.method;
  entry["path"] = req.path;
  // The client's end of the connection: requests with the same one came on one connection.
  entry["peer_port"] = req.remote_port;
  entry["query"] = q == std::string::npos ? "" : req.target.substr(q + 1);
  entry["headers"] = std::move(headers);
  // Packages a test puts in place are not kept twice; transfers keep only their size.
  entry["body"] = req.path.starts_with("/_update/") || req.path.starts_with("/transfer/")
                      ? std::string()
                      : req.body;
  entry["size"] = size.value_or(req.body.size());
  if (req.is_multipart_form_data()) {
    // httplib keeps a form's parts apart from the body: log its text fields and file names
    // (a list when a name repeats).
    Json form = Json::object();
    for (const auto& [name, part] : req.files) {
      Json v = part.filename.empty() ? part.content : "file:" + part.filename;
      if (!form.contains(name)) {
        form[name] = std::move(v);
        continue;
      }
      // The second value under a name turns the plain string into a list and later ones are
      // appended: "a", then ["a","b"].
      if (!form[name].is_array()) form[name] = Json::array({form[name]});
      form[name].push_back(std::move(v));
    }
    entry["form"] = std::move(form);
  }
  log_.push_back(std::move(entry));
}

// The key is the method and the exact path without its query. A script with times 2 answers twice:
// the count drops to 1 and it stays in front, then to 0 and the next in the queue takes its place.
// The copy is taken before the count drops, because the pop destroys the original.
std::optional<Script> Server::takeScript(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(method + " " + path);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  Script s = it->second.front();
  if (--it->second.front().times <= 0) it->second.pop_front();
  return s;
}

void Server::handle(const httplib::Request& req, httplib::Response& res) {
  if (cors_) {
    std::string origin = req.get_header_value("Origin");
    const bool allowed = browserOrigin(origin);
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    // Preflights end here, ahead of scripts and control routes, so they never use up a script
    // meant for the real request. A foreign origin also gets 204, but without the headers a
    // browser needs to go on.
    if (req.method == "OPTIONS") {
      record(req);
      if (allowed) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        std::string asked = req.get_header_value("Access-Control-Request-Headers");
        if (!asked.empty()) res.set_header("Access-Control-Allow-Headers", asked);
        res.set_header("Access-Control-Max-Age", "600");
      }
      res.status = 204;
      return;
    }
  }
  // Control calls branch off before record and takeScript, so a test's own bookkeeping neither
  // shows up in the log nor consumes scripts.
  if (req.path.starts_with(kControlPrefix)) {
    control(req, res);
    return;
  }
  record(req);
  if (auto script = takeScript(req.method, req.path)) {
    // The wait runs without mu_, as takeScript has already released it, so other requests go on
    // meanwhile.
    if (script->delayMs > 0) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::min(script->delayMs, kMaxDelayMs)));
    }
    if (script->hangUp) {
      hangUp(req);
      return;
    }
    if (!script->passThrough) {
      Reply r{script->status, script->body.value_or(""), script->contentType, script->headers};
      send(res, r);
      return;
    }
  }
  Call call;
  call.raw = &req;
  // A body that is not JSON leaves call.body at its default instead of failing here; the route
  // decides whether that is an error.
  if (!req.body.empty()) {
    if (auto v = ParseJSON(req.body)) call.body = std::move(*v);
  }
  const Route* route = match(req.method, req.path, call.params);
  if (!route) {
    send(res, Refuse(404, "接口不存在", 404));
    return;
  }
  if (route->streamed) {
    // A body-reading route reached without a body (httplib only streams bodies it expects).
    httplib::ContentReader none(
        [](httplib::ContentReceiver) { return true; },
        [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
    send(res, route->streamed(call, none));
    return;
  }
  Reply reply;
  {
    // The lock covers the handler but not the sending. A stream callback in the reply therefore
    // runs unlocked and must carry its own data rather than refer to the World.
    std::lock_guard lock(mu_);
    reply = route->handler(world_, call);
  }
  send(res, reply);
}

void Server::handleStreamed(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
  size_t got = 0;
  bool read = false;  // the body can be read once; routes read it to its end
  // Wraps the real reader to count the bytes handed on and to note that reading began. Multipart
  // reading is refused, so streamed routes get the raw body.
  httplib::ContentReader counted(
      [&](httplib::ContentReceiver receive) {
        read = true;
        return reader([&](const char* data, size_t n) {
          got += n;
          return receive(data, n);
        });
      },
      [&](httplib::MultipartContentHeader, httplib::ContentReceiver) { return false; });
  // What a reply leaves unread would be parsed as the next request.
  auto drain = [&] {
    if (!read) counted([](const char*, size_t) { return true; });
  };
  auto script = takeScript(req.method, req.path);
  // A held request is logged as it arrives (without its size): tests wait for a stalled
  // transfer to have begun.
  const bool held = script && script->delayMs > 0;
  // The delay comes before any of the body is read, so a large upload stalls on the client's side
  // as well.
  if (held) {
    record(req, std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(script->delayMs, kMaxDelayMs)));
  }
  if (script && !script->passThrough) {
    drain();
    if (!held) record(req, got);
    if (script->hangUp) {
      hangUp(req);
      return;
    }
    send(res,
         Reply{script->status, script->body.value_or(""), script->contentType, script->headers});
    return;
  }
  Call call;
  call.raw = &req;
  const Route* route = match(req.method, req.path, call.params);
  Reply reply =
      route && route->streamed ? route->streamed(call, counted) : Refuse(404, "接口不存在", 404);
  // Drained bytes are counted too, so the logged size covers the body even when the route refused
  // without reading it.
  drain();
  if (!held) record(req, got);
  send(res, reply);
}

// POST /_standin/scripts {method, path, status?, envelope? | body?, headers?, content_type?,
//                        delay_ms?, times?, hang_up?}
// DELETE /_standin/scripts; GET /_standin/requests[?path=]; DELETE /_standin/requests
void Server::control(const httplib::Request& req, httplib::Response& res) {
  std::string what = req.path.substr(kControlPrefix.size());
  auto ok = [&] { send(res, Reply{200, "{\"ok\":true}"}); };
  if (what == "scripts" && req.method == "POST") {
    auto v = ParseJSON(req.body);
    // Indexing a mutable JSON object adds a null for a missing key, so an absent field and one of
    // the wrong type fail the same check.
    if (!v || !v->is_object() || !(*v)["method"].is_string() || !(*v)["path"].is_string()) {
      send(res, Reply{400, "{\"error\":\"want {method, path, ...}\"}"});
      return;
    }
    const Json& j = *v;
    Script s;
    s.delayMs = j.value("delay_ms", 0);
    // Zero or a negative count becomes 1, so a queued script is used at least once.
    s.times = std::max(1, j.value("times", 1));
    if (j.contains("envelope")) {
      s.body = DumpJSON(j["envelope"]);
    } else if (j.contains("body") && j["body"].is_string()) {
      s.body = j["body"].get<std::string>();
    }
    s.hangUp = j.value("hang_up", false);
    // A script with neither a reply nor a hang-up, such as one with only delay_ms, slows the
    // request and lets the real route answer. An empty body string still counts as a reply.
    s.passThrough = !s.body && !j.contains("status") && !s.hangUp;
    s.status = j.value("status", 200);
    if (j.contains("headers") && j["headers"].is_object()) {
      for (const auto& [k, v] : j["headers"].items()) {
        if (v.is_string()) s.headers.emplace_back(k, v.get<std::string>());
      }
    }
    if (j.contains("content_type") && j["content_type"].is_string())
      s.contentType = j["content_type"].get<std::string>();
    std::lock_guard lock(mu_);
    // Scripts for the same method and path queue up and are used in the order they were posted.
    scripts_[j["method"].get<std::string>() + " " + j["path"].get<std::string>()].push_back(s);
    ok();
    return;
  }
  if (what == "scripts" && req.method == "DELETE") {
    std::lock_guard lock(mu_);
    scripts_.clear();
    ok();
    return;
  }
  if (what == "requests" && req.method == "GET") {
    std::string only = req.get_param_value("path");
    Json out = Json::array();
    {
      std::lock_guard lock(mu_);
      for (const auto& e : log_) {
        if (only.empty() || e["path"] == only) out.push_back(e);
      }
    }
    Json j = Json::object();
    j["requests"] = std::move(out);
    send(res, Reply{200, DumpJSON(j)});
    return;
  }
  if (what == "requests" && req.method == "DELETE") {
    std::lock_guard lock(mu_);
    // Only the entries go; seq_ keeps counting, so numbers after a clear continue from the earlier
    // ones.
    log_ = Json::array();
    ok();
    return;
  }
  send(res, Reply{404, "{\"error\":\"unknown control route\"}"});
}

}  // namespace loomhall::standin
