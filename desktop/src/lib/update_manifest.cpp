/*
 * Turns the update server's JSON manifest into a Release, or into nothing when the offered version
 * is not newer than the running one. ParseManifest drives the rest: it parses the JSON, reads the
 * version through ParseSemVer, rewrites the date through FormatUpdateDate, then compares versions
 * and only after that looks up the platform's package. The helpers answer nullopt or false on bad
 * input, and ParseManifest turns that into an error text with a common prefix. Nothing is kept
 * between calls.
 */
#include "lib/update_manifest.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace quillfen::shell {

namespace {

constexpr int kMaxJsonDepth = 512;

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty text, "007" and values above the uint64_t range give nullopt; "0" itself is valid.
std::optional<uint64_t> Number(std::string_view s) {
  // Numeric parts carry no leading zero.
  if (!AllDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts, so callers can refuse them: "1.2." gives "1", "2" and "", and an empty s
// gives one empty part. The views point into s and must not outlive its text.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool IdentifierChars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Fixed-width decimal field of s at pos.
std::optional<int> Field(std::string_view s, size_t pos, size_t width) {
  // The bounds are tested first, as substr throws when pos lies past the end.
  if (pos + width > s.size() || !AllDigits(s.substr(pos, width))) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < width; ++i) v = v * 10 + (s[pos + i] - '0');
  return v;
}

// month must be 1 to 12, as it indexes the table. 2024 is a leap year, 1900 is not (divisible by
// 100), 2000 is (divisible by 400).
int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string Two(int v) {
  return (v < 10 ? "0" : "") + std::to_string(v);
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0)
    return c;
  // A pre-release sorts before its release.
  if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
  // The first differing identifier decides. Numbers compare by value, so beta.2 comes before
  // beta.11, where text order would put it after; a number sorts below a word, so alpha.1 comes
  // before alpha.beta.
  for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    auto a = Number(pre[i]), b = Number(o.pre[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (a && b) {
      c = *a <=> *b;
    } else if (a || b) {
      c = a ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = pre[i].compare(o.pre[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // The shared identifiers are equal, so the shorter list is lower: alpha before alpha.1.
  return pre.size() <=> o.pre.size();
}

std::optional<SemVer> ParseSemVer(std::string_view text) {
  std::string_view rest = text;
  // The build part is cut off first, since it may contain dashes: in 1.0.0+a-b the dash must not
  // start a pre-release. It is checked, then dropped.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : Split(rest.substr(plus + 1), '.'))
      if (!IdentifierChars(part)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto core = Split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto major = Number(core[0]), minor = Number(core[1]), patch = Number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : Split(pre, '.')) {
      // An all-digit identifier must also pass Number, which refuses 01 and values beyond
      // uint64_t; operator<=> can then compare digits as numbers.
      if (!IdentifierChars(part) || (AllDigits(part) && !Number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
  }
  return v;
}

std::optional<std::string> FormatUpdateDate(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  auto year = Field(s, 0, 4), month = Field(s, 5, 2), day = Field(s, 8, 2);
  auto hour = Field(s, 11, 2), minute = Field(s, 14, 2), second = Field(s, 17, 2);
  // A complete second field means s has at least 19 characters, so the fixed indexes below are in
  // range.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysIn(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  size_t pos = 19;
  std::string fraction;
  if (pos < s.size() && s[pos] == '.') {
    size_t end = s.find_first_not_of("0123456789", pos + 1);
    if (end == std::string_view::npos) end = s.size();
    fraction = s.substr(pos + 1, end - pos - 1);
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    pos = end;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // 03.120 becomes 03.12 and 03.000 becomes 03.0, as the loop keeps the last digit; without a
  // fraction the result also ends in .0.
  if (fraction.empty()) fraction = "0";
  std::string offset;
  std::string_view zone = s.substr(std::min(pos, s.size()));
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else {
    auto oh = Field(zone, 1, 2), om = Field(zone, 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om ||
        *oh > 23 || *om > 59)
      return std::nullopt;
    // An offset of -00:00 is written with a plus, the same as Z.
    bool negative = zone[0] == '-' && (*oh != 0 || *om != 0);
    offset = std::string(negative ? "-" : "+") + Two(*oh) + ":" + Two(*om) + ":00";
  }
  return std::string(s.substr(0, 10)) + " " + std::to_string(*hour) + ":" + Two(*minute) + ":" +
         Two(*second) + "." + fraction + " " + offset;
}

std::expected<std::optional<Release>, std::string> ParseManifest(std::string_view body,
                                                                 std::string_view current,
                                                                 std::string_view platform) {
  using Json = nlohmann::json;
  auto fail = [](std::string text) { return std::unexpected("更新清单无效: " + std::move(text)); };
  bool tooDeep = false;
  // Bad JSON comes back as a discarded value, without an exception. Once tooDeep is set, each
  // later callback returns false too, so further values are dropped.
  Json m = Json::parse(
      body,
      [&](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) tooDeep = true;
        return !tooDeep;
      },
      /*allow_exceptions=*/false);
  if (tooDeep || m.is_discarded() || !m.is_object()) return fail("不是合法的 JSON 对象");

  auto version = m.find("version");
  if (version == m.end() || !version->is_string()) return fail("缺少版本号");
  auto offered = ParseSemVer(version->get<std::string>());
  if (!offered) return fail("版本号 " + version->get<std::string>() + " 不是语义化版本");

  Release r;
  r.version = version->get<std::string>();
  // A missing key and an explicit null both leave the field empty; another type refuses the
  // manifest.
  if (auto notes = m.find("notes"); notes != m.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("notes 应为文本");
    r.notes = notes->get<std::string>();
  }
  if (auto date = m.find("pub_date"); date != m.end() && !date->is_null()) {
    if (!date->is_string()) return fail("pub_date 应为文本");
    r.date = FormatUpdateDate(date->get<std::string>());
    if (!r.date) return fail("pub_date " + date->get<std::string>() + " 不是 RFC 3339 时间");
  }
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return fail("缺少 platforms");

  auto running = ParseSemVer(current);
  if (!running) return fail("当前版本号 " + std::string(current) + " 不是语义化版本");
  // Decided before the platform lookup, so a manifest for the running version needs no package for
  // this system. With 0.2.21 running, 0.2.21-beta.1 gives nothing as well.
  if (*offered <= *running) return std::optional<Release>();

  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return fail("没有 " + std::string(platform) + " 平台的安装包");
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
    return fail(std::string(platform) + " 平台的安装包缺少 url 或 signature");
  r.url = url->get<std::string>();
  r.signature = sig->get<std::string>();
  return std::optional<Release>(std::move(r));
}

}  // namespace quillfen::shell
