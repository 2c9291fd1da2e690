#include "lib/frontend_files.h"

#include <gtest/gtest.h>

namespace quillfen::shell {
namespace {

TEST(ResolveFrontendPath, StaysInsideTheRoot) {
  struct Case {
    const char* request;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"/", "/srv/fe/index.html"},
      {"", "/srv/fe/index.html"},
      {"/index.html", "/srv/fe/index.html"},
      {"/assets/App-1a2b.js", "/srv/fe/assets/App-1a2b.js"},
      {"//assets/./x.css", "/srv/fe/assets/x.css"},
      {"/assets/x.js?v=1#top", "/srv/fe/assets/x.js"},
      {"/%E4%B8%AD.png", "/srv/fe/中.png"},
      {"/../etc/passwd", nullptr},
      {"/assets/%2e%2e/%2e%2e/etc/passwd", nullptr},
      {"/assets%2f..%2f..%2fetc", nullptr},
      {"/a\\..\\..\\b", nullptr},
      {"/a%00b", nullptr},
      {"/a%zz", nullptr},
      {"/a%4", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ResolveFrontendPath("/srv/fe", c.request);
    if (c.want) {
      EXPECT_EQ(got, std::string(c.want)) << c.request;
    } else {
      EXPECT_FALSE(got) << c.request << " -> " << got.value_or("");
    }
  }
}

TEST(ContentTypeFor, ByExtension) {
  EXPECT_EQ(ContentTypeFor("/x/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("App.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("font.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeFor("a.d/README"), "application/octet-stream");
}

}  // namespace
}  // namespace quillfen::shell
