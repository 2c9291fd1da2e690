/*
 * Formats log records and writes each as one line to stderr, and also to a file once
 * InstallTextLogger has supplied a descriptor. Write drops records below Info, then takes gMu,
 * which guards gFileFd and gText and stays held until the line is out, so lines from several
 * threads do not mix. FormatText builds the key=value form, while the plain form used before
 * installation is put together in Write itself. Both add their attributes through appendAttrs,
 * which quotes values with QuoteValue.
 */
#include "base/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace loomhall::log {
namespace {

std::mutex gMu;
int gFileFd = -1;
bool gText = false;

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    // write may take only part of the text, so the loop goes on with the rest; an error or a zero
    // result drops what is left without telling the caller.
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

bool needsQuote(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    // A backslash alone does not call for quotes, and bytes from 0x80 up pass too, so UTF-8 words
    // stay bare.
    if (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void appendAttrs(std::string& out, Attrs attrs) {
  for (const auto& a : attrs) {
    out += ' ';
    out += a.key;
    out += '=';
    out += QuoteValue(a.value);
  }
}

}  // namespace

Attr::Attr(std::string k, double v) : key(std::move(k)) {
  char buf[64];
  // %g keeps six significant digits: 1234567.0 becomes 1.23457e+06, while 0.5 stays 0.5.
  std::snprintf(buf, sizeof buf, "%g", v);
  value = buf;
}

std::string QuoteValue(std::string_view v) {
  if (!needsQuote(v)) return std::string(v);
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string NowRFC3339Millis() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  char zone[8];
  if (off == 0) {
    std::snprintf(zone, sizeof zone, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that the divisions work on a positive number: -12600 gives
    // '-', 3 and 30, written -03:30.
    if (off < 0) off = -off;
    // Zone offsets stay below 100 hours; the bound lets the compiler see the text fits.
    unsigned hours = static_cast<unsigned>(off / 3600) % 100;
    unsigned minutes = static_cast<unsigned>(off / 60) % 60;
    std::snprintf(zone, sizeof zone, "%c%02u:%02u", sign, hours, minutes);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s.%03d%s", date, static_cast<int>(ms), zone);
  return buf;
}

std::string FormatText(std::string_view time, Level level, std::string_view msg, Attrs attrs) {
  std::string out = "time=";
  out += time;
  out += " level=";
  out += levelName(level);
  out += " msg=";
  out += QuoteValue(msg);
  appendAttrs(out, attrs);
  return out;
}

void InstallTextLogger(int fileFd) {
  std::lock_guard lock(gMu);
  gFileFd = fileFd;
  gText = true;
}

void Write(Level level, std::string_view msg, Attrs attrs) {
  // Checked before the lock, so a dropped Debug record never waits for another writer.
  if (level < Level::Info) return;
  std::string line;
  std::lock_guard lock(gMu);
  if (gText) {
    line = FormatText(NowRFC3339Millis(), level, msg, attrs);
    line += '\n';
    writeAll(STDERR_FILENO, line);
    if (gFileFd >= 0) writeAll(gFileFd, line);
    return;
  }
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  line = stamp;
  line += ' ';
  line += levelName(level);
  line += ' ';
  // In this plain form the message stays unquoted; only attribute values go through QuoteValue.
  line += msg;
  appendAttrs(line, attrs);
  line += '\n';
  writeAll(STDERR_FILENO, line);
}

}  // namespace loomhall::log
