/*
 * Checks the key-addressed storage against real temporary folders: cleaning and refusing keys,
 * committed and dropped writes, deletion, routing of project keys and the start-up sweep. Tests
 * act through Local, Router or PendingFile and then look at the disk itself, so a misplaced file
 * or a forgotten temporary shows even when the call reports success. LocalTest gives each test its
 * own root, and its aliases only group the test names. RouterFixture adds a map of projects and
 * records each question put to the resolver.
 */
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/fs.h"
#include "storage/test_files.h"
#include "testkit/testkit.h"

namespace loomhall::storage {
namespace {

using testkit::TempDir;
using namespace testfiles;

// Names in a folder that a write left behind.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto n = e.path().filename().string();
    // The prefix alone is matched, not the 16 hex digits, so a temporary with a malformed name is
    // caught too.
    if (n.starts_with(".upload-")) out.push_back(n);
  }
  return out;
}

// Reads from the current position to the end, in pieces of up to 1000 bytes. A read error marks
// the test as failed and gives back what came before it.
std::string readAllOf(File& f) {
  std::string out;
  char buf[1000];
  while (true) {
    auto n = f.read(buf, sizeof buf);
    EXPECT_TRUE(n) << n.error().message;
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// A public root under a fresh temporary folder.
struct LocalTest : ::testing::Test {
  // Declared before local, whose initializer uses it; members are initialized in the order of
  // declaration.
  TempDir tmp;
  Local local = *Local::New(tmp / "files");
};
using LocalPath = LocalTest;
using Locals = LocalTest;
using PendingFiles = LocalTest;

// In "../../../etc/passwd" the three climbs find nothing to drop and "etc/passwd" remains. In
// "x..png" the dots are part of a name, since only a whole part equal to ".." climbs.
TEST_F(LocalPath, CleansKeysInsideTheRoot) {
  fs::path root = local.root();
  struct Case {
    std::string key;
    fs::path want;  // relative to the root
  } cases[] = {
      {"a/../../b", "b"},
      {"a//b/./c", "a/b/c"},
      {"f1/a.png", "f1/a.png"},
      {"x\\y\\z.png", "x/y/z.png"},
      {"/etc/passwd", "etc/passwd"},
      {"../../../etc/passwd", "etc/passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"a/b/..", "a"},
      {"x..png", "x..png"},
  };
  for (const auto& c : cases) {
    auto p = local.Path(c.key);
    ASSERT_TRUE(p) << c.key << ": " << p.error().message;
    EXPECT_EQ(*p, root / c.want) << c.key;
  }
}

// The first seven keys clean down to no parts at all. The last is refused for its NUL byte before
// any cleaning, and needs the explicit length 3 because the literal would otherwise end at the
// NUL.
TEST_F(LocalPath, RefusesKeysOfTheRootItself) {
  struct Case {
    std::string key, message;
  } cases[] = {
      {"", R"(非法存储 key: "")"},
      {"/", R"(非法存储 key: "/")"},
      {".", R"(非法存储 key: ".")"},
      {"..", R"(非法存储 key: "..")"},
      {"a/..", R"(非法存储 key: "a/..")"},
      {"a\\..", R"(非法存储 key: "a\\..")"},
      {"a/b/../..", R"(非法存储 key: "a/b/../..")"},
      {std::string("a\0b", 3), R"(非法存储 key: "a\x00b")"},
  };
  for (const auto& c : cases) {
    auto p = local.Path(c.key);
    ASSERT_FALSE(p) << c.key;
    // The message carries the key in quoted form, so one backslash in the key is expected as two
    // and the NUL as \x00.
    EXPECT_EQ(p.error().message, c.message);
    EXPECT_EQ(p.error().code, Code::Invalid);
  }
}

TEST_F(LocalPath, RefusesLinksThatLeadOut) {
  Put(tmp / "outside" / "secret", "s3cret");
  Put(tmp / "files" / "inner" / "ok.txt", "fine");
  // Three links are set up: a folder link that leaves the root, a file link that leaves it, and
  // further down a folder link that stays inside.
  fs::create_directory_symlink(tmp / "outside", tmp / "files" / "away");
  fs::create_directory(tmp / "files" / "f1");
  fs::create_symlink(tmp / "outside" / "secret", tmp / "files" / "f1" / "a.png");
  fs::create_directory_symlink(tmp / "files" / "inner", tmp / "files" / "alias");

  Ctx ctx;
  // "away/new.png" names no existing file, so it is refused only if the existing part of the path,
  // the link "away", is resolved.
  for (std::string key : {"away/secret", "f1/a.png", "away/new.png"}) {
    EXPECT_FALSE(local.Path(key)) << key;
    EXPECT_FALSE(local.Open(ctx, key)) << key;
  }
  EXPECT_FALSE(local.Save(ctx, "away/new.png", ReaderOf("x"), ""));
  // The refusal has to come before any write, so nothing may appear on the far side of the link.
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new.png"));
  EXPECT_EQ(Slurp(tmp / "outside" / "secret"), "s3cret");

  // A link that stays inside the root is an ordinary folder.
  auto f = local.Open(ctx, "alias/ok.txt");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(readAllOf(**f), "fine");
}

// The first slash after the prefix splits the key, so "project:p1//a" keeps "/a" as its rest. The
// prefix is case-sensitive and counts only at the very start.
TEST(SplitProjectKey, Table) {
  struct Case {
    std::string key;
    bool ok;
    std::string id, rest;
  } cases[] = {
      {"project:p1/a/b.png", true, "p1", "a/b.png"},
      {"project:p1/f1/a.png", true, "p1", "f1/a.png"},
      {"project:p1//a", true, "p1", "/a"},
      {"project:p1", false, "", ""},
      {"project:/x", false, "", ""},
      {"project:p1/", false, "", ""},
      {"project:", false, "", ""},
      {"Project:p1/a", false, "", ""},
      {"PROJECT:p1/a", false, "", ""},
      {"f1/project:p1/a", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto pk = SplitProjectKey(c.key);
    ASSERT_EQ(pk.has_value(), c.ok) << c.key;
    if (pk) {
      EXPECT_EQ(pk->projectID, c.id) << c.key;
      EXPECT_EQ(pk->rest, c.rest) << c.key;
    }
  }
}

TEST(LocalNew, CreatesTheRootWithParents) {
  TempDir tmp;
  auto local = Local::New(tmp / "a" / "b" / "files");
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "files"));

  // A regular file stands where a parent folder is needed, so New has to report an error.
  Put(tmp / "plain", "x");
  EXPECT_FALSE(Local::New(tmp / "plain" / "files"));
}

TEST_F(Locals, SaveOpenReplaceAndHash) {
  Ctx ctx;

  auto s = local.Save(ctx, "f1/a.png", ReaderOf("abc"), "image/png", {.hash = true});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->size, 3);
  // The digest is written out, not computed with Sha256 again, so an error in that class cannot
  // hide on both sides.
  EXPECT_EQ(s->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Slurp(tmp / "files" / "f1" / "a.png"), "abc");

  // Without asking there is no digest; the old file is replaced whole.
  s = local.Save(ctx, "f1/a.png", ReaderOf("second"), "");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sha256, "");
  EXPECT_EQ(Slurp(tmp / "files" / "f1" / "a.png"), "second");
  EXPECT_TRUE(leftovers(tmp / "files").empty());

  auto f = local.Open(ctx, "f1/a.png");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->size(), 6);
  EXPECT_EQ(readAllOf(**f), "second");
  char buf[3];
  // The read position is at the end by now, yet readAt still finds bytes 2 to 4 of "second",
  // because it goes by its own offset.
  auto n = (*f)->readAt(2, buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "con");
  // An offset equal to the size is the end of the file: a success with 0 bytes, not an error.
  n = (*f)->readAt(6, buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST_F(Locals, StreamsLargeInputInChunks) {
  // 9 MiB produced on demand, never held whole by the test either.
  const int64_t total = int64_t(9) << 20;
  int64_t made = 0;
  Sha256 want;
  Reader gen = [&](char* buf, size_t n) -> Result<size_t> {
    // The last piece is cut to what remains. Once made reaches total this gives 0, which tells the
    // copier that the input has ended.
    size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), total - made));
    // Each byte depends on its position in the whole stream and the pattern repeats every 251
    // bytes. That does not divide a chunk of 256 KiB, so a repeated or swapped chunk changes the
    // digest.
    for (size_t i = 0; i < k; ++i)
      buf[i] = static_cast<char>((made + static_cast<int64_t>(i)) * 31 % 251);
    want.update(std::string_view(buf, k));
    made += static_cast<int64_t>(k);
    return k;
  };
  auto s = local.Save(Ctx(), "big/video.mp4", gen, "video/mp4", {.hash = true});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->size, total);
  EXPECT_EQ(fs::file_size(tmp / "files" / "big" / "video.mp4"), static_cast<uintmax_t>(total));
  EXPECT_EQ(s->sha256, want.finalHex());
}

TEST_F(Locals, FailedCopyKeepsTheOldFileAndLeavesNoTemporary) {
  Ctx ctx;
  ASSERT_TRUE(local.Save(ctx, "f1/a.png", ReaderOf("old"), ""));

  int calls = 0;
  // Delivers one byte and then fails, so the error arrives when the temporary file is already
  // being written.
  Reader broken = [&](char* buf, size_t n) -> Result<size_t> {
    if (calls++ == 0) {
      buf[0] = 'n';
      return size_t(1);
    }
    return Fail("connection reset");
  };
  auto s = local.Save(ctx, "f1/a.png", broken, "");
  ASSERT_FALSE(s);
  // The reader's own error has to come through Save unchanged.
  EXPECT_EQ(s.error().message, "connection reset");
  EXPECT_EQ(Slurp(tmp / "files" / "f1" / "a.png"), "old");
  EXPECT_TRUE(leftovers(tmp / "files").empty());
}

TEST_F(PendingFiles, CommitDiscardLimitAndHead) {
  Ctx ctx;
  ASSERT_TRUE(local.Save(ctx, "k/x.bin", ReaderOf("old"), ""));

  {
    // Dropped without commit: the target keeps its bytes, the temporary goes.
    auto w = local.Create(ctx, "k/x.bin", {.hash = true});
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write("new bytes"));
    // While the writer lives there is exactly one temporary, which shows that the later check for
    // none is not passing by accident.
    EXPECT_EQ(leftovers(tmp / "files").size(), 1u);
  }
  EXPECT_EQ(Slurp(tmp / "files" / "k" / "x.bin"), "old");
  EXPECT_TRUE(leftovers(tmp / "files").empty());

  // The limit equals two chunks of 300 bytes: reaching it exactly is allowed, and the single byte
  // after it is refused.
  auto w = local.Create(ctx, "k/x.bin", {.hash = true, .maxBytes = 600, .tooLargeMessage = "太大"});
  ASSERT_TRUE(w);
  std::string chunk(300, 'a');
  ASSERT_TRUE((*w)->write(chunk));
  ASSERT_TRUE((*w)->write(chunk));
  // The head spans both writes, 300 bytes of the first and 212 of the second.
  EXPECT_EQ((*w)->head(), std::string(512, 'a'));
  auto over = (*w)->write("b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, Code::TooLarge);
  EXPECT_EQ(over.error().message, "太大");
  // The digest is known before committing, so a duplicate can be dropped unseen.
  EXPECT_EQ((*w)->sha256Hex(), Sha256Hex(std::string(600, 'a')));
  // Asking for the digest ended the writing, so this fails whatever the size limit says.
  EXPECT_FALSE((*w)->write("late"));
  ASSERT_TRUE((*w)->commit());
  // The refused writes left no trace: the file holds the 600 accepted bytes and nothing of "b" or
  // "late".
  EXPECT_EQ(Slurp(tmp / "files" / "k" / "x.bin"), std::string(600, 'a'));
  // The temporary has already been renamed, so there is nothing left to commit a second time.
  EXPECT_FALSE((*w)->commit());
  EXPECT_TRUE(leftovers(tmp / "files").empty());
}

TEST_F(PendingFiles, ADroppedFileTakesOnlyTheFolderMadeForIt) {
  Ctx ctx;
  ASSERT_TRUE(local.Save(ctx, "kept/old.bin", ReaderOf("old"), ""));
  // Both rounds use the same folder, so the second one also relies on the first having removed it.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed write" : "dropped");
    {
      // With a limit of 4 bytes "x" fits, while the 8 bytes of "too long" do not.
      auto w = local.Create(ctx, "new/x.bin", {.maxBytes = 4});
      ASSERT_TRUE(w);
      EXPECT_TRUE(fs::is_directory(tmp / "files" / "new"));
      if (fail) {
        EXPECT_FALSE((*w)->write("too long"));
      } else {
        ASSERT_TRUE((*w)->write("x"));
      }
    }
    // Checked after the inner scope, since it is the writer's destruction that removes the file
    // and its folder.
    EXPECT_FALSE(fs::exists(tmp / "files" / "new"));
  }
  // A folder that was there stays, and so does a committed file's.
  (void)local.Create(ctx, "kept/x.bin");
  EXPECT_EQ(Slurp(tmp / "files" / "kept" / "old.bin"), "old");
  auto w = local.Create(ctx, "made/x.bin");
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->write("x"));
  ASSERT_TRUE((*w)->commit());
  // Destroying a committed writer must remove neither the file nor the folder that was made for
  // it.
  w->reset();
  EXPECT_EQ(Slurp(tmp / "files" / "made" / "x.bin"), "x");
  EXPECT_TRUE(leftovers(tmp / "files").empty());
}

TEST_F(Locals, OpenMissingIsNotExist) {
  auto f = local.Open(Ctx(), "f1/none.png");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code, Code::NotExist);
  // The message has to name the file that was not found.
  EXPECT_NE(f.error().message.find("none.png"), std::string::npos);
}

TEST_F(Locals, DeleteRemovesEmptyFolders) {
  Ctx ctx;
  ASSERT_TRUE(local.Save(ctx, "f1/a.png", ReaderOf("a"), ""));
  ASSERT_TRUE(local.Save(ctx, "f2/a.png", ReaderOf("a"), ""));
  ASSERT_TRUE(local.Save(ctx, "f2/b.png", ReaderOf("b"), ""));

  ASSERT_TRUE(local.Delete(ctx, "f1/a.png"));
  EXPECT_FALSE(fs::exists(tmp / "files" / "f1"));
  EXPECT_TRUE(local.Delete(ctx, "f1/a.png"));  // twice is fine

  // f2 still holds b.png, so the attempt to remove the folder fails quietly and the delete
  // succeeds.
  ASSERT_TRUE(local.Delete(ctx, "f2/a.png"));
  EXPECT_TRUE(fs::exists(tmp / "files" / "f2" / "b.png"));

  // The last file directly in the root takes the empty root with it; the next save remakes it.
  ASSERT_TRUE(local.Delete(ctx, "f2/b.png"));
  ASSERT_TRUE(local.Save(ctx, "top.jpg", ReaderOf("t"), ""));
  ASSERT_TRUE(local.Delete(ctx, "top.jpg"));
  EXPECT_FALSE(fs::exists(tmp / "files"));
  ASSERT_TRUE(local.Save(ctx, "posters/f9.jpg", ReaderOf("p"), ""));
  EXPECT_EQ(Slurp(tmp / "files" / "posters" / "f9.jpg"), "p");

  // The key cleans down to the root itself, which must never be taken for a file to delete.
  EXPECT_FALSE(local.Delete(ctx, "a/.."));
}

struct RouterFixture : ::testing::Test {
  TempDir tmp;
  std::map<std::string, std::string> projects;
  std::vector<std::string> asked;  // owner + ":" + project id per resolver call
  // Optional because a Router cannot be built without its Local and resolver, which exist only
  // once SetUp runs.
  std::optional<Router> router;

  // Registers one project with an absolute folder and one with a relative folder, which the router
  // has to refuse. The resolver reads the map at each call, so it sees the projects as they are
  // then.
  void SetUp() override {
    auto pub = Local::New(tmp / "files");
    ASSERT_TRUE(pub);
    projects["p1"] = (tmp / "projects" / "One").string();
    projects["rel"] = "relative/dir";
    router.emplace(*pub, [this](const Ctx& ctx, const std::string& id) -> Result<std::string> {
      // Noted before the lookup, so questions about unknown projects are recorded too.
      asked.push_back(ctx.owner() + ":" + id);
      auto it = projects.find(id);
      if (it == projects.end()) return std::unexpected(NotFoundError());
      return it->second;
    });
  }
};

TEST_F(RouterFixture, PlainKeysGoToThePublicRoot) {
  Ctx ctx = Ctx().withOwner("u1");
  ASSERT_TRUE(router->Save(ctx, "f1/a.png", ReaderOf("pub"), ""));
  EXPECT_EQ(Slurp(tmp / "files" / "f1" / "a.png"), "pub");
  // Not project keys: they stay plain, unchanged.
  ASSERT_TRUE(router->Save(ctx, "project:p1", ReaderOf("odd"), ""));
  // Without a slash after the id the whole key is an ordinary file name in the public root.
  EXPECT_EQ(Slurp(tmp / "files" / "project:p1"), "odd");
  // Plain keys must not cost a project lookup.
  EXPECT_TRUE(asked.empty());
}

TEST_F(RouterFixture, ProjectKeysGoToTheProjectAssets) {
  Ctx ctx = Ctx().withOwner("u1");
  auto s = router->Save(ctx, "project:p1/f1/a.png", ReaderOf("proj"), "", {.hash = true});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(Slurp(tmp / "projects" / "One" / "assets" / "f1" / "a.png"), "proj");
  // One Save asks the resolver once, and with the caller's context, as the owner "u1" shows.
  EXPECT_EQ(asked, std::vector<std::string>{"u1:p1"});

  auto f = router->Open(ctx, "project:p1/f1/a.png");
  ASSERT_TRUE(f);
  EXPECT_EQ(readAllOf(**f), "proj");
  ASSERT_TRUE(router->Delete(ctx, "project:p1/f1/a.png"));
  EXPECT_FALSE(fs::exists(tmp / "projects" / "One" / "assets" / "f1"));
  // The emptied f1 goes, but assets is the root of that Local and not the direct parent of the
  // file, so it stays.
  EXPECT_TRUE(fs::exists(tmp / "projects" / "One" / "assets"));
}

TEST_F(RouterFixture, UnknownProjectIsNotFound) {
  Ctx ctx;
  auto s = router->Save(ctx, "project:gone/f1/a.png", ReaderOf("x"), "");
  ASSERT_FALSE(s);
  // The added text must not hide the kind of error: the code is still the one the resolver gave.
  EXPECT_EQ(s.error().code, Code::NotFound);
  EXPECT_EQ(s.error().message, "找不到素材所属项目: " + NotFoundError().message);
  auto f = router->Open(ctx, "project:gone/f1/a.png");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code, Code::NotFound);
  EXPECT_FALSE(router->Delete(ctx, "project:gone/f1/a.png"));

  // A record whose folder is not absolute must not put files under the working directory.
  auto rel = router->Open(ctx, "project:rel/f1/a.png");
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().code, Code::Internal);
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(RouterFixture, OpenInARemovedProjectFolderRemakesAssetsThenFails) {
  Ctx ctx;
  ASSERT_TRUE(router->Save(ctx, "project:p1/f1/a.png", ReaderOf("x"), ""));
  fs::remove_all(tmp / "projects" / "One");
  // Picking the root recreates the project folder and its assets before the file is looked for, so
  // the error is about the missing file and not about the project.
  auto f = router->Open(ctx, "project:p1/f1/a.png");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code, Code::NotExist);
  EXPECT_TRUE(fs::is_directory(tmp / "projects" / "One" / "assets"));
}

TEST_F(RouterFixture, CreateStreamsIntoTheProject) {
  Ctx ctx;
  auto w = router->Create(ctx, "project:p1/f2/clip.mp4", {.hash = true});
  ASSERT_TRUE(w) << w.error().message;
  ASSERT_TRUE((*w)->write("part1-"));
  ASSERT_TRUE((*w)->write("part2"));
  // Nothing may show at the target while the chunks are still arriving.
  EXPECT_FALSE(fs::exists(tmp / "projects" / "One" / "assets" / "f2" / "clip.mp4"));
  ASSERT_TRUE((*w)->commit());
  EXPECT_EQ(Slurp(tmp / "projects" / "One" / "assets" / "f2" / "clip.mp4"), "part1-part2");
  // The digest can still be asked for after the commit.
  EXPECT_EQ((*w)->sha256Hex(), Sha256Hex("part1-part2"));
}

TEST(SweepTemporaries, RemovesOnlyTheTemporariesOfCutWrites) {
  TempDir dir;
  fs::path root = dir / "root";
  // The real temporaries, made by the writers themselves and then abandoned as a kill would.
  fs::create_directories(root / "f1");
  // Kept alive until the end of the test, because its destructor would remove the temporary before
  // the sweep could.
  auto pending = PendingFile::Create(root / "f1" / "a.png");
  ASSERT_TRUE(pending);
  // The pending file is the only entry in f1 at this point, so the first one listed is its
  // temporary.
  std::string pendingName = fs::directory_iterator(root / "f1")->path().filename().string();
  ASSERT_TRUE(IsPendingName(pendingName)) << pendingName;
  std::string atomicName = "canvas.json.tmp-Ab3xZ9";
  ASSERT_TRUE(IsWriteTemporary(atomicName));
  Put(root / "c" / "versions" / atomicName, "half");
  Put(root / "c" / atomicName, "half");
  Put(root / "p" / "canvases" / ".c1.moving-Q7wZ2k" / "versions" / "1.json", "half a copy");

  // Near misses that the sweep must leave: suffixes of the wrong length or with an underscore,
  // ".upload-" names with 15 digits, a "g" or capitals, and a "moving" name without its leading
  // dot. "f1/a.png" is the target of the pending file, which must outlast its temporary.
  const std::vector<std::string> kept{"c/canvas.json",
                                      "c/canvas.json.tmp",
                                      "c/x.tmp-abc",
                                      "c/x.tmp-abcdefg",
                                      "c/x.tmp-ab_def",
                                      "c/.upload-",
                                      "c/.upload-0123456789abcdeg",
                                      "c/.upload-0123456789ABCDEF",
                                      "c/.upload-0123456789abcde",
                                      "f1/a.png",
                                      "p/canvases/c1.moving-Q7wZ2k/canvas.json",
                                      "p/canvases/.c1.moving-Q7w/canvas.json",
                                      ".tmp-abcdef"};
  for (const auto& k : kept) Put(root / k, "keep");
  // A link to a folder outside is not walked into.
  Put(dir / "outside" / atomicName, "not ours to sweep");
  fs::create_directory_symlink(dir / "outside", root / "link");

  SweepTemporaries(root);
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  // Comparing the whole list catches both a temporary that was left and a file that was wrongly
  // removed.
  EXPECT_EQ(FilesUnder(root), want);
  EXPECT_EQ(Slurp(dir / "outside" / atomicName), "not ours to sweep");
  pending->reset();  // its file is already gone; discarding must not fail
}

}  // namespace
}  // namespace loomhall::storage
