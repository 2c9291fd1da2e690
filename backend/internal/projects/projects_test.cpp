/*
 * Checks the free functions that name, claim, move and remove project folders, without building a
 * Projects object or a store. The name tests compare strings only; the disk tests lay out a tree
 * with Put in a temporary folder of their own, then check both the returned result and what is
 * left on disk. The trash test also changes an environment variable for the whole process and
 * unsets it at its end.
 */
#include "projects/projects.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <thread>
#include <vector>

#include "storage/test_files.h"
#include "testkit/testkit.h"

namespace loomhall::projects {
namespace {

namespace fs = std::filesystem;
using storage::testfiles::Put;
using storage::testfiles::Slurp;

// n counts copies, not bytes: 剧 takes three bytes in UTF-8, so 90 copies are 270 bytes, and the
// limits below are tested as character limits.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ProjectNames, FolderNames) {
  using namespace std::string_literals;
  // Literals with a NUL carry the s suffix; a plain literal would end at the NUL and the case
  // would test a shorter title.
  struct Case {
    std::string title, folder;
  } cases[] = {
      {"a/b:c", "a-b-c"},
      {"  ..My*Project?..  ", "MyProject"},
      {"***", "未命名项目"},
      {"x\\y<z>|\"", "x-yz"},
      {repeat("剧", 90), repeat("剧", 80)},
      // Control characters never reach a folder name.
      {"a\0b\tc\x7f"s, "abc"},
      {"\0"s, "未命名项目"},
      {" \n剧\u0085本 ", "剧本"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectFolderName(c.title), c.folder) << c.title;
}

TEST(ProjectNames, Titles) {
  // 101 is one over the title limit. 90 passes here although a folder name is cut to 80, so the
  // two limits are separate.
  std::string ninety = repeat("剧", 90), hundredOne = repeat("剧", 101);
  EXPECT_EQ(*ValidProjectTitle("  Demo "), "Demo");
  EXPECT_TRUE(ValidProjectTitle(ninety));
  EXPECT_EQ(ValidProjectTitle("   ").error().message, "请填写项目名称");
  EXPECT_EQ(ValidProjectTitle(hundredOne).error().message, "项目名称不能超过 100 个字");
  using namespace std::string_literals;
  // A lone NUL must get the control character message, not the blank title one. U+0085 is two
  // bytes in UTF-8, so a check for bytes below 0x20 would miss it.
  for (std::string t : {"a\0b"s, "\0"s, "a\tb"s, "a\x1b[31m"s, "a\u0085b"s}) {
    auto r = ValidProjectTitle(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().message, "项目名称不能包含控制字符");
  }
}

TEST(ProjectUniqueDir, ClaimsTheFirstFreeNameSoALaterCallerGetsAnother) {
  testkit::TempDir dir;
  fs::create_directories(dir / "Demo");
  fs::create_directories(dir / "Demo (2)");
  Put(dir / "Demo (3)", "a file");
  // A dangling link: fs::exists follows it and says false, yet the name is taken and must be
  // skipped like the file at (3).
  fs::create_symlink(dir / "nowhere", dir / "Demo (4)");
  auto first = UniqueDir(dir.path().string(), "Demo");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(fs::path(*first).filename(), "Demo (5)");
  EXPECT_TRUE(fs::is_directory(*first));
  EXPECT_TRUE(fs::is_empty(*first));
  // A move that chose "Demo (5)" has not filled it yet: the next canvas of that title must
  // not be placed in the same folder.
  auto second = UniqueDir(dir.path().string(), "Demo");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(fs::path(*second).filename(), "Demo (6)");
  EXPECT_EQ(Slurp(dir / "Demo (3)"), "a file");
}

TEST(ProjectUniqueDir, CallersAtOnceNeverShareAFolder) {
  testkit::TempDir dir;
  std::string parent = (dir / "projects").string();
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector never grows, so no lock is needed. A
  // failed call leaves "", which the last check catches.
  for (auto& g : got) {
    threads.emplace_back([&g, &parent] {
      if (auto d = UniqueDir(parent, "Draft")) g = *d;
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  EXPECT_FALSE(distinct.count(""));
}

// However the name was made, looking for a free folder ends, with an error when none is found.
TEST(ProjectUniqueDir, EndsWhenNoCandidateCanBeClaimed) {
  using namespace std::string_literals;
  testkit::TempDir dir;
  fs::create_directories(dir / "a");
  // mkdir would see each candidate cut back to "a" at the NUL.
  auto cut = UniqueDir(dir.path().string(), "a\0b"s);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is(Code::Invalid)) << cut.error().message;

  fs::create_directories(dir / "Full");
  // The limit of 5 counts the plain name too: "Full" and (2) to (5) use it up, so (6) is never
  // made.
  for (int n = 2; n <= 5; ++n) fs::create_directory(dir / ("Full (" + std::to_string(n) + ")"));
  auto full = UniqueDir(dir.path().string(), "Full", 5);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is(Code::Conflict)) << full.error().message;
  EXPECT_FALSE(fs::exists(dir / "Full (6)"));
}

TEST(ProjectUniqueDir, AParentThatCannotBeMadeIsAnError) {
  testkit::TempDir dir;
  Put(dir / "file", "x");
  auto r = UniqueDir((dir / "file" / "projects").string(), "Demo");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("mkdir ")) << r.error().message;
  EXPECT_EQ(Slurp(dir / "file"), "x");
}

TEST(ProjectMoveDir, AFailedCopyLeavesTheSourceWhole) {
  testkit::TempDir dir;
  fs::path src = dir / "src", dst = dir / "dst";
  Put(src / "a.txt", "a");
  Put(src / "sub" / "b.txt", "b");
  // A target that exists and holds a file makes both the rename and the copy fail; the target
  // is left as it was and the half copy goes.
  Put(dst / "sub", "in the way");
  auto r = MoveDir(src, dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(Slurp(dst / "sub"), "in the way");
  std::vector<std::string> left;
  // Iteration order is unspecified, hence the sort. Comparing the full list also shows that no
  // temporary sibling stays behind.
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dst", "src"}));
  EXPECT_EQ(Slurp(src / "a.txt"), "a");
  EXPECT_EQ(Slurp(src / "sub" / "b.txt"), "b");
}

TEST(ProjectTrash, OnlyAProjectFolderIsMovedOrRemoved) {
  testkit::TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  // With XDG_DATA_HOME inside the temporary folder, the trash used is dir/data/Trash and not the
  // user's own.
  Put(dir / "plain" / "keep.txt", "x");
  for (auto remove : {&MoveToTrash, &DeleteForGood}) {
    auto r = remove(dir / "plain");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "目标不是项目文件夹,已跳过删除");
    EXPECT_TRUE(fs::exists(dir / "plain" / "keep.txt"));
  }
  Put(dir / "proj" / "project.qcanvas", "{}");
  Put(dir / "proj" / "assets" / "a", "a");
  EXPECT_TRUE(MoveToTrash(dir / "proj"));
  EXPECT_FALSE(fs::exists(dir / "proj"));
  EXPECT_EQ(Slurp(dir / "data" / "Trash" / "files" / "proj" / "assets" / "a"), "a");
  EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / "proj.trashinfo"));
  // The move to the trash took the folder away, so it is made again for the permanent removal.
  Put(dir / "proj" / "project.qcanvas", "{}");
  EXPECT_TRUE(DeleteForGood(dir / "proj"));
  EXPECT_FALSE(fs::exists(dir / "proj"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace loomhall::projects
