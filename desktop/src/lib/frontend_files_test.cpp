/*
 * Checks which file a request lands on, which policy and origin rule it gets, and which content
 * type a name has. No real files are used: the lookup asks a lambda that either says yes to
 * everything or consults a fixed set of paths. The fallback tests also collect or count the log
 * lines, which shows the steps taken as well as the result. Several paths are spelled with doubled
 * slashes, dots or percent codes to prove that spelling makes no difference.
 */
#include "lib/frontend_files.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quillfen::shell {
namespace {

// Every file counts as present here, so the first candidate wins and the result shows the cleaning
// alone. "%E4%B8%AD" decodes to three bytes that form one UTF-8 character, and
// "/assets%2f..%2f..%2fetc" is refused because its encoded slashes are decoded before the path is
// split.
TEST(FindFrontendFile, StaysInsideTheRoot) {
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
  auto any = [](const std::string&) { return true; };
  for (const auto& c : cases) {
    auto got = FindFrontendFile("/srv/fe", c.request, any, nullptr);
    if (c.want) {
      // An expected that holds an error is not equal to a string, so this fails for a refused path
      // too, without reading a missing value.
      EXPECT_EQ(got, std::string(c.want)) << c.request;
    } else {
      EXPECT_FALSE(got) << c.request << " -> " << got.value_or("");
    }
  }
}

// A folder with a page, a page beside a folder of the same name and a folder with its own
// index: each request lands on the first candidate that is a file.
TEST(FindFrontendFile, FallsBackInOrderAndLogsEachStep) {
  const std::set<std::string> files = {
      "/fe/index.html",    "/fe/about.html", "/fe/docs/index.html",
      "/fe/assets/App.js", "/fe/guide.html", "/fe/guide/index.html",
  };
  auto isFile = [&](const std::string& f) { return files.contains(f); };
  // A trailing slash is lost in cleaning, so "/about/" gives the same file and log as "/about".
  // For "/guide" both guide.html and guide/index.html exist, and the page wins because it is tried
  // first.
  struct Case {
    const char* request;
    const char* want;
    std::vector<std::string> log;
  } cases[] = {
      {"/assets/App.js", "/fe/assets/App.js", {}},
      {"/about", "/fe/about.html", {"前端文件 about 不存在，改用 about.html"}},
      {"/about/", "/fe/about.html", {"前端文件 about 不存在，改用 about.html"}},
      {"/guide", "/fe/guide.html", {"前端文件 guide 不存在，改用 guide.html"}},
      {"/docs",
       "/fe/docs/index.html",
       {"前端文件 docs 不存在，改用 docs.html", "前端文件 docs.html 不存在，改用 docs/index.html"}},
      {"/canvas/abc?x=1",
       "/fe/index.html",
       {"前端文件 canvas/abc 不存在，改用 canvas/abc.html",
        "前端文件 canvas/abc.html 不存在，改用 canvas/abc/index.html",
        "前端文件 canvas/abc/index.html 不存在，改用 index.html"}},
      {"/assets/Gone-1.js",
       "/fe/index.html",
       {"前端文件 assets/Gone-1.js 不存在，改用 assets/Gone-1.js.html",
        "前端文件 assets/Gone-1.js.html 不存在，改用 assets/Gone-1.js/index.html",
        "前端文件 assets/Gone-1.js/index.html 不存在，改用 index.html"}},
      {"/", "/fe/index.html", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto got = FindFrontendFile("/fe", c.request, isFile,
                                [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(got, std::string(c.want)) << c.request;
    EXPECT_EQ(log, c.log) << c.request;
  }
}

TEST(FindFrontendFile, NothingToServeWithoutTheEntryPage) {
  int steps = 0;
  auto got = FindFrontendFile(
      "/fe", "/x", [](const std::string&) { return false; }, [&](std::string_view) { ++steps; });
  EXPECT_EQ(got, std::unexpected(std::string("未找到: x")));
  // The candidates are x, x.html, x/index.html and index.html. A line is logged on moving to the
  // next one, so four candidates make three steps, and the error still names the first.
  EXPECT_EQ(steps, 3);
  // The entry page has no fallback, so "/" has one candidate. An empty log function is allowed.
  got = FindFrontendFile(
      "/fe", "/", [](const std::string&) { return false; }, nullptr);
  EXPECT_EQ(got, std::unexpected(std::string("未找到: index.html")));
}

// A worker of the sandbox folder that is missing stays missing: the entry page in its place
// would be served under the sandbox's policy and run as the page nowhere.
TEST(FindFrontendFile, SandboxPathsNameTheirFileOnly) {
  // The entry page is in the set, so a wrong fallback would succeed and be noticed.
  // "sandboxes.html" shares the folder's prefix and must still get the ordinary fallback.
  const std::set<std::string> files = {"/fe/index.html", "/fe/sandbox/w-1.js",
                                       "/fe/sandboxes.html"};
  auto isFile = [&](const std::string& f) { return files.contains(f); };
  EXPECT_EQ(FindFrontendFile("/fe", "/sandbox/w-1.js", isFile, nullptr), "/fe/sandbox/w-1.js");
  EXPECT_EQ(FindFrontendFile("/fe", "/sandbox/./w-1.js", isFile, nullptr), "/fe/sandbox/w-1.js");
  // "/sandbox/" and "/sandbox" both clean to "sandbox", which is not a file in the set. No logged
  // step means that no second candidate was even considered.
  for (const char* missing : {"/sandbox/w-2.js", "/sandbox/", "/sandbox", "//sandbox//gone"}) {
    int steps = 0;
    EXPECT_FALSE(FindFrontendFile("/fe", missing, isFile, [&](std::string_view) { ++steps; }))
        << missing;
    EXPECT_EQ(steps, 0) << missing;
  }
  EXPECT_EQ(FindFrontendFile("/fe", "/sandboxes", isFile, nullptr), "/fe/sandboxes.html");
}

// The content type is passed in separately from the path, so the table can pair them freely. "%77"
// decodes to "w" (7 * 16 + 7 = 119), which keeps the file in the sandbox. "/plugin-frame" gets the
// page policy because the frame's policy belongs to the exact name "plugin-frame.html", and a
// folder called "sandbox" counts only at the top level.
TEST(PolicyFor, SandboxFilesGetTheSandboxPolicyTheFrameItsOwnAndOtherHtmlThePages) {
  struct Case {
    const char* request;
    const char* type;
    const char* want;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8", "page"},
      {"/canvas/abc", "text/html; charset=utf-8", "page"},
      {"/assets/App-1.js", "text/javascript; charset=utf-8", ""},
      {"/sandbox/w-1.js", "text/javascript; charset=utf-8", "sandbox"},
      {"//sandbox/./w-1.js?v=2", "text/javascript; charset=utf-8", "sandbox"},
      {"/sandbox/%77-1.js", "text/javascript; charset=utf-8", "sandbox"},
      {"/sandbox/x.html", "text/html; charset=utf-8", "sandbox"},
      {"/sandboxes.js", "text/javascript; charset=utf-8", ""},
      {"/assets/sandbox/w.js", "text/javascript; charset=utf-8", ""},
      {"/plugin-frame.html", "text/html; charset=utf-8", "frame"},
      {"//./plugin-frame.html?x=1", "text/html; charset=utf-8", "frame"},
      {"/plugin-frame", "text/html; charset=utf-8", "page"},
      {"/plugin-frame/f-1.js", "text/javascript; charset=utf-8", ""},
      {"/assets/plugin-frame.html", "text/html; charset=utf-8", "page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PolicyFor(c.request, c.type,
                        {.page = "page", .sandbox = "sandbox", .pluginFrame = "frame"}),
              std::string_view(c.want))
        << c.request;
  }
}

// The folder's own name is not enough; something must follow it. The path with ".." is false
// because cleaning refuses it, so it is never resolved to the assets folder.
TEST(OpenToAnyOrigin, OnlyThePluginFramesScripts) {
  struct Case {
    const char* request;
    bool want;
  } cases[] = {
      {"/plugin-frame/f-1.js", true},
      {"//plugin-frame/./f-1.js?v=2", true},
      {"/plugin-frame/%66-1.js", true},
      {"/plugin-frame.html", false},
      {"/plugin-frame", false},
      {"/plugin-frames/f.js", false},
      {"/assets/App-1.js", false},
      {"/assets/plugin-frame/f.js", false},
      {"/plugin-frame/../assets/App-1.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenToAnyOrigin(c.request), c.want) << c.request;
}

TEST(FindFrontendFile, ThePluginFrameNamesItsFilesOnly) {
  const std::set<std::string> files = {"/fe/index.html", "/fe/plugin-frame.html",
                                       "/fe/plugin-frame/f-1.js"};
  auto isFile = [&](const std::string& f) { return files.contains(f); };
  EXPECT_EQ(FindFrontendFile("/fe", "/plugin-frame.html", isFile, nullptr),
            "/fe/plugin-frame.html");
  EXPECT_EQ(FindFrontendFile("/fe", "/plugin-frame/f-1.js", isFile, nullptr),
            "/fe/plugin-frame/f-1.js");
  // "/plugin-frame/" cleans to "plugin-frame". With the usual fallback it would find
  // plugin-frame.html, which is in the set, so this case shows that the folder name is taken
  // literally.
  for (const char* missing : {"/plugin-frame/f-2.js", "/plugin-frame/"}) {
    EXPECT_FALSE(FindFrontendFile("/fe", missing, isFile, nullptr).has_value()) << missing;
  }
}

// The extension is compared without regard to case, and the dot in "a.d" belongs to a folder, so
// README gets the general binary type.
TEST(ContentTypeFor, ByExtension) {
  EXPECT_EQ(ContentTypeFor("/x/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("App.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("font.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeFor("a.d/README"), "application/octet-stream");
}

}  // namespace
}  // namespace quillfen::shell
