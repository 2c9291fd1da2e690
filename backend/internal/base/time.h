// Points in time as records carry them, and their text forms.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace loomhall {

// The zero value (the epoch) means "unset".
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

Time Now();
inline bool IsZero(Time t) {
  return t.time_since_epoch().count() == 0;
}
// Drops everything below the millisecond (what a DATETIME(3) column keeps).
Time TruncateMillis(Time t);

// RFC 3339 with up to nine fraction digits (trailing zeros dropped) and the local zone offset
// ("Z" for UTC). The zero value is written as "0001-01-01T00:00:00Z".
std::string FormatRFC3339(Time t);
// The same text with the UTC zone.
std::string FormatRFC3339UTC(Time t);
// Accepts "T" or a blank between date and time, an optional fraction, and "Z" or "+hh:mm".
Result<Time> ParseRFC3339(std::string_view s);

// "2006-01-02 15:04:05.999999999-07:00" in the local zone: the stored form in SQLite, whose
// text order is the time order.
std::string FormatSQLTime(Time t);
// "2006-01-02 15:04:05.000" in the local zone: a DATETIME(3) value.
std::string FormatDateTimeMillis(Time t);
// Reads any of the stored forms: the SQLite text (with or without "T", with a zone), a
// DATETIME text without zone (taken as local time), and the zero dates "0000-00-00 ..." and
// "0001-01-01 00:00:00..." (both read as the zero value).
Result<Time> ParseDBTime(std::string_view s);

// Local broken-down time of t, and back. Used by the database layer's binary protocol.
struct LocalParts {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long nanos = 0;
  int offsetSeconds = 0;  // east of UTC
};
LocalParts ToLocal(Time t);
Time FromLocal(const LocalParts& p);  // offsetSeconds ignored; the local zone decides
// The same at UTC.
LocalParts ToUTC(Time t);
Time FromUTC(const LocalParts& p);

}  // namespace loomhall
