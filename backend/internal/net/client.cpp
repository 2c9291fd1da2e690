/*
 * Performs blocking HTTP requests over libcurl, with pooled handles, bounded bodies and
 * cancellation. Do validates the request, borrows a multi and easy handle pair, points curl's
 * callbacks at a Transfer on its own stack and drives the transfer until it ends. A callback that
 * stops the transfer records its reason in Transfer::abort, because curl's result code alone would
 * not tell the reasons apart. Do releases the resources first and then turns abort and the curl
 * code into a Response or an Error. Error texts carry a redacted URL.
 */
#include "net/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "base/fs.h"
#include "base/strings.h"

namespace loomhall::net {
namespace {

// Limits the idle pairs kept for reuse, not the number of parallel requests: a surplus pair is
// destroyed when it comes back.
constexpr size_t kIdleSlots = 16;
// Go's default dialer waits 30 s for a connection; the overall limit may be shorter.
constexpr long kConnectTimeoutMs = 30'000;
constexpr long kPollMs = 1000;

// Shared by the Client constructor and CheckURL, so whichever runs first initialises curl and the
// other skips it.
std::once_flag globalInit;

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool hasHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (equalFold(k, name)) return true;
  }
  return false;
}

// Setting bit 0x20 folds upper case onto lower case without letting neighbours in: "@" becomes
// "`", just below "a", and "[" becomes "{", just above "z".
bool tokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!tokenChar(c)) return false;
  }
  return true;
}

// CR or LF would start another header line, and NUL would cut the C string handed to curl. An
// empty value passes.
bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

// Loopback never goes through a proxy, whatever the environment says; the user's own list is
// kept because setting CURLOPT_NOPROXY replaces it.
std::string noProxyList() {
  std::string list;
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list = v;
      break;
    }
  }
  // curl honours "*" only when it is the whole list, so appending the loopback entries would turn
  // the wildcard off.
  if (TrimSpace(list) == "*") return "*";
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

enum class Abort { None, Context, OverCap, Cut, Receiver, Reader, FileWrite, Resend };

// Safe methods without a body may go out again; anything else reaches the peer at most once.
bool resendable(const Request& req, bool streamed) {
  if (req.body || streamed) return false;
  const std::string& m = req.method;
  return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE";
}

// One request's state, reached by the callbacks through a raw pointer. It lives on Do's stack, so
// the easy handle must be reset before Do returns.
struct Transfer {
  const Ctx* ctx = nullptr;
  const Request* req = nullptr;
  Response resp;
  CURL* easy = nullptr;
  Abort abort = Abort::None;
  // Keeps onHeaders to one call per request, although the header callback, the body callback and
  // Do can each trigger the delivery.
  bool headersDelivered = false;
  bool follow = false;
  bool mayResend = false;
  int sends = 0;          // requests curl was about to send, redirects included
  bool answered = false;  // a status line arrived since the last send
  Error readerErr;
  int fileErrno = 0;
  std::FILE* in = nullptr;
  int outFd = -1;

  // Neither an interim reply nor a redirect that curl is about to follow.
  bool finalResponse() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return false;
    // A 3xx reply is final when redirects are off or when it has no Location, since curl then has
    // nowhere to go.
    return !(follow && code >= 300 && code < 400 && hasHeader(resp.headers, "Location"));
  }

  bool deliverHeaders() {
    headersDelivered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<int>(code);
    if (req->onHeaders && !req->onHeaders(resp.status, resp.headers)) {
      abort = Abort::Receiver;
      return false;
    }
    return true;
  }
};

size_t onHeaderLine(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response starts (redirect or interim reply): only the last one counts.
    t->answered = true;
    t->resp.headers.clear();
    // Lines that are skipped still return their full length, because curl fails the transfer on
    // any other count.
    return len;
  }
  if (line.empty()) {
    // The end of a response's headers: the receiver hears of the final one before its body
    // arrives, so it can refuse a body it does not want (a declared length over its limit).
    if (!t->headersDelivered && t->finalResponse() && !t->deliverHeaders()) return 0;
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(TrimSpace(line.substr(colon + 1))));
  return len;
}

// Sends body bytes to the first sink present: the onData receiver, the response file, or memory.
// The maxBody limit applies only to the in-memory sink. Returning 0 for a non-empty chunk makes
// curl stop.
size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (!t->headersDelivered && !t->deliverHeaders()) return 0;
  const Request& req = *t->req;
  if (req.onData) {
    if (!req.onData(std::string_view(p, len))) {
      t->abort = Abort::Receiver;
      return 0;
    }
    return len;
  }
  if (t->outFd >= 0) {
    size_t done = 0;
    // write may take only part of the chunk or be interrupted by a signal, so the loop continues
    // from the bytes already stored.
    while (done < len) {
      ssize_t w = ::write(t->outFd, p + done, len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t->fileErrno = errno;
        t->abort = Abort::FileWrite;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
    return len;
  }
  std::string& body = t->resp.body;
  // With maxBody 10 and 8 bytes held, room is 2. A 5-byte chunk then either adds its first 2 bytes
  // and marks the response truncated, or fails as OverCap. The comparison comes first because the
  // unsigned subtraction would wrap if the body were larger than the cap.
  size_t room = req.maxBody > body.size() ? req.maxBody - body.size() : 0;
  if (len > room) {
    if (req.overCap == OverCap::Cut) {
      body.append(p, room);
      t->resp.truncated = true;
      t->abort = Abort::Cut;
    } else {
      t->abort = Abort::OverCap;
    }
    return 0;
  }
  body.append(p, len);
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->in) {
    size_t got = std::fread(buf, 1, len, t->in);
    // fread returns 0 both at the end of the file and on an error. Only the error may abort, since
    // a plain 0 tells curl that the body is complete.
    if (got == 0 && std::ferror(t->in)) {
      t->fileErrno = errno;
      t->readerErr = Error(Code::Internal, "reading request body: " + ErrnoText(errno));
      t->abort = Abort::Reader;
      return CURL_READFUNC_ABORT;
    }
    return got;
  }
  auto r = t->req->bodyReader(buf, len);
  if (!r) {
    t->readerErr = r.error();
    t->abort = Abort::Reader;
    return CURL_READFUNC_ABORT;
  }
  return *r > len ? len : *r;
}

// curl calls this to rewind a streamed body before sending it again, for instance after a
// redirect. Only a body file can be rewound; a bodyReader reports CANTSEEK.
int onSeek(void* ud, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(ud);
  // Rewinding with no reply since the send: the re-send that onPrereq refuses.
  if (t->sends > 0 && !t->answered) {
    t->abort = Abort::Resend;
    return CURL_SEEKFUNC_FAIL;
  }
  if (!t->in) return CURL_SEEKFUNC_CANTSEEK;
  return ::fseeko(t->in, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                  : CURL_SEEKFUNC_FAIL;
}

// curl sends a request again on a fresh connection when a reused one closes without a reply; the
// peer may have acted on the first copy, so that is a transport failure unless resending is safe.
// A redirect comes after a reply, so it still goes ahead.
int onPrereq(void* ud, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->sends > 0 && !t->answered && !t->mayResend) {
    t->abort = Abort::Resend;
    return CURL_PREREQFUNC_ABORT;
  }
  // On the first send sends is 0, so the check above passes. A redirect passes because its status
  // line set answered. A repeat after a silent close finds sends at 1 and answered false, and is
  // refused unless mayResend is set.
  ++t->sends;
  t->answered = false;
  return CURL_PREREQFUNC_OK;
}

// curl calls this while it works, so a cancelled context also stops a transfer that is busy inside
// curl_multi_perform. A non-zero return aborts it.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->ctx->done()) {
    t->abort = Abort::Context;
    return 1;
  }
  return 0;
}

// Whatever curl says about a failure, the URL's query must not show through.
std::string scrub(std::string text, std::string_view url) {
  auto q = url.find_first_of("?#");
  // Nothing follows the mark, so there is nothing to hide. Returning here also keeps an empty
  // string out of the loop below, which would find it again forever.
  if (q == std::string_view::npos || q + 1 >= url.size()) return text;
  std::string_view secret = url.substr(q + 1);
  for (size_t at; (at = text.find(secret)) != std::string::npos;)
    text.replace(at, secret.size(), "…");
  return text;
}

std::string secondsText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

// Keeps handle pairs for reuse. The multi handle holds the connection cache, so a later request
// that takes the same pair can reuse an open connection. A taken pair belongs to one Do call until
// it is given back; the mutex guards only the idle list.
struct Client::Pool {
  struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };
  std::mutex mu;
  std::vector<Slot> idle;
  std::string noProxy;

  Slot take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        // Taking the last one returned favours the pair whose connections were used most recently.
        Slot s = idle.back();
        idle.pop_back();
        return s;
      }
    }
    return Slot{curl_multi_init(), curl_easy_init()};
  }
  void give(Slot s) {
    // Reset drops the options that point into the finished call, such as its Transfer, header list
    // and error buffer. This must happen before another thread can take the pair. Open connections
    // survive it.
    curl_easy_reset(s.easy);
    {
      std::lock_guard lock(mu);
      if (idle.size() < kIdleSlots) {
        idle.push_back(s);
        return;
      }
    }
    destroy(s);
  }
  static void destroy(Slot s) {
    if (s.easy) curl_easy_cleanup(s.easy);
    if (s.multi) curl_multi_cleanup(s.multi);
  }
  ~Pool() {
    for (auto& s : idle) destroy(s);
  }
};

// The proxy exclusions are read from the environment once, so later changes to it do not reach
// this client.
Client::Client(Options opts) : opts_(std::move(opts)), pool_(std::make_unique<Pool>()) {
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  pool_->noProxy = noProxyList();
}

// Defined here because unique_ptr needs the complete Pool type to delete it.
Client::~Client() = default;

// Blocks until the reply is complete, the transfer fails or the context ends. Any HTTP status,
// including 4xx and 5xx, is returned as a Response; errors are kept for transfers that did not
// complete or were stopped.
Result<Response> Client::Do(const Ctx& ctx, const Request& req) const {
  const std::string label = req.method + " \"" + RedactURL(req.url) + "\"";
  auto failWith = [&](Code code, std::string_view cause) {
    return Fail(Error(code, label + ": " + scrub(std::string(cause), req.url)));
  };
  if (!validToken(req.method)) return failWith(Code::Invalid, "invalid method");
  for (const auto& [k, v] : req.headers) {
    if (!validToken(k) || !validHeaderValue(v)) {
      // An invalid name is shown as "?", and the value is left out of the message altogether.
      return failWith(Code::Invalid, "invalid header field " + Quote(validToken(k) ? k : "?"));
    }
  }
  if (ctx.done()) return failWith(ctx.err().code, ctx.err().message);

  // The overall limit is the client's own or what is left of the caller's deadline.
  long long limitMs = opts_.timeout.count();
  bool ctxLimits = false;
  if (auto left = ctx.remaining()) {
    // Rounds up, with a floor of 1, because curl reads a timeout of 0 as no limit: 0.3 ms left
    // becomes 1 ms.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
    if (ms < 1) ms = 1;
    // A limitMs of 0 means the client has no limit of its own. With a 30000 ms client timeout and
    // 12000 ms left, the limit becomes 12000 and ctxLimits is set, which later selects the error
    // text.
    if (limitMs == 0 || ms < limitMs) {
      limitMs = ms;
      ctxLimits = true;
    }
  }

  Transfer t;
  t.ctx = &ctx;
  t.req = &req;
  const bool streamed = !req.bodyFile.empty() || static_cast<bool>(req.bodyReader);
  t.mayResend = resendable(req, streamed);
  t.follow = opts_.followRedirects;
  curl_off_t streamSize = req.bodySize;
  if (!req.bodyFile.empty()) {
    t.in = std::fopen(req.bodyFile.c_str(), "rbe");
    if (!t.in) return failWith(Code::Internal, "opening request body: " + ErrnoText(errno));
    if (::fseeko(t.in, 0, SEEK_END) == 0) streamSize = ::ftello(t.in);
    ::fseeko(t.in, 0, SEEK_SET);
  }
  if (!req.responseFile.empty()) {
    // The file is created or emptied before anything is sent, so after a failure it may be empty
    // or hold part of a body.
    t.outFd = ::open(req.responseFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (t.outFd < 0) {
      // errno is saved first because fclose may overwrite it.
      int e = errno;
      if (t.in) std::fclose(t.in);
      return failWith(Code::Internal, "creating " + req.responseFile + ": " + ErrnoText(e));
    }
  }

  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) {
    // curl takes "Name:" as an order to remove that header. "Name;" is its form for sending the
    // header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // Send only what the caller set: no default Accept, no form content type, no waiting for
  // 100-continue.
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!hasHeader(req.headers, name))
      hdrs = curl_slist_append(hdrs, (std::string(name) + ":").c_str());
  }
  // A negative size means the length is unknown, so the body has to go out in chunks.
  if (streamed && streamSize < 0 && !hasHeader(req.headers, "Transfer-Encoding")) {
    hdrs = curl_slist_append(hdrs, "Transfer-Encoding: chunked");
  }

  Pool::Slot slot = pool_->take();
  CURL* e = slot.easy;
  t.easy = e;
  // Zeroed so that an empty buffer after the transfer shows that curl wrote no message; the
  // general text for the code is used then.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Applies the same scheme limit to redirect targets, so a reply cannot lead curl to another
  // protocol.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, opts_.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(opts_.maxRedirects));
  curl_easy_setopt(e, CURLOPT_NOPROXY, pool_->noProxy.c_str());
  // A proxy's answer to CONNECT is not the reply.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  if (opts_.receiveBuffer > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, opts_.receiveBuffer);
  if (limitMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limitMs));
  if (!hasHeader(req.headers, "User-Agent")) curl_easy_setopt(e, CURLOPT_USERAGENT, "loomhall");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // curl calls the progress callback only when NOPROGRESS is 0.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  if (streamed) {
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
  }

  const std::string& m = req.method;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "GET" && !req.body && !streamed) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "POST" && !streamed) {
    const std::string& b = req.body ? *req.body : std::string();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    // curl keeps this pointer without copying the data, so it must refer to the caller's request,
    // which outlives the transfer. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body ? req.body->data() : "");
  } else if (m == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, streamSize);
  } else {
    // A streamed PUT needs no custom name because UPLOAD already makes curl send PUT. Other
    // methods here replace the verb curl would choose.
    if (m != "PUT" || !streamed) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (req.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
    } else if (streamed) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, streamSize);
    }
  }

  // rc starts as OK, so it means success only together with finished, which is set when curl
  // reports this handle done.
  CURLcode rc = CURLE_OK;
  bool finished = false;
  curl_multi_add_handle(slot.multi, e);
  {
    // A stop request wakes the poll at once instead of at the next progress tick.
    CURLM* multi = slot.multi;
    // The scope closes before the slot returns to the pool. The destructor waits for a callback
    // running on another thread, so a late wakeup cannot reach a pair that another request has
    // taken.
    std::stop_callback wake(ctx.stopToken(), [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(slot.multi, &running) != CURLM_OK) break;
      if (running == 0) break;
      if (ctx.done()) {
        t.abort = Abort::Context;
        break;
      }
      if (curl_multi_poll(slot.multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    // The result must be read before the handle is removed, because removal discards its pending
    // message.
    while (CURLMsg* msg = curl_multi_info_read(slot.multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        rc = msg->data.result;
        finished = true;
      }
    }
  }
  curl_multi_remove_handle(slot.multi, e);
  // Covers a successful reply that neither callback announced. If the receiver refuses it here,
  // abort is set and the switch below reports that.
  if (finished && rc == CURLE_OK && !t.headersDelivered) t.deliverHeaders();
  if (t.resp.status == 0) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t.resp.status = static_cast<int>(code);
  }
  std::string curlText =
      errbuf[0] ? errbuf : (finished ? curl_easy_strerror(rc) : "transfer failed");
  pool_->give(slot);
  curl_slist_free_all(hdrs);
  if (t.in) std::fclose(t.in);
  if (t.outFd >= 0) ::close(t.outFd);

  // curl sees a cut as a failed write, but the caller asked for a truncated body, so this comes
  // before the error handling.
  if (t.abort == Abort::Cut) return std::move(t.resp);
  if (t.abort == Abort::Context || ctx.done()) {
    // A reply that arrived complete is kept even if the context ended just afterwards. Otherwise
    // the context's error takes precedence over the other causes.
    if (!(finished && rc == CURLE_OK)) return failWith(ctx.err().code, ctx.err().message);
  }
  switch (t.abort) {
    case Abort::OverCap:
      return failWith(Code::TooLarge,
                      "response body over " + std::to_string(req.maxBody) + " bytes");
    case Abort::Receiver:
      return failWith(Code::Internal, "response receiver stopped");
    case Abort::FileWrite:
      return failWith(Code::Internal,
                      "writing " + req.responseFile + ": " + ErrnoText(t.fileErrno));
    case Abort::Reader:
      return failWith(t.readerErr.code, t.readerErr.message);
    case Abort::Resend:
      return failWith(Code::Unavailable, "connection closed before a reply");
    default:
      break;
  }
  if (!finished) return failWith(Code::Unavailable, curlText);
  if (rc == CURLE_OK) return std::move(t.resp);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (ctxLimits) return failWith(Code::DeadlineExceeded, "context deadline exceeded");
    return failWith(Code::DeadlineExceeded,
                    "timeout after " + secondsText(opts_.timeout) + " (" + curlText + ")");
  }
  return failWith(Code::Unavailable, curlText);
}

// Returns the first match, ignoring case. An absent header and an empty one both give "".
std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

Result<void> CheckURL(std::string_view url) {
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURLU* u = curl_url();
  std::string text(url);
  // The C string passed to curl would end at an embedded NUL, and only the part before it would be
  // checked.
  CURLUcode rc = text.find('\0') != std::string::npos
                     ? CURLUE_MALFORMED_INPUT
                     : curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) {
    return Fail(Code::Invalid, "parse \"" + RedactURL(url) + "\": " + curl_url_strerror(rc));
  }
  return {};
}

std::string RedactURL(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string out(url);
  auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    size_t hostStart = scheme + 3;
    size_t hostEnd = out.find('/', hostStart);
    if (hostEnd == std::string::npos) hostEnd = out.size();
    // Searching backwards from the end of the authority finds its last "@", so "u@x:p@host" loses
    // everything before "host", while an "@" in the path is left alone.
    auto at = out.rfind('@', hostEnd);
    if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  }
  return out;
}

}  // namespace loomhall::net
