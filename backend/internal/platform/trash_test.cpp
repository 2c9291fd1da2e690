/*
 * Runs MoveToTrash on real folders and checks both what arrives in the trash and what stays put on
 * failure. The fixture directs XDG_DATA_HOME into a temporary folder, so the user's own trash is
 * not touched. The failure tests block the trash's parent with a plain file or start from another
 * file system, then read the original back to see that it did not move.
 */
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testkit/testkit.h"

namespace loomhall::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Makes the missing parents too, so a test can create a folder and its file in one call.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The trash of this test: $XDG_DATA_HOME/Trash under its own folder.
class Trash : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  fs::path trash() const { return dir / "data" / "Trash"; }
  testkit::TempDir dir;
};

TEST_F(Trash, AFolderMovesWithItsInfoAndNamesNeverCollide) {
  // Non-ASCII letters, a space, '#' and '%' all have to be encoded in the info file.
  const fs::path folder = dir / "工作 #1%";
  // The same folder is made and trashed three times: the first keeps its name, the next two get
  // ".2" and ".3".
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    put(folder / "project.qcanvas", "round " + std::to_string(round));
    auto moved = MoveToTrash(folder);
    ASSERT_TRUE(moved) << moved.error().message;
    std::string name = round == 1 ? "工作 #1%" : "工作 #1%." + std::to_string(round);
    EXPECT_EQ(*moved, trash() / "files" / name);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(slurp(*moved / "project.qcanvas"), "round " + std::to_string(round));
    std::string info = slurp(trash() / "info" / (name + ".trashinfo"));
    // Percent-encoded bytes of the original path, and a local time without zone.
    std::string path = folder.string();
    // The part before the folder name is compared unencoded, which holds while the temporary path
    // has only characters that need no encoding.
    std::string encoded = path.substr(0, path.size() - std::string("工作 #1%").size()) +
                          "%E5%B7%A5%E4%BD%9C%20%231%25";
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + encoded + "\nDeletionDate=")) << info;
    // 13 is the length of "DeletionDate=", so what remains is the time and the final newline, 20
    // characters.
    std::string date = info.substr(info.find("DeletionDate=") + 13);
    EXPECT_EQ(date.size(), std::string("2026-01-02T03:04:05\n").size()) << date;
    EXPECT_EQ(date[10], 'T');
  }
  struct stat st {};
  ASSERT_EQ(::stat((trash() / "files").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Trash, WithoutATrashNothingMoves) {
  // With a plain file at "data", the folders below it cannot be made, so the move ends before
  // anything is claimed or renamed.
  put(dir / "data", "a file where the trash's parent should be");
  put(dir / "p" / "project.qcanvas", "{}");
  auto moved = MoveToTrash(dir / "p");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, Code::Unavailable);
  EXPECT_EQ(moved.error().message, kMsgNoTrash);
  EXPECT_EQ(slurp(dir / "p" / "project.qcanvas"), "{}");
}

TEST_F(Trash, AnotherFileSystemMovesNothing) {
  // /dev/shm is a file system of its own on most machines; where it is not, there is no case.
  struct stat shm {
  }, here{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to try";
  testkit::TempDir other("/dev/shm/qf-trash-");
  put(other / "p" / "project.qcanvas", "{}");
  auto moved = MoveToTrash(other / "p");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, Code::Unavailable);
  EXPECT_EQ(moved.error().message, kMsgTrashOtherDisk);
  EXPECT_EQ(slurp(other / "p" / "project.qcanvas"), "{}");
  // The file systems are compared after the trash folders are made but before a name is claimed,
  // so the folder exists and holds no leftover info file.
  EXPECT_TRUE(fs::is_empty(trash() / "info"));
}

}  // namespace
}  // namespace loomhall::platform
