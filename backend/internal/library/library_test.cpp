#include "library/library.h"

#include <gtest/gtest.h>

#include "storage/test_files.h"
#include "testkit/testkit.h"

namespace loomhall::library {
namespace {

namespace fs = std::filesystem;
using storage::testfiles::Put;

TEST(LibraryVideo, WriteLimitedBoundsTheCopy) {
  testkit::TempDir dir;
  constexpr int64_t kLimit = 1 << 20;
  const std::string exact(kLimit, 'x'), over(kLimit + 1, 'x');
  storage::Reader failing = [](char*, size_t) -> Result<size_t> { return Fail("boom"); };
  struct Case {
    std::string name;
    storage::Reader reader;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"exactly the limit", storage::ReaderOf(exact), ""},
      {"one byte more", storage::ReaderOf(over), "视频超过 1MB 上限"},
      {"nothing", storage::ReaderOf(""), "视频为空"},
      {"read error", failing, "写入临时文件失败: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir / "in.mp4";
    Put(p, "old content that must go");
    auto r = WriteLimited(p, c.reader, kLimit);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().what();
      EXPECT_EQ(fs::file_size(p), static_cast<uintmax_t>(kLimit));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  EXPECT_EQ(WriteLimited(dir / "missing" / "in.mp4", storage::ReaderOf("x")).has_value(), false);
}

TEST(LibraryNames, JoinResultsAndStorageNames) {
  const std::pair<std::string, std::string> results[] = {
      {"clip.mov", "clip.mov.mp4"}, {"clip", "clip.mp4"},       {"clip.MP4", "clip.MP4"},
      {"  ", "合并视频.mp4"},       {"a.mp4/b", "a.mp4/b.mp4"}, {" x.mp4 ", "x.mp4"},
  };
  for (const auto& [in, want] : results) EXPECT_EQ(JoinResultName(in), want) << in;
  const std::pair<std::string, std::string> bases[] = {
      {"dir/sub\\c.mp4", "c.mp4"},
      {"", "file"},
      {".", "file"},
      {"..", "file"},
      {"a/..", "file"},
      {"a/", "file"},
      {"/", "file"},
      {"..a", "..a"},
  };
  for (const auto& [in, want] : bases) EXPECT_EQ(BaseName(in), want) << in;
}

TEST(LibraryNames, FileKeysPlaceBytesInTheContextsProject) {
  struct Case {
    std::string project, first, second, key;
  } cases[] = {
      {"", "id", "a.png", "id/a.png"},
      {"p1", "id", "a.png", "project:p1/id/a.png"},
      {"p1", "/id", "a.png", "project:p1/id/a.png"},
      {"", "/id", "a.png", "/id/a.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileKey(Ctx().withProject(c.project), c.first, c.second), c.key) << c.project;
  }
}

}  // namespace
}  // namespace loomhall::library
