/*
 * Turns gateway attempts and video input adjustments into log records, and finds an owner's
 * records again by scanning the file backwards. On the way in, bodies pass through
 * redactJSONForLog, writeRecord adds owner and time and strikes the account token from the
 * finished line, and appendLine does the write. The folder and descriptor live in one process-wide
 * LogState behind genCallLogMu, and nothing reaches the file until SetGenCallLogDir has named a
 * folder. Readers copy only the folder name from that state and open the file themselves, so a
 * long read does not hold up writers.
 */
#include "generation/calllog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/time.h"
#include "content/session_ctx.h"

namespace loomhall::generation {
namespace {

using SortedJson = nlohmann::json;

constexpr size_t kLongText = 256;
constexpr size_t kMaxKeptText = 8192;
constexpr size_t kNonJSONHead = 200;
constexpr size_t kReadBlock = 64 << 10;

// Shared by all writers and touched only with genCallLogMu held; fd is -1 until the first append
// after a folder change.
struct LogState {
  std::string dir;
  int fd = -1;
};

LogState& state() {
  static LogState s;
  return s;
}

bool isBase64Byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == '-' || c == '_';
}

// The number shown is the byte length, while the kMaxKeptText cut-off counts code points: 9000 Han
// characters of three bytes each are cut to 8192 and reported as 27000.
std::string redactText(const std::string& s) {
  if (s.size() <= kLongText) return s;
  std::string n = std::to_string(s.size());
  if (s.starts_with("data:")) return "[data-uri " + n + " chars]";
  // A single character outside the alphabet, such as a space, is enough to make a long string
  // count as ordinary text.
  bool b64 = true;
  for (unsigned char c : s) {
    if (!isBase64Byte(c)) {
      b64 = false;
      break;
    }
  }
  if (b64) return "[omitted " + n + " chars]";
  if (CodePointCount(s) > kMaxKeptText)
    return Truncate(s, kMaxKeptText) + "…[truncated " + n + " chars]";
  return s;
}

// Appends one line under the lock, opening the file on first use.
void appendLine(const std::string& line) {
  std::lock_guard lock(genCallLogMu());
  LogState& st = state();
  if (st.dir.empty()) return;
  if (st.fd < 0) {
    auto path = std::filesystem::path(st.dir) / kGenCallLogFile;
    st.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The record is dropped, and because fd stays negative the next append tries to open the file
    // again.
    if (st.fd < 0) return;
  }
  // Text and newline go out in one write, so a reader or another writer does not see the record
  // without its line end in between.
  std::string out = line + "\n";
  ssize_t w;
  do {
    w = ::write(st.fd, out.data(), out.size());
  } while (w < 0 && errno == EINTR);
}

bool logEnabled() {
  std::lock_guard lock(genCallLogMu());
  return !state().dir.empty();
}

void writeRecord(const Ctx& ctx, SortedJson rec) {
  rec["owner"] = ctx.owner();
  rec["ts"] = FormatRFC3339(Now());
  std::string line;
  // An exception while converting or dumping costs this one record, not the media call being
  // logged.
  try {
    line = DumpJSON(Json(rec));
  } catch (...) {
    return;
  }
  // Working on the finished line covers url, error, request and response in one pass.
  appendLine(redactSecret(line, content::homeTokenFromCtx(ctx)));
}

}  // namespace

std::mutex& genCallLogMu() {
  static std::mutex mu;
  return mu;
}

void SetGenCallLogDir(const std::string& dir) {
  std::lock_guard lock(genCallLogMu());
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  LogState& st = state();
  // Without this the next append would go on writing to the file in the previous folder.
  if (st.fd >= 0) {
    ::close(st.fd);
    st.fd = -1;
  }
  st.dir = dir;
}

std::string redactSecret(std::string_view text, std::string_view secret) {
  // An empty secret would be found at once without moving `from` forward, so the loop below would
  // not end.
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (true) {
    size_t at = text.find(secret, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(kRedacted);
    from = at + secret.size();
  }
  out.append(text.substr(from));
  return out;
}

SortedJson redactLogValue(SortedJson v) {
  // An explicit stack: outside documents may nest deeply.
  std::vector<SortedJson*> todo{&v};
  while (!todo.empty()) {
    SortedJson* cur = todo.back();
    todo.pop_back();
    if (cur->is_object() || cur->is_array()) {
      for (auto& child : *cur) todo.push_back(&child);
    } else if (cur->is_string()) {
      const auto& s = cur->get_ref<const std::string&>();
      // Presigned addresses carry their signature in the query.
      if (auto q = s.find('?');
          q != std::string::npos && (s.starts_with("http://") || s.starts_with("https://"))) {
        *cur = s.substr(0, q) + "?[redacted]";
      } else if (s.size() > kLongText) {
        *cur = redactText(s);
      }
    }
  }
  return v;
}

SortedJson redactJSONForLog(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->empty()) return nullptr;
  if (auto parsed = ParseJSON(*bytes)) {
    try {
      return redactLogValue(SortedJson(*parsed));
    } catch (...) {
    }
  }
  SortedJson o = SortedJson::object();
  o["_nonjson"] = "[" + std::to_string(bytes->size()) + " bytes]";
  o["_head"] = Truncate(*bytes, kNonJSONHead);
  return o;
}

void logMediaCall(const Ctx& ctx, std::string_view method, std::string_view url,
                  const std::optional<std::string>& request, int status,
                  std::chrono::nanoseconds elapsed, const std::optional<std::string>& reply,
                  const std::optional<std::string>& error) {
  std::string token = content::homeTokenFromCtx(ctx);
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  std::string shownURL = redactSecret(url, token);
  if (error) {
    log::Error("gen-call", {{"method", method},
                            {"url", shownURL},
                            {"status", status},
                            {"ms", ms},
                            {"err", redactSecret(*error, token)}});
  } else {
    log::Info("gen-call", {{"method", method}, {"url", shownURL}, {"status", status}, {"ms", ms}});
  }
  // The structured line above goes out even with the file turned off; returning here saves parsing
  // and redacting bodies that would not be stored. appendLine checks the folder again, since it
  // can change in between.
  if (!logEnabled()) return;
  SortedJson rec = SortedJson::object();
  rec["method"] = method;
  rec["url"] = url;
  rec["status"] = status;
  rec["ms"] = ms;
  rec["request"] = redactJSONForLog(request);
  rec["response"] = redactJSONForLog(reply);
  if (error) rec["error"] = *error;
  writeRecord(ctx, std::move(rec));
}

void logVideoInputAdjustment(const Ctx& ctx, std::string_view model, std::string_view reason,
                             std::string_view kept) {
  log::Info("video input adjusted", {{"model", model}, {"reason", reason}, {"kept", kept}});
  if (!logEnabled()) return;
  SortedJson rec = SortedJson::object();
  rec["event"] = "video_input_adjusted";
  rec["model"] = model;
  rec["reason"] = reason;
  rec["kept"] = kept;
  writeRecord(ctx, std::move(rec));
}

std::vector<std::string> readGenCallLog(std::string_view owner, int n) {
  std::vector<std::string> out;
  if (n < 1) n = 1;
  if (n > kGenCallLogMaxRead) n = kGenCallLogMaxRead;
  std::string dir;
  {
    std::lock_guard lock(genCallLogMu());
    dir = state().dir;
  }
  if (dir.empty()) return out;
  auto path = std::filesystem::path(dir) / kGenCallLogFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return out;
  }

  auto take = [&](std::string_view line) {
    line = TrimSpace(line);
    if (line.empty()) return;
    auto rec = ParseJSON(line);
    // Skipped lines do not count towards n, so an owner with few records causes the whole file to
    // be read.
    if (!rec || !rec->is_object() || JSONText(*rec, "owner") != owner) return;
    out.emplace_back(line);
  };

  // Blocks from the end; `tail` holds the start of a line whose beginning is in an earlier block.
  off_t end = st.st_size;
  std::string tail;
  std::string block;
  // For a file of 150000 bytes the blocks start at 84464, 18928 and 0. The size was taken once, so
  // lines appended during the read are not seen.
  while (end > 0 && static_cast<int>(out.size()) < n) {
    size_t len = static_cast<size_t>(std::min<off_t>(end, kReadBlock));
    off_t at = end - static_cast<off_t>(len);
    block.assign(len, '\0');
    ssize_t got = ::pread(fd, block.data(), len, at);
    if (got != static_cast<ssize_t>(len)) break;
    end = at;
    tail = block + tail;
    size_t cut;
    // What follows a newline in `tail` is a whole line, so lines come off the back, newest first,
    // and resize drops the newline too. A remainder without a newline waits for the block before
    // it.
    while (static_cast<int>(out.size()) < n && (cut = tail.rfind('\n')) != std::string::npos) {
      take(std::string_view(tail).substr(cut + 1));
      tail.resize(cut);
    }
  }
  // The first line of the file has no newline before it, so it is taken here. After a short read
  // `end` is still above 0 and the leftover fragment is not treated as a line.
  if (end == 0 && static_cast<int>(out.size()) < n) take(tail);
  ::close(fd);
  return out;
}

}  // namespace loomhall::generation
