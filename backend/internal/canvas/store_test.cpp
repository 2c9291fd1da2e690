/*
 * Runs the canvas store against a real temporary directory: the fixture tests call the store, then
 * look at the disk directly to see which files landed and what a refused call left. Small helpers
 * build zip archives with libzip, or patch their raw header bytes afterwards, so that import can
 * be fed shapes libzip would not write. The CountNodes tests compare that scanner with a walk over
 * a full parse of the same text, first on a table and then on randomly damaged documents. The last
 * two tables check the wipe rule and the id rules without any store.
 */
#include "canvas/store.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <fstream>
#include <random>

#include "base/fs.h"
#include "base/json.h"
#include "storage/test_files.h"
#include "testkit/testkit.h"

namespace loomhall::canvas {
namespace {

using testkit::TempDir;
using namespace storage::testfiles;

struct StoreFixture : ::testing::Test {
  // Must stay declared before store: members are built in declaration order and store's path is
  // made from tmp. Destruction runs the other way, so store goes first.
  TempDir tmp;
  Store store{tmp / "canvas"};
  // Where canvases live when no locator places them elsewhere. Building the store does not create
  // it, which LocatorPlacesProjectCanvases relies on.
  fs::path root() const { return tmp / "canvas"; }
};

TEST_F(StoreFixture, DirChecksIDs) {
  // The two sides of the length limit: 128 characters pass, 129 are refused.
  std::string id128(128, 'a'), id129(129, 'a');
  struct Case {
    std::string id;
    std::string wantDir;  // "" means refused
    // The message quotes the id after trimming, so three blanks are reported as an empty id.
    std::string message;
  } cases[] = {
      {"abc", "abc", ""},
      {"  c_1-X\t", "c_1-X", ""},
      {id128, id128, ""},
      {id129, "", "非法画布 id: \"" + id129 + "\""},
      {"a.b", "", R"(非法画布 id: "a.b")"},
      {"a b", "", R"(非法画布 id: "a b")"},
      {"../x", "", R"(非法画布 id: "../x")"},
      {"   ", "", R"(非法画布 id: "")"},
      {"", "", R"(非法画布 id: "")"},
      {"画布", "", R"(非法画布 id: "画布")"},
  };
  for (const auto& c : cases) {
    auto d = store.Dir(c.id);
    if (c.wantDir.empty()) {
      // An assertion, not an expectation: the next lines read error(), which is there only if the
      // call failed.
      ASSERT_FALSE(d) << c.id;
      EXPECT_EQ(d.error().message, c.message);
      EXPECT_EQ(d.error().code, Code::Invalid);
      // A refused id is simply absent to Exists, which has no way to report the error itself.
      EXPECT_FALSE(store.Exists(c.id));
    } else {
      ASSERT_TRUE(d) << c.id << ": " << d.error().message;
      EXPECT_EQ(*d, root() / c.wantDir);
    }
  }
}

TEST_F(StoreFixture, LocatorPlacesProjectCanvases) {
  std::vector<std::string> asked;
  // The locator returns the parent folder and the store appends the id. An empty answer means the
  // canvas belongs under the store's own root.
  store.SetLocator([&](const std::string& id) -> std::string {
    asked.push_back(id);
    return id == "inproj" ? (tmp / "projects" / "P" / "canvases").string() : "";
  });
  EXPECT_EQ(*store.Dir(" inproj "), tmp / "projects" / "P" / "canvases" / "inproj");
  EXPECT_EQ(*store.Dir("loose"), root() / "loose");
  // The locator is asked once for each Dir call and sees the trimmed id: " inproj " arrives as
  // "inproj".
  EXPECT_EQ(asked, (std::vector<std::string>{"inproj", "loose"}));

  // Nothing has made the project folders yet, so the write has to create the whole chain of
  // parents.
  ASSERT_TRUE(store.WriteDoc("inproj", "{}"));
  EXPECT_EQ(Slurp(tmp / "projects" / "P" / "canvases" / "inproj" / "canvas.json"), "{}");
  // A canvas placed in a project must not bring the default root into being as a side effect.
  EXPECT_FALSE(fs::exists(root()));
}

// A canvas without row yet: its document goes where the row will place it, which the locator
// will then answer, and a folder the locator still places elsewhere is not touched.
TEST_F(StoreFixture, DocumentUnderTheFolderItsRowWillName) {
  fs::path project = tmp / "projects" / "P" / "canvases";
  // Stands for the canvas's row: while false, the locator answers with an empty string, as it
  // would for a canvas it does not know.
  bool rowMade = false;
  store.SetLocator([&](const std::string&) { return rowMade ? project.string() : ""; });
  ASSERT_TRUE(store.WriteDocUnder(project, " fresh ", "{\"a\":1}"));
  EXPECT_EQ(Slurp(project / "fresh" / "canvas.json"), "{\"a\":1}");
  // The file is on disk by now, but Exists goes through the locator, which still points to the
  // default root, where there is no such folder.
  EXPECT_FALSE(store.Exists("fresh"));
  // Flipping the flag moves no file. The document becomes readable because the locator now answers
  // with the folder it was written under.
  rowMade = true;
  EXPECT_EQ(*store.ReadDoc("fresh"), "{\"a\":1}");

  rowMade = false;
  // An empty parent selects the default root, the same meaning an empty locator answer has, so a
  // plain ReadDoc finds the document.
  ASSERT_TRUE(store.WriteDocUnder("", "loose", "{}"));
  EXPECT_EQ(*store.ReadDoc("loose"), "{}");
  auto bad = store.WriteDocUnder(project, "../x", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, R"(非法画布 id: "../x")");
  // The full listing shows that neither the loose canvas nor the refused id left a file among the
  // projects.
  EXPECT_EQ(FilesUnder(tmp / "projects"), std::vector<std::string>{"P/canvases/fresh/canvas.json"});
}

TEST_F(StoreFixture, DocumentsRoundTripByteForByte) {
  EXPECT_FALSE(store.Exists("c1"));
  auto missing = store.ReadDoc("c1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::NotExist);

  // The store does not look into what it is given: JSON, binary bytes and an empty body all have
  // to come back unchanged. The second text needs its explicit length of 11, since without it the
  // string would end at the NUL after 9 bytes.
  for (std::string doc : {std::string(R"({"nodes":[1, 2],"title":"草稿"})"),
                          std::string("not json \x00\xff", 11), std::string()}) {
    ASSERT_TRUE(store.WriteDoc("c1", doc));
    // Holds for the empty document too: Exists goes by presence, not by size.
    EXPECT_TRUE(store.Exists("c1"));
    auto got = store.ReadDoc(" c1 ");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, doc);
  }
  // Each write went through its own temporary; none is left.
  EXPECT_EQ(FilesUnder(root() / "c1"), std::vector<std::string>{"canvas.json"});
  EXPECT_FALSE(store.WriteDoc("bad id", "{}"));
}

TEST_F(StoreFixture, Versions) {
  for (int64_t n : {1, 2, 10}) ASSERT_TRUE(store.WriteVersion("c1", n, "v" + std::to_string(n)));
  // Names are listed as text, not by number, so 10.json comes before 2.json.
  EXPECT_EQ(FilesUnder(root() / "c1" / "versions"),
            (std::vector<std::string>{"1.json", "10.json", "2.json"}));
  EXPECT_EQ(*store.ReadVersion("c1", 10), "v10");
  // Writing a number that already exists replaces its content instead of failing.
  ASSERT_TRUE(store.WriteVersion("c1", 2, "again"));
  EXPECT_EQ(*store.ReadVersion("c1", 2), "again");

  ASSERT_TRUE(store.DeleteVersion("c1", 2));
  // Deleting a version that is already gone succeeds, so a caller may repeat the call. Reading it,
  // in contrast, reports NotExist.
  ASSERT_TRUE(store.DeleteVersion("c1", 2));
  auto gone = store.ReadVersion("c1", 2);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, Code::NotExist);
  EXPECT_FALSE(store.WriteVersion("a/b", 1, "x"));
}

TEST_F(StoreFixture, AssetNames) {
  // Surrounding blanks are trimmed before the check, and both the stored name and the message use
  // the trimmed form. Two dots are refused only as the whole name, so "x..png" passes. The message
  // escapes what it quotes: a name with one backslash shows two.
  struct Case {
    std::string name, stored, message;
  } cases[] = {
      {" a.png ", "a.png", ""},
      {"x..png", "x..png", ""},
      {"my shot.png", "my shot.png", ""},
      {"镜头1.jpg", "镜头1.jpg", ""},
      {"", "", R"(非法素材名: "")"},
      {"  ", "", R"(非法素材名: "")"},
      {".", "", R"(非法素材名: ".")"},
      {"..", "", R"(非法素材名: "..")"},
      {" .. ", "", R"(非法素材名: "..")"},
      {"a/b.png", "", R"(非法素材名: "a/b.png")"},
      {"a\\b.png", "", R"(非法素材名: "a\\b.png")"},
      {"../canvas.json", "", R"(非法素材名: "../canvas.json")"},
  };
  for (const auto& c : cases) {
    auto got = store.SaveAsset("c1", c.name, storage::ReaderOf("bytes"));
    if (c.stored.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, c.message);
      // Opening applies the same name rules as saving, so a refused name cannot be used to read
      // either.
      EXPECT_FALSE(store.OpenAsset("c1", c.name));
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.stored);
      EXPECT_EQ(Slurp(root() / "c1" / "assets" / c.stored), "bytes");
      // Opened with the untrimmed name on purpose: " a.png " must find the file stored as "a.png".
      auto f = store.OpenAsset("c1", c.name);
      ASSERT_TRUE(f) << c.name;
      EXPECT_EQ((*f)->size(), 5);
    }
  }
  auto missing = store.OpenAsset("c1", "none.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::NotExist);
  auto badID = store.SaveAsset("c.1", "a.png", storage::ReaderOf("x"));
  ASSERT_FALSE(badID);
  EXPECT_EQ(badID.error().message, R"(非法画布 id: "c.1")");
}

TEST_F(StoreFixture, OversizedAssetIsRefusedAndTheOldOneStays) {
  // A second store over the same root, with the cap lowered to 1 MiB (1048576 bytes) so that the
  // test can cross it with little data.
  Store small(root(), Limits{.assetBytes = 1 << 20});
  ASSERT_TRUE(small.SaveAsset("c1", "a.mp4", storage::ReaderOf("old asset")));
  // One byte over the cap, 1048577 bytes.
  std::string big((1 << 20) + 1, 'x');
  auto got = small.SaveAsset("c1", "a.mp4", storage::ReaderOf(big));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, Code::TooLarge);
  EXPECT_EQ(got.error().message, "素材超过 1 MiB 上限");
  EXPECT_EQ(Slurp(root() / "c1" / "assets" / "a.mp4"), "old asset");
  // A refused upload leaves no partial or temporary file next to the asset it failed to replace.
  EXPECT_EQ(FilesUnder(root() / "c1"), std::vector<std::string>{"assets/a.mp4"});

  // Exactly at the limit is fine.
  ASSERT_TRUE(small.SaveAsset("c1", "a.mp4", storage::ReaderOf(std::string_view(big).substr(1))));
  EXPECT_EQ(fs::file_size(root() / "c1" / "assets" / "a.mp4"), 1u << 20);
}

TEST_F(StoreFixture, AssetLinksLeadingOutAreRefused) {
  Put(tmp / "outside" / "secret.txt", "s3cret");
  fs::create_directories(root() / "c1" / "assets");
  // Here the asset itself is the link; in c3 below it is the assets folder, so a check of the last
  // path component alone would not notice.
  fs::create_symlink(tmp / "outside" / "secret.txt", root() / "c1" / "assets" / "peek.txt");
  fs::create_directory_symlink(tmp / "outside", root() / "c2");
  fs::create_directories(root() / "c3");
  fs::create_directory_symlink(tmp / "outside", root() / "c3" / "assets");

  EXPECT_FALSE(store.OpenAsset("c1", "peek.txt"));
  EXPECT_FALSE(store.SaveAsset("c1", "peek.txt", storage::ReaderOf("overwrite")));
  EXPECT_FALSE(store.SaveAsset("c3", "new.txt", storage::ReaderOf("x")));
  // Looks at the far side of the link: the save has to be refused before a file is created there,
  // not merely report an error.
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new.txt"));
  EXPECT_EQ(Slurp(tmp / "outside" / "secret.txt"), "s3cret");
}

TEST_F(StoreFixture, DeleteRemovesTheFolder) {
  ASSERT_TRUE(store.WriteDoc("c1", "{}"));
  ASSERT_TRUE(store.WriteVersion("c1", 1, "{}"));
  ASSERT_TRUE(store.SaveAsset("c1", "a.png", storage::ReaderOf("a")));
  ASSERT_TRUE(store.Delete("c1"));
  EXPECT_FALSE(fs::exists(root() / "c1"));
  // Deleting a canvas that is already gone succeeds, while an id that breaks the rules still
  // fails.
  EXPECT_TRUE(store.Delete("c1"));
  EXPECT_FALSE(store.Delete("../c1"));

  // A link in place of the folder goes; what it pointed at stays.
  Put(tmp / "elsewhere" / "keep.txt", "k");
  // Delete must remove the link and not walk through it, otherwise keep.txt would be lost.
  fs::create_directory_symlink(tmp / "elsewhere", root() / "c2");
  ASSERT_TRUE(store.Delete("c2"));
  EXPECT_FALSE(fs::exists(root() / "c2"));
  EXPECT_EQ(Slurp(tmp / "elsewhere" / "keep.txt"), "k");
}

// ---- zip archives ----

struct Entry {
  std::string name, data;
  uint32_t unixMode = 0;  // file type and permission bits; 0 = none recorded
};

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, not
// the test that called it.
void writeZip(const fs::path& out, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    // The last argument tells libzip not to take over the buffer, and it reads the bytes only when
    // the archive is closed. The entries must therefore outlive zip_close, which the caller's
    // reference provides.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    ASSERT_NE(src, nullptr);
    // A trailing slash makes a folder entry, which takes no source.
    zip_int64_t idx = e.name.ends_with('/') ? zip_dir_add(za, e.name.c_str(), 0)
                                            : zip_file_add(za, e.name.c_str(), src, 0);
    // zip_file_add takes ownership of the source when it succeeds; zip_dir_add never sees it, so
    // here it has to be released by hand.
    if (e.name.ends_with('/')) zip_source_free(src);
    ASSERT_GE(idx, 0) << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    if (e.unixMode != 0) {
      // Unix mode bits sit in the upper 16 bits of the external attributes. S_IFLNK | 0777 is
      // 0xA1FF, stored as 0xA1FF0000.
      ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0,
                                                 ZIP_OPSYS_UNIX, e.unixMode << 16),
                0);
    }
  }
  // The archive file is written at this point, so read and compression errors surface here and not
  // in the loop.
  ASSERT_EQ(zip_close(za), 0);
}

// Entry names in archive order, with each entry's bytes.
std::vector<Entry> readZip(const fs::path& p) {
  std::vector<Entry> out;
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << "zip error " << err;
  // A function that returns a value cannot use ASSERT, so the failure is recorded above and an
  // empty list is returned.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // Also a check on the exporter: its entries have to be deflated, not merely stored.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
    zip_fclose(f);
    // Copies the name, since the pointer in st belongs to the archive and dies with it below.
    out.push_back({st.name, data});
  }
  // Closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

std::vector<std::string> names(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.name);
  return out;
}

TEST_F(StoreFixture, ExportWalksTheFolderInLexicalOrder) {
  ASSERT_TRUE(store.WriteDoc("c1", R"({"nodes":[]})"));
  // Saved as b before a, so that creation order cannot pass for the sorted order expected below.
  ASSERT_TRUE(store.SaveAsset("c1", "b.png", storage::ReaderOf("B")));
  ASSERT_TRUE(store.SaveAsset("c1", "a.png", storage::ReaderOf("A")));
  ASSERT_TRUE(store.WriteVersion("c1", 2, "v2"));
  ASSERT_TRUE(store.WriteVersion("c1", 10, "v10"));
  // Put on disk directly, because SaveAsset refuses a name with a slash. The export takes whatever
  // regular files the folder holds, not only those the store wrote.
  Put(root() / "c1" / "assets" / "sub" / "c.png", "C");
  Put(root() / "c1" / "notes.txt", "extra");
  Put(tmp / "outside.txt", "secret");
  // Absent from the expected names: links are left out, so the content of outside.txt never enters
  // the archive.
  fs::create_symlink(tmp / "outside.txt", root() / "c1" / "link.txt");

  auto f = store.ExportZip("c1");
  ASSERT_TRUE(f) << f.error().message;
  // Copied now because the handle is reset at the end, and the path is needed after that.
  fs::path zipPath = (*f)->path();
  auto entries = readZip(zipPath);
  EXPECT_EQ(names(entries), (std::vector<std::string>{
                                "assets/a.png", "assets/b.png", "assets/sub/c.png", "canvas.json",
                                "notes.txt", "versions/10.json", "versions/2.json"}));
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].data, "A");
  EXPECT_EQ(entries[3].data, R"({"nodes":[]})");
  EXPECT_EQ(entries[5].data, "v10");

  // No file's own time: every local header carries the fixed DOS stamp 1980-01-01 00:00.
  std::string raw = Slurp(zipPath);
  int headers = 0;
  // Looks for each local file header by its signature and steps over the four signature bytes to
  // find the next.
  for (size_t at = 0; (at = raw.find("PK\x03\x04", at)) != std::string::npos; at += 4, ++headers) {
    // Time and date are two little-endian 16-bit fields at offset 10. The date 0x0021 is year 0
    // (1980), month 1 (1 << 5 = 0x20) and day 1. The explicit length is needed because the text
    // starts with NUL bytes.
    EXPECT_EQ(raw.substr(at + 10, 4), std::string("\x00\x00\x21\x00", 4)) << "header " << headers;
  }
  // Without this count the loop above would also pass if it found no header at all.
  EXPECT_EQ(headers, 7);

  // The temporary archive goes with the handle.
  f->reset();
  EXPECT_FALSE(fs::exists(zipPath));
}

TEST_F(StoreFixture, ExportOfMissingOrEmptyFolder) {
  auto missing = store.ExportZip("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::NotExist);
  EXPECT_FALSE(store.ExportZip("bad.id"));

  // A folder that exists but holds nothing is not an error: it gives a readable archive with no
  // entries, unlike the missing folder above.
  fs::create_directories(root() / "empty");
  auto f = store.ExportZip("empty");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_TRUE(readZip((*f)->path()).empty());
}

TEST_F(StoreFixture, ExportThenImportRoundTrip) {
  ASSERT_TRUE(store.WriteDoc("c1", R"({"nodes":[{"id":"n1"}]})"));
  ASSERT_TRUE(store.SaveAsset("c1", "a.png", storage::ReaderOf(std::string(100000, 'p'))));
  ASSERT_TRUE(store.WriteVersion("c1", 1, "{}"));
  auto f = store.ExportZip("c1");
  ASSERT_TRUE(f);
  // The handle f has to stay alive until the import is done, because the temporary archive
  // disappears with it.
  ASSERT_TRUE(store.ImportZip("c2", (*f)->path()));
  // versions/1.json was in c1, and export includes versions, but import takes only the document
  // and the assets.
  EXPECT_EQ(FilesUnder(root() / "c2"), (std::vector<std::string>{"assets/a.png", "canvas.json"}));
  EXPECT_EQ(*store.ReadDoc("c2"), R"({"nodes":[{"id":"n1"}]})");
  EXPECT_EQ(fs::file_size(root() / "c2" / "assets" / "a.png"), 100000u);
}

// Renames entries in place (same length), in local and central headers alike.
void renameEntries(const fs::path& p, const std::string& from, const std::string& to) {
  std::string z = Slurp(p);
  // The replacement must be as long as the original, since the archive stores offsets that would
  // otherwise be off. Every occurrence in the file changes, so the name must not appear in entry
  // data either.
  for (size_t at = 0; (at = z.find(from, at)) != std::string::npos; at += from.size())
    z.replace(at, from.size(), to);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << z;
}

TEST_F(StoreFixture, ImportChecks) {
  // Entries are handled in archive order and the first bad one stops the import. What was written
  // before it stays, which is why some failing cases still list landed files. Harmless names
  // outside the document and assets are skipped, but one that climbs out is an error even there.
  // Messages show the name with backslashes already turned into slashes.
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;                // "" for success
    std::vector<std::string> landed;  // files in the canvas folder afterwards
  } cases[] = {
      {"document and assets only",
       {{"canvas.json", "{}"},
        {"assets/a.png", "A"},
        {"versions/1.json", "v1"},
        {"other.txt", "o"}},
       "",
       {"assets/a.png", "canvas.json"}},
      {"folders are skipped", {{"assets/", ""}, {"canvas.json", "{}"}}, "", {"canvas.json"}},
      {"backslashes separate",
       {{"canvas.json", "{}"}, {"assets\\b.png", "B"}},
       "",
       {"assets/b.png", "canvas.json"}},
      {"climbing back into the folder lands as the document",
       {{"assets/../canvas.json", "DOC"}},
       "",
       {"canvas.json"}},
      {"later duplicate wins",
       {{"canvas.json", "first"}, {"canvas.jsoN", "second"}},
       "",
       {"canvas.json"}},
      {"no document", {{"assets/a.png", "A"}}, "导入包缺少 canvas.json", {"assets/a.png"}},
      {"a leading slash is not the document",
       {{"/canvas.json", "{}"}},
       "导入包缺少 canvas.json",
       {}},
      {"zip slip stops the import even where it would be skipped",
       {{"canvas.json", "{}"}, {"../x", "evil"}},
       R"(zip 条目越界: "../x")",
       {"canvas.json"}},
      {"zip slip through assets",
       {{"assets/../../x.png", "evil"}, {"canvas.json", "{}"}},
       R"(zip 条目越界: "assets/../../x.png")",
       {}},
      {"zip slip with backslashes", {{"..\\..\\x", "evil"}}, R"(zip 条目越界: "../../x")", {}},
      {"an entry naming the folder itself",
       {{"assets/..", "x"}},
       R"(zip 条目越界: "assets/..")",
       {}},
      {"a symlinked document is not written as a file holding its target",
       {{"canvas.json", "/etc/passwd", S_IFLNK | 0777}},
       R"(zip 条目是符号链接: "canvas.json")",
       {}},
      {"a symlinked asset",
       {{"canvas.json", "{}"}, {"assets/a.png", "../../../x", S_IFLNK | 0777}},
       R"(zip 条目是符号链接: "assets/a.png")",
       {"canvas.json"}},
      {"entries marked as regular files import",
       {{"assets/a.png", "A", S_IFREG | 0644}, {"canvas.json", "{}", S_IFREG | 0600}},
       "",
       {"assets/a.png", "canvas.json"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The archive and the canvas id share the case number; n is raised only on the next line,
    // after both have used it.
    fs::path zipPath = tmp / ("case" + std::to_string(n) + ".zip");
    std::string id = "imp" + std::to_string(n++);
    writeZip(zipPath, c.entries);
    renameEntries(zipPath, "canvas.jsoN", "canvas.json");  // libzip will not write duplicates
    auto r = store.ImportZip(id, zipPath);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not touched
      // on success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
    // Runs for failing cases too, to pin exactly what a stopped import leaves behind.
    EXPECT_EQ(FilesUnder(root() / id), c.landed) << c.name;
    // The places the climbing names would reach: from canvas/impN, "../x" is x in the root and
    // "../../x" is x in the temporary directory.
    EXPECT_FALSE(fs::exists(tmp / "x")) << c.name;
    EXPECT_FALSE(fs::exists(root() / "x")) << c.name;
  }
  // These ids are positions in the table, counted from 0. A case inserted before them shifts the
  // numbers.
  EXPECT_EQ(*store.ReadDoc("imp3"), "DOC");
  EXPECT_EQ(*store.ReadDoc("imp4"), "second");
}

TEST_F(StoreFixture, ImportRefusesWhatIsNotAZip) {
  Put(tmp / "plain.zip", "this is not an archive at all");
  auto r = store.ImportZip("c1", tmp / "plain.zip");
  ASSERT_FALSE(r);
  // Only the presence of a message is checked, not its wording.
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_FALSE(store.ImportZip("c1", tmp / "missing.zip"));
  EXPECT_FALSE(store.ImportZip("bad id", tmp / "plain.zip"));
}

// Rewrites the uncompressed size of every entry in the local and central headers.
void patchSizes(const fs::path& p, uint32_t size) {
  std::string z = Slurp(p);
  // Writes size in little-endian order, lowest byte first: 1 << 30 becomes 00 00 00 40, and 100
  // becomes 64 00 00 00.
  auto set32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  // The uncompressed size is at offset 22 in a local header and at offset 24 in a central one.
  // Both are changed so that the two agree on the false size.
  for (size_t at = 0; (at = z.find("PK\x03\x04", at)) != std::string::npos; at += 4) set32(at + 22);
  for (size_t at = 0; (at = z.find("PK\x01\x02", at)) != std::string::npos; at += 4) set32(at + 24);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << z;
}

TEST_F(StoreFixture, ImportLimits) {
  // Three separate caps, small enough to hit one at a time. The 4096-byte entry passes with a
  // total of 4098. Two 4000-byte assets pass one by one but make 8002 with the document, over
  // 6000. Six entries exceed five, even though the last is a version that import would skip.
  Store small(root(), Limits{.importEntryBytes = 4096, .importEntries = 5, .importBytes = 6000});
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    // Written over the real size in all headers of the archive after it is built; the cases that
    // use it hold a single entry.
    uint32_t declared;  // 0: as written
    std::string error;
  } cases[] = {
      {"entry over the cap",
       {{"canvas.json", "{}"}, {"assets/big.bin", std::string(4097, 'b')}},
       0,
       R"(zip 条目过大: "assets/big.bin")"},
      {"entry at the cap",
       {{"canvas.json", "{}"}, {"assets/big.bin", std::string(4096, 'b')}},
       0,
       ""},
      {"declared size over the cap",
       {{"canvas.json", "{}"}},
       1u << 30,
       R"(zip 条目过大: "canvas.json")"},
      // The reader would hand out more than the entry claims; the copy counts for itself.
      {"entry lying about its size",
       {{"canvas.json", std::string(50000, 'c')}},
       100,
       R"(zip 条目过大: "canvas.json")"},
      {"too many entries",
       {{"canvas.json", "{}"},
        {"assets/1", "1"},
        {"assets/2", "2"},
        {"assets/3", "3"},
        {"assets/4", "4"},
        {"versions/1.json", "v"}},
       0,
       "zip 条目过多"},
      {"too many bytes together",
       {{"canvas.json", "{}"},
        {"assets/1", std::string(4000, '1')},
        {"assets/2", std::string(4000, '2')}},
       0,
       "zip 解压内容过大"},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path zipPath = tmp / ("lim" + std::to_string(n) + ".zip");
    writeZip(zipPath, c.entries);
    if (c.declared) patchSizes(zipPath, c.declared);
    auto r = small.ImportZip("lim" + std::to_string(n++), zipPath);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Whichever cap is hit, the code is TooLarge; only the message tells them apart.
      EXPECT_EQ(r.error().code, Code::TooLarge) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
  // The cut entry is not left looking complete.
  EXPECT_LT(fs::file_size(root() / "lim3" / "canvas.json"), 50000u);
}

// ---- version snapshots ----

struct FileID {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileID&) const = default;
};
FileID fileID(const fs::path& p) {
  // Zeroed first, so a failed stat returns zeros instead of garbage; the expectation has already
  // marked the test as failed.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_dev, st.st_ino};
}

TEST_F(StoreFixture, AVersionOfTheDocumentKeepsItsBytesAfterTheNextWrite) {
  fs::path dir = root() / "c";
  auto version = [&](int n) { return dir / "versions" / (std::to_string(n) + ".json"); };
  ASSERT_TRUE(store.WriteDoc("c", "one"));
  // The document on disk already holds these bytes, so the version can be a second name for that
  // file instead of a second copy.
  ASSERT_TRUE(store.WriteVersionOfDoc("c", 1, "one"));
  EXPECT_EQ(fileID(version(1)), fileID(dir / "canvas.json")) << "written once, named twice";
  EXPECT_EQ(fs::status(version(1)).permissions(), fs::perms(0644));

  // The next document has to arrive as a new file put in place of the old one. Writing into the
  // existing file would turn version 1 into "two" as well, since both names share it.
  ASSERT_TRUE(store.WriteDoc("c", "two"));
  ASSERT_TRUE(store.WriteVersionOfDoc("c", 2, "two"));
  EXPECT_EQ(*store.ReadVersion("c", 1), "one");
  EXPECT_EQ(*store.ReadVersion("c", 2), "two");
  EXPECT_EQ(*store.ReadDoc("c"), "two");

  // Removing the snapshot that shares the document's file leaves the document.
  ASSERT_TRUE(store.DeleteVersion("c", 2));
  EXPECT_EQ(*store.ReadDoc("c"), "two");
  EXPECT_EQ(*store.ReadVersion("c", 1), "one");

  // A snapshot of that number already there is replaced by a copy, which the next document
  // leaves alone too.
  ASSERT_TRUE(store.WriteVersion("c", 3, "stale"));
  ASSERT_TRUE(store.WriteDoc("c", "three"));
  ASSERT_TRUE(store.WriteVersionOfDoc("c", 3, "three"));
  EXPECT_EQ(*store.ReadVersion("c", 3), "three");
  ASSERT_TRUE(store.WriteDoc("c", "four"));
  EXPECT_EQ(*store.ReadVersion("c", 3), "three");
  EXPECT_EQ(*store.ReadVersion("c", 1), "one");
}

TEST_F(StoreFixture, AVersionOfTheDocumentIsStillWrittenWhereNoLinkCanBeMade) {
  // No canvas.json to link to: the snapshot gets the bytes all the same.
  ASSERT_TRUE(store.WriteVersionOfDoc("c", 1, "bytes"));
  EXPECT_EQ(*store.ReadVersion("c", 1), "bytes");
  EXPECT_FALSE(store.ReadDoc("c")) << "no document is made";
  // A bad id fails as WriteVersion does.
  auto bad = store.WriteVersionOfDoc("a.b", 1, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, R"(非法画布 id: "a.b")");
}

// ---- node counts ----

TEST(CountNodes, Table) {
  std::string deep, deepTooFar;
  // Each round opens an object and an array, so 250 rounds give 500 levels. The innermost object
  // and its array bring it to 502.
  for (int i = 0; i < 250; ++i) deep += R"({"g":[)";  // 500 levels, inside the reader's 512
  deep += R"({"nodes":[1,2]})";
  for (int i = 0; i < 250; ++i) deep += "]}";
  // 600 arrays are past the limit of 512, so this text has to be refused although its brackets
  // match.
  for (int i = 0; i < 600; ++i) deepTooFar += "[";
  for (int i = 0; i < 600; ++i) deepTooFar += "]";
  std::string wide = R"({"nodes":[)";
  // The comma goes before every element but the first.
  for (int i = 0; i < 100000; ++i) wide += (i ? ",{}" : "{}");
  wide += "]}";

  struct Case {
    std::string name, doc;
    // The sum of the lengths of all arrays named "nodes", at any depth. The nested group has two
    // elements outside and one inside, so 3. Text that is not JSON gives 0.
    int64_t count;
    bool isJSON;
  } cases[] = {
      {"nested group", R"({"nodes":[{"id":"a","nodes":[{"id":"b"}]},{"id":"c"}]})", 3, true},
      {"nodes object holding nodes", R"({"nodes":{"nodes":[{"id":"a"}]}})", 1, true},
      {"empty array", "[]", 0, true},
      {"empty nodes", R"({"nodes":[]})", 0, true},
      {"top-level array of canvases", R"([{"nodes":[1,2]},{"nodes":[3]}])", 3, true},
      {"nodes that are not arrays", R"({"nodes":null,"x":{"nodes":"abc"},"y":{"nodes":7}})", 0,
       true},
      {"the elements of a nodes array are searched", R"({"nodes":[[{"nodes":[1]}]]})", 2, true},
      {"name must match exactly", R"({"Nodes":[1],"nodes ":[1],"node":[1]})", 0, true},
      {"a later duplicate member wins", R"({"nodes":[1,2,3],"nodes":[1]})", 1, true},
      {"scalar document", "42", 0, true},
      {"deep document", deep, 2, true},
      {"wide document", wide, 100000, true},
      {"deeper than the reader allows", deepTooFar, 0, false},
      {"plain text", "hello canvas", 0, false},
      {"empty body", "", 0, false},
      {"trailing text", R"({"nodes":[1]} x)", 0, false},
      {"cut short", R"({"nodes":[1,)", 0, false},
  };
  for (const auto& c : cases) {
    auto got = CountNodes(c.doc);
    EXPECT_EQ(got.count, c.count) << c.name;
    EXPECT_EQ(got.isJSON, c.isJSON) << c.name;
  }
}

// The count a full JSON parse gives: the reader's acceptance and its value, walked.
NodeCount parsedCount(std::string_view doc) {
  auto parsed = ParseJSON(doc);
  if (!parsed) return {0, false};
  int64_t count = 0;
  // An explicit stack instead of recursion, so depth costs no call frames. The pointers lead into
  // parsed, which lives until the return, and the visiting order does not matter for a sum.
  std::vector<const Json*> todo{&*parsed};
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        // Members are pushed whether or not they were counted, because a nodes array may hold
        // further ones. Earlier duplicates do not show up here, as the parsed value keeps one
        // member per name.
        if (it.key() == "nodes" && it->is_array()) count += static_cast<int64_t>(it->size());
        todo.push_back(&*it);
      }
    } else if (v->is_array()) {
      for (const auto& e : *v) todo.push_back(&e);
    }
  }
  return {count, true};
}

// levels counts only the arrays added around inner; whatever inner nests itself comes on top.
std::string nested(int levels, std::string_view inner) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += '[';
  s += inner;
  for (int i = 0; i < levels; ++i) s += ']';
  return s;
}

// The scanner must accept, refuse and count exactly as the JSON reader does.
TEST(CountNodes, AgreesWithTheJSONReader) {
  using namespace std::string_literals;
  // 400 nines exceed the largest double, about 1.8e308, while 300 nines still fit.
  std::string bigInt(400, '9'), fitsInt(300, '9');
  // Pairs of a name and a document, with no expected answer, since parsedCount supplies it. Texts
  // with an embedded NUL carry the s suffix, without which they would end at that byte.
  std::vector<std::pair<std::string, std::string>> cases = {
      // strings that look like structure
      {"brackets in strings", R"({"a":"]}[{,:","nodes":[1,"[","]"]})"},
      {"escaped quotes", R"({"a":"x\"],\"nodes\":[1,2,3]","nodes":[1]})"},
      {"escaped backslash before quote", R"({"a":"x\\","nodes":[1,2]})"},
      {"every short escape", R"({"s":"\"\\\/\b\f\n\r\t","nodes":[0]})"},
      {"unknown escape", R"({"s":"\a","nodes":[0]})"},
      {"unicode escapes", R"({"s":"\u00e9\u4e2d\uFFFF","nodes":[1]})"},
      {"escaped member name", R"({"nod\u0065s":[1,2]})"},
      {"escaped name equal to a later one", R"({"nod\u0065s":[1,2],"nodes":{}})"},
      {"escaped name overridden", R"({"nodes":[1,2],"n\u006fdes":[1]})"},
      {"escaped slash in name", R"({"nodes\/":[1],"a\/b":{"nodes":[1]}})"},
      {"surrogate pair", R"({"s":"\ud83d\ude00","nodes":[1]})"},
      {"surrogate pair in name", R"({"\ud83d\ude00":{"nodes":[1,2]}})"},
      {"lone high surrogate", R"({"s":"\ud83d","nodes":[1]})"},
      {"high surrogate then text", R"({"s":"\ud83dxx","nodes":[1]})"},
      {"high surrogate then non-low", R"({"s":"\ud83d\u0041","nodes":[1]})"},
      {"lone low surrogate", R"({"s":"\ude00","nodes":[1]})"},
      {"short unicode escape", R"({"s":"\u12","nodes":[1]})"},
      {"bad hex", R"({"s":"\u12G4","nodes":[1]})"},
      {"escaped NUL", R"({"s\u0000":{"nodes":[1]}})"},
      // raw bytes in strings
      {"raw UTF-8", "{\"名\":\"中文 é 😀\",\"nodes\":[1]}"},
      {"overlong two-byte", "{\"s\":\"\xC0\x80\",\"nodes\":[1]}"},
      {"overlong three-byte", "{\"s\":\"\xE0\x80\x80\",\"nodes\":[1]}"},
      {"UTF-8 surrogate", "{\"s\":\"\xED\xA0\x80\",\"nodes\":[1]}"},
      {"above U+10FFFF", "{\"s\":\"\xF4\x90\x80\x80\",\"nodes\":[1]}"},
      {"F5 lead", "{\"s\":\"\xF5\x80\x80\x80\",\"nodes\":[1]}"},
      {"stray continuation", "{\"s\":\"\x80\",\"nodes\":[1]}"},
      {"cut sequence before quote", "{\"s\":\"\xE4\xB8\",\"nodes\":[1]}"},
      {"cut sequence at end", "{\"s\":\"\xE4\xB8"},
      {"invalid byte in name", "{\"\xFF\":1}"},
      {"control character", "{\"s\":\"a\tb\",\"nodes\":[1]}"},
      {"DEL is allowed", "{\"s\":\"a\x7F\",\"nodes\":[1]}"},
      {"NUL in string", "{\"s\":\"a\0b\",\"nodes\":[1]}"s},
      {"unterminated string", R"({"nodes":[1],"s":"abc)"},
      // duplicate names: the last one counts
      {"duplicate nodes, later shorter", R"({"nodes":[1,2,3],"nodes":[1]})"},
      {"duplicate nodes, later not an array", R"({"nodes":[1,2,3],"nodes":5})"},
      {"duplicate member hiding nested nodes",
       R"({"a":{"nodes":[1,2]},"a":null,"b":{"nodes":[1]}})"},
      {"duplicate member revealing nodes", R"({"a":null,"a":{"nodes":[1,2]}})"},
      {"three duplicates", R"({"nodes":[1],"x":1,"nodes":[1,2],"nodes":[1,2,3]})"},
      {"duplicates in nested objects", R"({"nodes":[{"nodes":[1],"nodes":[]},{"nodes":[1,2]}]})"},
      {"same name in sibling objects", R"([{"nodes":[1]},{"nodes":[1]}])"},
      {"empty name", R"({"":{"nodes":[1]},"":{"nodes":[1,2]}})"},
      // numbers
      {"number forms", R"({"nodes":[0,-0,1.5,-2.25e3,1E+2,1e-2,123456789012345678901234567890]})"},
      {"leading zero", R"({"nodes":[01]})"},
      {"bare minus", R"({"nodes":[-]})"},
      {"dot without digits", R"({"nodes":[1.]})"},
      {"leading dot", R"({"nodes":[.5]})"},
      {"exponent without digits", R"({"nodes":[1e]})"},
      {"signed exponent without digits", R"({"nodes":[1e+]})"},
      {"plus sign", R"({"nodes":[+1]})"},
      {"double overflow", R"({"nodes":[1e400]})"},
      {"negative double overflow", R"({"nodes":[-1e400]})"},
      {"just below overflow", R"({"nodes":[1.7976931348623157e308]})"},
      {"rounds to overflow", R"({"nodes":[1.7976931348623159e308]})"},
      {"underflow is fine", R"({"nodes":[1e-400]})"},
      {"huge exponent with zero", R"({"nodes":[0e99999999999]})"},
      {"long integer overflows", "{\"nodes\":[" + bigInt + "]}"},
      {"negative long integer overflows", "{\"nodes\":[-" + bigInt + "]}"},
      {"long integer fits", "{\"nodes\":[" + fitsInt + "]}"},
      {"long fraction", "{\"nodes\":[" + bigInt + ".5]}"},
      {"hex number", R"({"nodes":[0x10]})"},
      {"NaN", R"({"nodes":[NaN]})"},
      // literals and structure
      {"literals", R"({"nodes":[true,false,null]})"},
      {"cut literal", R"({"nodes":[tru]})"},
      {"long literal", R"({"nodes":[nulll]})"},
      {"capital literal", R"({"nodes":[True]})"},
      {"trailing comma in array", R"({"nodes":[1,]})"},
      {"trailing comma in object", R"({"nodes":[1],})"},
      {"leading comma", R"({"nodes":[,1]})"},
      {"missing colon", R"({"nodes" [1]})"},
      {"missing comma", R"({"nodes":[1 2]})"},
      {"name not a string", R"({nodes:[1]})"},
      {"number as name", R"({1:[1]})"},
      {"mismatched close", R"({"nodes":[1}])"},
      {"extra close", R"({"nodes":[1]}])"},
      {"two values", R"({"nodes":[1]} {"nodes":[1]})"},
      {"comment", R"({"nodes":[1] /* x */})"},
      {"single quotes", R"({'nodes':[1]})"},
      {"only a string", R"("nodes")"},
      {"empty object", "{}"},
      {"only white space", " \t\r\n"},
      // white space, NUL and byte order marks
      {"all white space kinds", " \t\r\n{ \t\r\n\"nodes\" \t\r\n: \t\r\n[ 1 , 2 ] \t\r\n} \t\r\n"},
      {"form feed", "{\"nodes\":[1]}\f"},
      {"vertical tab", "\v{\"nodes\":[1]}"},
      {"NUL after the value", "{\"nodes\":[1]}\0garbage"s},
      {"NUL before the value", "\0{\"nodes\":[1]}"s},
      {"NUL inside", "{\"nodes\":[1,\0]}"s},
      {"NUL after number", "[1\0"s},
      {"byte order mark", "\xEF\xBB\xBF{\"nodes\":[1]}"},
      {"broken byte order mark", "\xEF\xBB{\"nodes\":[1]}"},
      {"mark after white space", " \xEF\xBB\xBF{\"nodes\":[1]}"},
      {"lone mark", "\xEF\xBB\xBF"},
      {"lone EF", "\xEF"},
      // depth
      {"512 levels", nested(511, R"({"nodes":[1]})")},
      {"513 levels", nested(512, R"({"nodes":[1]})")},
      {"512 arrays", nested(512, "")},
      {"513 arrays", nested(513, "")},
      {"deep and unclosed", std::string(100000, '[')},
  };
  // Runs of CJK text, which are read several characters at a time, with one byte changed at
  // every place: valid leads with range rules of their own, stray bytes, a closing quote.
  const std::string run = "镜头推进特写黄昏";
  // The run is 8 characters of 3 bytes each, so 24 positions are tried, covering the first, middle
  // and last byte of a character.
  for (size_t at = 0; at < run.size(); ++at) {
    for (unsigned char b : {0x41, 0x80, 0xBF, 0xC3, 0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0x22, 0x5C}) {
      std::string text = run;
      text[at] = static_cast<char>(b);
      cases.emplace_back("CJK run, byte " + std::to_string(at) + " = " + std::to_string(b),
                         "{\"s\":\"" + text + "\",\"nodes\":[1]}");
      // Cuts the text right after the changed byte, so the input ends there and a reader that
      // takes several bytes at a time must not run past the end. At position 4, five bytes of the
      // run remain.
      cases.emplace_back(
          "CJK run at the end, byte " + std::to_string(at) + " = " + std::to_string(b),
          "{\"nodes\":[1],\"s\":\"" + text.substr(0, at + 1));
    }
  }
  // Both inserted sequences are valid and lie at the edge of their range: E0 needs a second byte
  // of at least A0, and ED one of at most 9F. The next two cases step just over those edges.
  cases.emplace_back("E0 and ED in a run", "[\"镜\xE0\xA0\x80头\xED\x9F\xBF推进特写\"]");
  cases.emplace_back("E0 too low in a run", "[\"镜头推\xE0\x9F\x80进特写\"]");
  cases.emplace_back("ED too high in a run", "[\"镜头推\xED\xA0\x80进特写\"]");
  for (const auto& [name, doc] : cases) {
    auto want = parsedCount(doc);
    auto got = CountNodes(doc);
    // Expectations rather than assertions, so one run names every case that disagrees.
    EXPECT_EQ(got.isJSON, want.isJSON) << name;
    EXPECT_EQ(got.count, want.count) << name;
  }
  // A few answers pinned, so that the table cannot pass on a mistake both sides share.
  EXPECT_TRUE(CountNodes(cases[0].second).isJSON);
  EXPECT_FALSE(CountNodes(R"({"nodes":[1e400]})").isJSON);
  EXPECT_EQ(CountNodes(R"({"nodes":[1,2,3],"nodes":5})").count, 0);
  EXPECT_EQ(CountNodes(R"({"nod\u0065s":[1,2]})").count, 2);
  // A NUL after the value ends the document, so what follows is not read. Ordinary trailing text
  // is refused.
  EXPECT_TRUE(CountNodes("{\"nodes\":[1]}\0garbage"s).isJSON);
}

// Random damage to a realistic document: every mutant is accepted and counted as the reader
// would, whatever byte was changed, dropped or doubled.
TEST(CountNodes, AgreesWithTheJSONReaderOnDamagedDocuments) {
  const std::string seed =
      "\xEF\xBB\xBF{\"title\":\"t\\\"1\\u4e2d\",\"nodes\":[{\"id\":\"a\",\"x\":-1.5e2,\"nodes\":[{"
      "\"id\":"
      "\"b\",\"data\":{\"nodes\":null}}]},{\"id\":\"c\",\"text\":\"]}\\\\\",\"ok\":true}],"
      "\"connections\":[[1,2],{\"nodes\":[0]}],\"nodes\":[{\"id\":\"d\"}],\"v\":{\"z\":1e3},"
      "\"prompt\":\"镜头推进特写黄昏城市雨夜少女回眸霓虹 é 😀 ，。\"}";
  ASSERT_EQ(parsedCount(seed).count, 2) << "the last top-level nodes member and one in connections";
  static const char kBytes[] =
      "{}[]:,\"\\u0e9-+.aeE \x00\x80\xBF\xC3\xE4\xED\xF0\xFF"
      "nodestrulf";
  // The length comes from the array, less its closing NUL. Building the string from the pointer
  // alone would stop at the NUL inside the list.
  const std::string alphabet(kBytes, sizeof kBytes - 1);
  // A fixed seed makes each run produce the same mutants, so a failure can be repeated. Plain
  // remainders are used because the results of the standard distributions differ between
  // libraries.
  std::mt19937 rng(20260101);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string doc = seed;
    int edits = 1 + static_cast<int>(rng() % 3);
    // Deletions could in principle empty the text, and a remainder by size 0 is undefined, so the
    // loop stops there.
    for (int e = 0; e < edits && !doc.empty(); ++e) {
      size_t at = rng() % doc.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0:
          doc[at] = c;
          break;
        case 1:
          doc.erase(at, 1);
          break;
        case 2:
          doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          // Doubles 1 to 8 bytes in place. Near the end substr returns only what is left, and
          // being a copy it can be inserted into the string it came from.
          doc.insert(at, doc.substr(at, 1 + rng() % 8));
          break;
      }
    }
    auto want = parsedCount(doc);
    auto got = CountNodes(doc);
    accepted += want.isJSON;
    // Stops at the first disagreement and prints the document with its unprintable bytes escaped,
    // so that it can be turned into a table case.
    ASSERT_EQ(got.isJSON, want.isJSON) << testing::PrintToString(doc);
    ASSERT_EQ(got.count, want.count) << testing::PrintToString(doc);
  }
  // Enough mutants stay valid JSON for the counts to be compared, not only the refusals.
  EXPECT_GT(accepted, 1000);
}

// The rows fit one rule: a wipe leaves fewer than a tenth of the previous nodes. From 100, 9 is a
// wipe (90 < 100) and 10 is not. Starting from 0, nothing is a wipe.
TEST(IsWipe, Table) {
  struct Case {
    int64_t prev, next;
    bool wipe;
  } cases[] = {
      {10, 0, true},    {10, 1, false}, {9, 1, false}, {100, 9, true},
      {100, 10, false}, {1, 0, true},   {0, 0, false}, {0, 5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsWipe(c.prev, c.next), c.wipe) << c.prev << " -> " << c.next;
}

TEST(CanvasIDs, TrimmedAndChecked) {
  struct Case {
    std::string raw, clean, error;
  } cases[] = {{" ab_C-9 ", "ab_C-9", ""},
               {std::string(128, 'x'), std::string(128, 'x'), ""},
               {std::string(129, 'x'), "", "非法画布 id: \"" + std::string(129, 'x') + "\""},
               {"a.b", "", "非法画布 id: \"a.b\""},
               {"a b", "", "非法画布 id: \"a b\""},
               {"", "", "非法画布 id: \"\""},
               {"../x", "", "非法画布 id: \"../x\""}};
  for (const auto& c : cases) {
    // Calls the id check directly, with no folder involved. It trims blanks and refuses with the
    // same messages that the store's methods pass on.
    auto id = CleanCanvasID(c.raw);
    if (c.error.empty()) {
      ASSERT_TRUE(id) << c.raw;
      EXPECT_EQ(*id, c.clean);
    } else {
      ASSERT_FALSE(id) << c.raw;
      EXPECT_EQ(id.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace loomhall::canvas
