/*
 * Converts between instants and calendar parts, and between instants and the text forms used in
 * RFC 3339 and in the database. On the way out, ToLocal or ToUTC splits an instant through
 * partsAt, and formatWall prints the parts. On the way in, parseText checks the text and fills a
 * Parsed, which fromParsed turns into an instant, using the local zone when the text names none.
 * The year-1 zero time is handled apart in both directions. Local results depend on the process's
 * time zone through localtime_r.
 */
#include "base/time.h"

#include <cstdio>
#include <ctime>

namespace loomhall {
namespace {

using std::chrono::days;
using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Offset of the local zone east of UTC at the instant `s`.
int offsetAt(sys_seconds s) {
  std::time_t tt = static_cast<std::time_t>(s.time_since_epoch().count());
  std::tm tm{};
  if (!::localtime_r(&tt, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

// Wall-clock parts at a fixed offset.
LocalParts partsAt(Time t, int offset) {
  // Floor, not truncation, keeps nanos from going negative before 1970: half a second before the
  // epoch is second -1 plus 500000000 ns.
  auto secs = floor<seconds>(t);
  LocalParts p;
  p.nanos = static_cast<long>((t - secs).count());
  p.offsetSeconds = offset;
  auto wall = secs + seconds(offset);
  auto day = floor<days>(wall);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{wall - day};
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  p.hour = static_cast<int>(hms.hours().count());
  p.minute = static_cast<int>(hms.minutes().count());
  p.second = static_cast<int>(hms.seconds().count());
  return p;
}

// The wall clock read as if it were UTC.
sys_seconds wallAsUTC(const LocalParts& p) {
  using namespace std::chrono;
  sys_days d{year{p.year} / month{static_cast<unsigned>(p.month)} /
             day{static_cast<unsigned>(p.day)}};
  // Parts that run over carry on: second 60 becomes the next minute, and day 31 of a 30-day month
  // the first of the next.
  return d + hours(p.hour) + minutes(p.minute) + seconds(p.second);
}

// "2006-01-02<sep>15:04:05" plus the trimmed fraction.
std::string formatWall(const LocalParts& p, char sep) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", p.year, p.month, p.day, sep,
                p.hour, p.minute, p.second);
  std::string out = buf;
  if (p.nanos != 0) {
    char frac[16];
    // Nine padded digits keep the place value before the zeros are cut: 120000000 gives
    // ".120000000", then ".12". The caller's test for zero nanos ensures that a digit remains.
    std::snprintf(frac, sizeof frac, ".%09ld", p.nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

std::string formatOffset(int offset) {
  char sign = offset < 0 ? '-' : '+';
  int a = offset < 0 ? -offset : offset;
  char buf[16];
  // Whole minutes only: 19800 gives "+05:30", and leftover seconds of an offset are not printed.
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, a / 3600, (a / 60) % 60);
  return buf;
}

// Reads exactly n decimal digits at pos; out is left alone on failure, and a range past the end is
// refused, not read.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

struct Parsed {
  LocalParts parts;
  bool hasZone = false;
};

Result<Parsed> parseText(std::string_view s) {
  auto bad = [&] { return Fail(Code::Invalid, "cannot parse time " + std::string(s)); };
  Parsed r;
  LocalParts& p = r.parts;
  // The size test comes before the first direct index, so s[4] to s[16] are in range for the rest
  // of the condition.
  if (!digits(s, 0, 4, p.year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, p.month) ||
      s[7] != '-' || !digits(s, 8, 2, p.day) || (s[10] != ' ' && s[10] != 'T') ||
      !digits(s, 11, 2, p.hour) || s[13] != ':' || !digits(s, 14, 2, p.minute) || s[16] != ':' ||
      !digits(s, 17, 2, p.second)) {
    return bad();
  }
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    long ns = 0;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are read but dropped, so finer fractions are cut, not rounded, and
      // ns cannot overflow.
      if (n < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++n;
      }
      ++i;
    }
    if (n == 0) return bad();
    // Scales to nanoseconds: ".5" gives ns 5 with n 1, and eight steps make it 500000000.
    for (int k = n; k < 9; ++k) ns *= 10;
    p.nanos = ns;
  }
  if (i < s.size() && s[i] == ' ') ++i;  // "15:04:05 +08:00"
  if (i < s.size()) {
    if (s[i] == 'Z' && i + 1 == s.size()) {
      r.hasZone = true;
    } else if (s[i] == '+' || s[i] == '-') {
      int hh = 0, mm = 0;
      size_t j = i + 1;
      if (!digits(s, j, 2, hh)) return bad();
      j += 2;
      // The colon is optional, so "+08:00" and "+0800" read the same.
      if (j < s.size() && s[j] == ':') ++j;
      if (!digits(s, j, 2, mm) || j + 2 != s.size()) return bad();
      // "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
      p.offsetSeconds = (hh * 3600 + mm * 60) * (s[i] == '-' ? -1 : 1);
      r.hasZone = true;
    } else {
      return bad();
    }
  }
  // The day is checked against 31 whatever the month, and second 60 is let through for leap
  // seconds; wallAsUTC carries both over.
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59 ||
      p.second > 60) {
    return bad();
  }
  return r;
}

// Text without a zone matches too, since its offsetSeconds stays 0; fromParsed therefore asks this
// before it looks at hasZone.
bool isGoZero(const Parsed& r) {
  const LocalParts& p = r.parts;
  return p.year == 1 && p.month == 1 && p.day == 1 && p.hour == 0 && p.minute == 0 &&
         p.second == 0 && p.nanos == 0 && p.offsetSeconds == 0;
}

Time fromParsed(const Parsed& r) {
  if (isGoZero(r)) return Time{};
  if (!r.hasZone) return FromLocal(r.parts);
  return Time(wallAsUTC(r.parts) - seconds(r.parts.offsetSeconds)) + nanoseconds(r.parts.nanos);
}

}  // namespace

Time Now() {
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

Time TruncateMillis(Time t) {
  // Floor rounds towards the past on both sides of the epoch: -0.4 ms becomes -1 ms.
  return floor<std::chrono::milliseconds>(t);
}

LocalParts ToLocal(Time t) {
  return partsAt(t, offsetAt(floor<seconds>(t)));
}

Time FromLocal(const LocalParts& p) {
  // The offset that applies at the wall time; a second look settles changes of the offset.
  sys_seconds wall = wallAsUTC(p);
  int off = offsetAt(wall);
  sys_seconds guess = wall - seconds(off);
  int off2 = offsetAt(guess);
  // Suppose the zone goes from -05:00 to -04:00 at 07:00 UTC. Wall time 05:00 that day first gives
  // 10:00 UTC, where -04:00 applies, so the result is 09:00 UTC.
  if (off2 != off) guess = wall - seconds(off2);
  return Time(guess) + nanoseconds(p.nanos);
}

LocalParts ToUTC(Time t) {
  return partsAt(t, 0);
}

Time FromUTC(const LocalParts& p) {
  return Time(wallAsUTC(p)) + nanoseconds(p.nanos);
}

std::string FormatRFC3339(Time t) {
  if (IsZero(t)) return "0001-01-01T00:00:00Z";
  LocalParts p = ToLocal(t);
  return formatWall(p, 'T') +
         (p.offsetSeconds == 0 ? std::string("Z") : formatOffset(p.offsetSeconds));
}

std::string FormatRFC3339UTC(Time t) {
  if (IsZero(t)) return "0001-01-01T00:00:00Z";
  return formatWall(ToUTC(t), 'T') + "Z";
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto r = parseText(s);
  if (!r) return Fail(r.error());
  // Refused because fromParsed would otherwise read the text as local time, as ParseDBTime lets it
  // do.
  if (!r->hasZone) return Fail(Code::Invalid, "cannot parse time " + std::string(s) + ": no zone");
  return fromParsed(*r);
}

std::string FormatSQLTime(Time t) {
  if (IsZero(t)) return "0001-01-01 00:00:00+00:00";
  LocalParts p = ToLocal(t);
  // Unlike FormatRFC3339, a zero offset is written "+00:00", never "Z".
  return formatWall(p, ' ') + formatOffset(p.offsetSeconds);
}

std::string FormatDateTimeMillis(Time t) {
  LocalParts p = ToLocal(TruncateMillis(t));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.nanos / 1000000);
  return buf;
}

Result<Time> ParseDBTime(std::string_view s) {
  // Month 00 would fail the range check in parseText, so this all-zero date is caught first,
  // whatever follows it.
  if (s.starts_with("0000-00-00")) return Time{};
  auto r = parseText(s);
  if (!r) return Fail(r.error());
  return fromParsed(*r);
}

}  // namespace loomhall
