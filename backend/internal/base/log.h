// The process-wide structured logger: one key=value line per record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace loomhall::log {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  std::string key;
  std::string value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  Attr(std::string k, int v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, long long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned long long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, double v);
};

using Attrs = std::initializer_list<Attr>;

void Write(Level level, std::string_view msg, Attrs attrs);
inline void Info(std::string_view msg, Attrs attrs = {}) {
  Write(Level::Info, msg, attrs);
}
inline void Warn(std::string_view msg, Attrs attrs = {}) {
  Write(Level::Warn, msg, attrs);
}
inline void Error(std::string_view msg, Attrs attrs = {}) {
  Write(Level::Error, msg, attrs);
}
inline void Debug(std::string_view msg, Attrs attrs = {}) {
  Write(Level::Debug, msg, attrs);
}

// Installs the key=value form writing to stderr first, then to the file descriptor `fileFd`.
// Before this is called, records go to stderr only in the plain "date time LEVEL msg k=v" form.
void InstallTextLogger(int fileFd);

// One record in key=value form (without the line end); exposed for tests.
std::string FormatText(std::string_view time, Level level, std::string_view msg, Attrs attrs);
// Quotes a value when it is empty or holds a blank, '=', '"' or an unprintable character.
std::string QuoteValue(std::string_view v);
// Local time as RFC 3339 with milliseconds and the zone offset.
std::string NowRFC3339Millis();

}  // namespace loomhall::log
