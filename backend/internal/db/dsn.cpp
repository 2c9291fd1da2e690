// DSN text: the Go MySQL driver's form and URL-style query values.
#include <optional>

#include "base/strings.h"
#include "db/internal.h"

namespace loomhall::db::detail {

// Decodes from left to right in one pass, so a decoded character is not decoded again: "%2541"
// gives "%41". An escape that is cut short or not hexadecimal fails the whole value.
Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return Fail(Code::Invalid, "invalid escape in DSN");
      int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a < 0 || b < 0) return Fail(Code::Invalid, "invalid escape in DSN");
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first of several equal names wins. A missing name gives the same empty text as an empty
// value, so use has() where that matters.
std::string MySQLConfig::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

bool MySQLConfig::has(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return true;
  }
  return false;
}

namespace {

// 1 to 65535 in decimal digits; the client library would take 0 as its default port.
std::optional<unsigned> parsePort(std::string_view s) {
  // Five digits are at most 99999, so the sum below cannot overflow before the range check.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  return n;
}

}  // namespace

// [user[:password]@][net[(addr)]]/dbname[?param1=value1&paramN=valueN]
Result<MySQLConfig> ParseMySQLDSN(std::string_view dsn) {
  MySQLConfig c;
  // The last "/" before any "?" ends the address part; a password may hold "/" or "@".
  size_t q = dsn.find('?');
  std::string_view head = dsn.substr(0, q);
  size_t slash = head.rfind('/');
  if (slash == std::string_view::npos)
    return Fail(Code::Invalid, "invalid DSN: missing the slash separating the database name");
  std::string_view before = head.substr(0, slash);
  c.dbName = std::string(head.substr(slash + 1));

  // The last "@" is the separator, so in "us:p@ss:w/rd@tcp(h)" the one in the password is passed
  // over.
  if (auto at = before.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = before.substr(0, at);
    before = before.substr(at + 1);
    // The first colon ends the user name. Later ones belong to the password.
    auto colon = cred.find(':');
    c.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) c.password = std::string(cred.substr(colon + 1));
  }
  if (!before.empty()) {
    auto open = before.find('(');
    if (open == std::string_view::npos) {
      c.net = std::string(before);
    } else {
      if (before.back() != ')')
        return Fail(Code::Invalid,
                    "invalid DSN: network address not terminated (missing closing brace)");
      c.net = std::string(before.substr(0, open));
      // Takes what lies between the brackets: "tcp(h:3306)" has 11 characters and its bracket at
      // 3, so 11 - 3 - 2 = 6 characters, "h:3306".
      c.addr = std::string(before.substr(open + 1, before.size() - open - 2));
    }
  }
  if (c.net != "tcp" && c.net != "unix")
    return Fail(Code::Invalid, "invalid DSN: unknown network " + c.net);
  // Must come before the port check, so that an omitted address passes through it like a written
  // one.
  if (c.addr.empty()) c.addr = c.net == "tcp" ? "127.0.0.1:3306" : "/tmp/mysql.sock";
  if (c.net == "tcp") {
    // A host without a colon gets the default port. "h:" has one, so it is refused below for its
    // empty port.
    if (c.addr.find(':') == std::string::npos) c.addr += ":3306";
    auto port = parsePort(std::string_view(c.addr).substr(c.addr.rfind(':') + 1));
    if (!port) return Fail(Code::Invalid, "invalid DSN: invalid port in address " + c.addr);
    c.port = *port;
  }

  if (q != std::string_view::npos) {
    for (const auto& kv : Split(dsn.substr(q + 1), '&')) {
      if (kv.empty()) continue;
      auto eq = kv.find('=');
      if (eq == std::string::npos)
        return Fail(Code::Invalid, "invalid DSN: parameter without value");
      // Only the value is decoded, and only after the split at "&" and the first "=", so an
      // escaped "&" stays part of the value.
      auto v = QueryUnescape(kv.substr(eq + 1));
      if (!v) return Fail(v.error());
      c.params.emplace_back(kv.substr(0, eq), *v);
    }
  }
  return c;
}

}  // namespace loomhall::db::detail
