/*
 * Sorts the raw LOOMHALL_BASE value into unset, accepted or refused. ParseBaseOverride trims it
 * and passes the rest to NormaliseLoopbackHttp, which splits off scheme, path, host and port and
 * puts the URL together again from the checked parts, so different spellings of an address come
 * out alike. No name is looked up: the host has to be localhost, [::1] or a dotted 127 address as
 * written.
 */
#include "lib/backend_base.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "lib/text.h"

namespace quillfen::shell {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // Goes through unsigned char because tolower is undefined for negative values other than EOF,
  // which a plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool AllDigits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// 127.a.b.c in dotted decimal, each part 0 to 255.
bool IsLoopbackV4(std::string_view h) {
  int parts = 0;
  int first = -1;
  while (true) {
    size_t dot = h.find('.');
    std::string_view p = h.substr(0, dot);
    // Three digits at most keep the value well inside an int, and an empty part as in 127..0.1
    // fails here too.
    if (!AllDigits(p) || p.size() > 3) return false;
    int v = 0;
    std::from_chars(p.data(), p.data() + p.size(), v);
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  // The short form 127.1 has only two parts and is refused, although some resolvers read it as
  // 127.0.0.1.
  return parts == 4 && first == 127;
}

// "scheme://host[:port][/path]" with a loopback host; the normalised text or nullopt.
std::optional<std::string> NormaliseLoopbackHttp(std::string_view v) {
  constexpr std::string_view kScheme = "http://";
  if (v.size() < kScheme.size() || Lower(v.substr(0, kScheme.size())) != kScheme) return {};
  v.remove_prefix(kScheme.size());
  // URL parsers may read a backslash in an http URL as a slash and so see another host than this
  // code does.
  if (v.find_first_of("?#\\") != std::string_view::npos) return {};
  size_t slash = v.find('/');
  std::string_view authority = v.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : v.substr(slash);
  if (authority.find('@') != std::string_view::npos) return {};

  std::string_view host = authority, port;
  // An IPv6 host contains colons itself, so its port is looked for only after the closing bracket.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return {};
      port = rest.substr(1);
      if (port.empty()) return {};
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return {};
  }
  std::string h = Lower(host);
  if (h != "localhost" && h != "[::1]" && !IsLoopbackV4(h)) return {};

  std::string out = "http://" + h;
  if (!port.empty()) {
    // Five digits cannot overflow the int. Writing the number back drops leading zeros: 05000
    // becomes 5000.
    if (!AllDigits(port) || port.size() > 5) return {};
    int p = 0;
    std::from_chars(port.data(), port.data() + port.size(), p);
    if (p < 1 || p > 65535) return {};
    out += ":" + std::to_string(p);
  }
  out += path;
  return out;
}

}  // namespace

BaseOverride ParseBaseOverride(std::optional<std::string_view> raw) {
  if (!raw || !IsValidUtf8(*raw)) return {};
  // White space goes first, then the slashes: " / " becomes "/" and then empty, which counts as
  // unset, not refused.
  std::string_view v = TrimSpace(*raw);
  while (v.ends_with('/')) v.remove_suffix(1);
  if (v.empty()) return {};
  if (auto base = NormaliseLoopbackHttp(v)) return {BaseOverride::Kind::Accepted, *base};
  return {BaseOverride::Kind::Refused,
          "LOOMHALL_BASE 只能是本机回环地址的 http 地址(如 http://127.0.0.1:18080),当前值: " +
              std::string(v)};
}

}  // namespace quillfen::shell
