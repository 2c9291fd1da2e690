/*
 * Runs ParseBaseOverride over a table of raw values and checks the kind of each result, plus the
 * exact normalised URL for accepted ones. For refused values only the variable's name and the
 * quoted input are looked for, so the rest of the message can be reworded without touching the
 * table.
 */
#include "lib/backend_base.h"

#include <gtest/gtest.h>

#include "lib/text.h"

namespace quillfen::shell {
namespace {

using Kind = BaseOverride::Kind;

TEST(ParseBaseOverride, Table) {
  struct Case {
    // Optional, to keep a variable that is not set apart from one that is set to an empty string.
    std::optional<std::string> raw;
    Kind kind;
    std::string base;  // for Accepted
  } cases[] = {
      {std::nullopt, Kind::Unset, ""},
      {"", Kind::Unset, ""},
      {"   \t ", Kind::Unset, ""},
      {"///", Kind::Unset, ""},
      {" / ", Kind::Unset, ""},
      {"\xFFhttp://127.0.0.1:1", Kind::Unset, ""},  // not UTF-8: as if unset
      {"  http://127.0.0.1:18080///  ", Kind::Accepted, "http://127.0.0.1:18080"},
      {"http://localhost:5000", Kind::Accepted, "http://localhost:5000"},
      {"HTTP://LocalHost:05000/", Kind::Accepted, "http://localhost:5000"},
      {"http://[::1]:8080", Kind::Accepted, "http://[::1]:8080"},
      {"http://127.1.2.3", Kind::Accepted, "http://127.1.2.3"},
      {"http://127.0.0.1:8080/prefix/", Kind::Accepted, "http://127.0.0.1:8080/prefix"},
      {"https://127.0.0.1:8080", Kind::Refused, ""},
      {"http://example.com", Kind::Refused, ""},
      {"http://127.0.0.1.example.com", Kind::Refused, ""},
      {"http://user@127.0.0.1:8080", Kind::Refused, ""},
      {"http://example.com@127.0.0.1", Kind::Refused, ""},
      {"http://127.0.0.1@example.com", Kind::Refused, ""},
      {"http://0.0.0.0:8080", Kind::Refused, ""},
      {"http://10.0.0.1:8080", Kind::Refused, ""},
      {"http://127.1", Kind::Refused, ""},
      {"http://127.0.0.256", Kind::Refused, ""},
      {"http://127.0.0.1:0", Kind::Refused, ""},
      {"http://127.0.0.1:65536", Kind::Refused, ""},
      {"http://127.0.0.1:", Kind::Refused, ""},
      {"http://127.0.0.1:80x", Kind::Refused, ""},
      {"http://127.0.0.1:8080?x=1", Kind::Refused, ""},
      {"http://[::2]:8080", Kind::Refused, ""},
      {"127.0.0.1:8080", Kind::Refused, ""},
      {"file:///etc/passwd", Kind::Refused, ""},
  };
  for (const auto& c : cases) {
    // The conversion is spelled out because the two branches of the conditional need a common
    // type.
    auto got = ParseBaseOverride(c.raw ? std::optional<std::string_view>(*c.raw) : std::nullopt);
    // Adds the raw value to every failure below, which otherwise would not tell which row it came
    // from.
    SCOPED_TRACE(c.raw.value_or("(unset)"));
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == Kind::Accepted) {
      EXPECT_EQ(got.text, c.base);
    }
    if (c.kind == Kind::Refused) {
      EXPECT_NE(got.text.find("LOOMHALL_BASE"), std::string::npos);
      // The parser quotes the value after trimming it, so the input is trimmed here as well. It
      // also drops trailing slashes, so a refused row ending in "/" would not be found in the
      // text.
      EXPECT_NE(got.text.find(std::string(TrimSpace(*c.raw))), std::string::npos) << got.text;
    }
  }
}

}  // namespace
}  // namespace quillfen::shell
