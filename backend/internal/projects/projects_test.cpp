#include "projects/projects.h"

#include <gtest/gtest.h>

#include "storage/test_files.h"
#include "testkit/testkit.h"

namespace loomhall::projects {
namespace {

namespace fs = std::filesystem;
using storage::testfiles::Put;
using storage::testfiles::Slurp;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ProjectNames, FolderNames) {
  struct Case {
    std::string title, folder;
  } cases[] = {
      {"a/b:c", "a-b-c"},     {"  ..My*Project?..  ", "MyProject"}, {"***", "未命名项目"},
      {"x\\y<z>|\"", "x-yz"}, {repeat("剧", 90), repeat("剧", 80)},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectFolderName(c.title), c.folder) << c.title;
}

TEST(ProjectNames, Titles) {
  std::string ninety = repeat("剧", 90), hundredOne = repeat("剧", 101);
  EXPECT_EQ(*ValidProjectTitle("  Demo "), "Demo");
  EXPECT_TRUE(ValidProjectTitle(ninety));
  EXPECT_EQ(ValidProjectTitle("   ").error().message, "请填写项目名称");
  EXPECT_EQ(ValidProjectTitle(hundredOne).error().message, "项目名称不能超过 100 个字");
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
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dst", "src"}));
  EXPECT_EQ(Slurp(src / "a.txt"), "a");
  EXPECT_EQ(Slurp(src / "sub" / "b.txt"), "b");
}

TEST(ProjectTrash, OnlyAProjectFolderIsRemoved) {
  testkit::TempDir dir;
  Put(dir / "plain" / "keep.txt", "x");
  auto r = MoveToTrash(dir / "plain");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "目标不是项目文件夹,已跳过删除");
  EXPECT_TRUE(fs::exists(dir / "plain" / "keep.txt"));
  Put(dir / "proj" / "project.qcanvas", "{}");
  Put(dir / "proj" / "assets" / "a", "a");
  EXPECT_TRUE(MoveToTrash(dir / "proj"));
  EXPECT_FALSE(fs::exists(dir / "proj"));
}

}  // namespace
}  // namespace loomhall::projects
