/*
 * Checks the name, key and size rules of the library helpers with tables of cases, then runs the
 * pending-file path against a real store and a folder on disk. The fixture's keep() takes bytes
 * through creating, writing and keeping a pending file, and storedFiles() counts what is left on
 * disk. Records and bytes are thus checked separately, since a duplicate or refused file must
 * leave neither behind.
 */
#include "library/library.h"

#include <gtest/gtest.h>

#include "canvas/store.h"
#include "storage/test_files.h"
#include "store/store_fixture.h"
#include "testkit/testkit.h"

namespace loomhall::library {
namespace {

namespace fs = std::filesystem;
using storage::testfiles::Put;

TEST(LibraryVideo, WriteLimitedBoundsTheCopy) {
  testkit::TempDir dir;
  // 1 << 20 is 1048576 bytes, the "1MB" of the expected message; 1048577 bytes must already fail.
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
    // The 24 old bytes show that the file is emptied first: appending would give 1048600 bytes and
    // fail the size check.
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
  // WriteLimited creates the file but not its parent folder, so a missing folder is an error.
  EXPECT_EQ(WriteLimited(dir / "missing" / "in.mp4", storage::ReaderOf("x")).has_value(), false);
}

TEST(LibraryNames, JoinResultsAndStorageNames) {
  // Only a final ".mp4" counts, so "clip.mov" gains a second extension, and a slash is kept
  // because no path element is cut off here.
  const std::pair<std::string, std::string> results[] = {
      {"clip.mov", "clip.mov.mp4"}, {"clip", "clip.mp4"},       {"clip.MP4", "clip.MP4"},
      {"  ", "合并视频.mp4"},       {"a.mp4/b", "a.mp4/b.mp4"}, {" x.mp4 ", "x.mp4"},
  };
  for (const auto& [in, want] : results) EXPECT_EQ(JoinResultName(in), want) << in;
  // A trailing separator leaves an empty last element, hence "file"; "..a" stays because only the
  // exact names "." and ".." are replaced.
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
    // A leading slash of the first part is dropped only behind a project prefix; without a project
    // it stays in the key.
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

class PendingLibraryFile : public store::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the code below would go on to use a store that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    auto local = storage::Local::New(dir / "files");
    ASSERT_TRUE(local);
    files = std::make_unique<storage::Router>(
        std::move(*local), [](const Ctx&, const std::string&) -> Result<std::string> {
          return Fail(NotFoundError());
        });
    folders = std::make_unique<canvas::Store>(dir / "canvas");
    projects = std::make_unique<projects::Projects>(*st, *folders, (dir / "projects").string());
    lib = std::make_unique<Library>(*st, *files, *projects);
  }
  Result<content::File> keep(const std::string& id, const std::string& bytes,
                             const std::string& source) {
    // The id and name must match the draft's below, as KeepPendingFile expects; the limit of 1000
    // bytes is what the oversized case exceeds.
    auto p = lib->CreatePendingFile(ctx, id, "a.png", 1000);
    if (!p) return Fail(p.error());
    if (auto w = (*p)->write(bytes); !w) return Fail(w.error());
    content::File draft;
    draft.id = id;
    draft.name = "a.png";
    draft.mime = "image/png";
    draft.title = "标题";
    draft.source = source;
    return lib->KeepPendingFile(ctx, std::move(*p), draft);
  }
  size_t storedFiles() {
    size_t n = 0;
    // Adds 1 for a regular file and 0 for a folder, so emptied folders do not affect the count.
    for (const auto& e : fs::recursive_directory_iterator(dir / "files")) n += e.is_regular_file();
    return n;
  }
  Ctx ctx = as("u1");
  // Library holds references to the router and projects, so it is declared after them and
  // destroyed first.
  std::unique_ptr<storage::Router> files;
  std::unique_ptr<canvas::Store> folders;
  std::unique_ptr<projects::Projects> projects;
  std::unique_ptr<Library> lib;
};

TEST_P(PendingLibraryFile, KeepsNewBytesOnceAndLabelsTheFileThatHasThem) {
  auto first = keep("f1", "same bytes", "");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->path, "f1/a.png");
  EXPECT_EQ(first->size, 10);
  EXPECT_EQ(first->sha256, Sha256Hex("same bytes"));
  EXPECT_EQ(first->chunkStatus, "unsupported");
  // The same bytes under a new id must answer f1, whose empty source is filled from this draft,
  // both in the result and in the stored row.
  auto again = keep("f2", "same bytes", "生成图片");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->id, "f1");
  EXPECT_EQ(again->source, "生成图片");
  EXPECT_EQ(st->GetFile(ctx, "f1")->source, "生成图片");
  EXPECT_FALSE(st->GetFile(ctx, "f2"));
  EXPECT_EQ(storedFiles(), 1u);

  // One byte over the limit; keep() passes on the error of whichever step refuses it, and the
  // count must stay at 1.
  auto tooBig = keep("f3", std::string(1001, 'x'), "");
  ASSERT_FALSE(tooBig);
  EXPECT_TRUE(tooBig.error().is(Code::TooLarge));
  EXPECT_EQ(storedFiles(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, PendingLibraryFile, ::testing::Values("sqlite", "mysql"),
                         store::testing::BackendName);

}  // namespace
}  // namespace loomhall::library
