#include "canvas/store.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "base/fs.h"
#include "storage/test_files.h"
#include "testkit/testkit.h"

namespace loomhall::canvas {
namespace {

using testkit::TempDir;
using namespace storage::testfiles;

struct StoreFixture : ::testing::Test {
  TempDir tmp;
  Store store{tmp / "canvas"};
  fs::path root() const { return tmp / "canvas"; }
};

TEST_F(StoreFixture, DirChecksIDs) {
  std::string id128(128, 'a'), id129(129, 'a');
  struct Case {
    std::string id;
    std::string wantDir;  // "" means refused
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
      ASSERT_FALSE(d) << c.id;
      EXPECT_EQ(d.error().message, c.message);
      EXPECT_EQ(d.error().code, Code::Invalid);
      EXPECT_FALSE(store.Exists(c.id));
    } else {
      ASSERT_TRUE(d) << c.id << ": " << d.error().message;
      EXPECT_EQ(*d, root() / c.wantDir);
    }
  }
}

TEST_F(StoreFixture, LocatorPlacesProjectCanvases) {
  std::vector<std::string> asked;
  store.SetLocator([&](const std::string& id) -> std::string {
    asked.push_back(id);
    return id == "inproj" ? (tmp / "projects" / "P" / "canvases").string() : "";
  });
  EXPECT_EQ(*store.Dir(" inproj "), tmp / "projects" / "P" / "canvases" / "inproj");
  EXPECT_EQ(*store.Dir("loose"), root() / "loose");
  EXPECT_EQ(asked, (std::vector<std::string>{"inproj", "loose"}));

  ASSERT_TRUE(store.WriteDoc("inproj", "{}"));
  EXPECT_EQ(Slurp(tmp / "projects" / "P" / "canvases" / "inproj" / "canvas.json"), "{}");
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(StoreFixture, DocumentsRoundTripByteForByte) {
  EXPECT_FALSE(store.Exists("c1"));
  auto missing = store.ReadDoc("c1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::NotExist);

  for (std::string doc : {std::string(R"({"nodes":[1, 2],"title":"草稿"})"),
                          std::string("not json \x00\xff", 11), std::string()}) {
    ASSERT_TRUE(store.WriteDoc("c1", doc));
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
  EXPECT_EQ(FilesUnder(root() / "c1" / "versions"),
            (std::vector<std::string>{"1.json", "10.json", "2.json"}));
  EXPECT_EQ(*store.ReadVersion("c1", 10), "v10");
  ASSERT_TRUE(store.WriteVersion("c1", 2, "again"));
  EXPECT_EQ(*store.ReadVersion("c1", 2), "again");

  ASSERT_TRUE(store.DeleteVersion("c1", 2));
  ASSERT_TRUE(store.DeleteVersion("c1", 2));
  auto gone = store.ReadVersion("c1", 2);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, Code::NotExist);
  EXPECT_FALSE(store.WriteVersion("a/b", 1, "x"));
}

TEST_F(StoreFixture, AssetNames) {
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
      EXPECT_FALSE(store.OpenAsset("c1", c.name));
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.stored);
      EXPECT_EQ(Slurp(root() / "c1" / "assets" / c.stored), "bytes");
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
  Store small(root(), Limits{.assetBytes = 1 << 20});
  ASSERT_TRUE(small.SaveAsset("c1", "a.mp4", storage::ReaderOf("old asset")));
  std::string big((1 << 20) + 1, 'x');
  auto got = small.SaveAsset("c1", "a.mp4", storage::ReaderOf(big));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, Code::TooLarge);
  EXPECT_EQ(got.error().message, "素材超过 1 MiB 上限");
  EXPECT_EQ(Slurp(root() / "c1" / "assets" / "a.mp4"), "old asset");
  EXPECT_EQ(FilesUnder(root() / "c1"), std::vector<std::string>{"assets/a.mp4"});

  // Exactly at the limit is fine.
  ASSERT_TRUE(small.SaveAsset("c1", "a.mp4", storage::ReaderOf(std::string_view(big).substr(1))));
  EXPECT_EQ(fs::file_size(root() / "c1" / "assets" / "a.mp4"), 1u << 20);
}

TEST_F(StoreFixture, AssetLinksLeadingOutAreRefused) {
  Put(tmp / "outside" / "secret.txt", "s3cret");
  fs::create_directories(root() / "c1" / "assets");
  fs::create_symlink(tmp / "outside" / "secret.txt", root() / "c1" / "assets" / "peek.txt");
  fs::create_directory_symlink(tmp / "outside", root() / "c2");
  fs::create_directories(root() / "c3");
  fs::create_directory_symlink(tmp / "outside", root() / "c3" / "assets");

  EXPECT_FALSE(store.OpenAsset("c1", "peek.txt"));
  EXPECT_FALSE(store.SaveAsset("c1", "peek.txt", storage::ReaderOf("overwrite")));
  EXPECT_FALSE(store.SaveAsset("c3", "new.txt", storage::ReaderOf("x")));
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new.txt"));
  EXPECT_EQ(Slurp(tmp / "outside" / "secret.txt"), "s3cret");
}

TEST_F(StoreFixture, DeleteRemovesTheFolder) {
  ASSERT_TRUE(store.WriteDoc("c1", "{}"));
  ASSERT_TRUE(store.WriteVersion("c1", 1, "{}"));
  ASSERT_TRUE(store.SaveAsset("c1", "a.png", storage::ReaderOf("a")));
  ASSERT_TRUE(store.Delete("c1"));
  EXPECT_FALSE(fs::exists(root() / "c1"));
  EXPECT_TRUE(store.Delete("c1"));
  EXPECT_FALSE(store.Delete("../c1"));

  // A link in place of the folder goes; what it pointed at stays.
  Put(tmp / "elsewhere" / "keep.txt", "k");
  fs::create_directory_symlink(tmp / "elsewhere", root() / "c2");
  ASSERT_TRUE(store.Delete("c2"));
  EXPECT_FALSE(fs::exists(root() / "c2"));
  EXPECT_EQ(Slurp(tmp / "elsewhere" / "keep.txt"), "k");
}

// ---- zip archives ----

struct Entry {
  std::string name, data;
};

void writeZip(const fs::path& out, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t idx = e.name.ends_with('/') ? zip_dir_add(za, e.name.c_str(), 0)
                                            : zip_file_add(za, e.name.c_str(), src, 0);
    if (e.name.ends_with('/')) zip_source_free(src);
    ASSERT_GE(idx, 0) << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Entry names in archive order, with each entry's bytes.
std::vector<Entry> readZip(const fs::path& p) {
  std::vector<Entry> out;
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << "zip error " << err;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
    zip_fclose(f);
    out.push_back({st.name, data});
  }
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
  ASSERT_TRUE(store.SaveAsset("c1", "b.png", storage::ReaderOf("B")));
  ASSERT_TRUE(store.SaveAsset("c1", "a.png", storage::ReaderOf("A")));
  ASSERT_TRUE(store.WriteVersion("c1", 2, "v2"));
  ASSERT_TRUE(store.WriteVersion("c1", 10, "v10"));
  Put(root() / "c1" / "assets" / "sub" / "c.png", "C");
  Put(root() / "c1" / "notes.txt", "extra");
  Put(tmp / "outside.txt", "secret");
  fs::create_symlink(tmp / "outside.txt", root() / "c1" / "link.txt");

  auto f = store.ExportZip("c1");
  ASSERT_TRUE(f) << f.error().message;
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
  for (size_t at = 0; (at = raw.find("PK\x03\x04", at)) != std::string::npos; at += 4, ++headers) {
    EXPECT_EQ(raw.substr(at + 10, 4), std::string("\x00\x00\x21\x00", 4)) << "header " << headers;
  }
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
  ASSERT_TRUE(store.ImportZip("c2", (*f)->path()));
  EXPECT_EQ(FilesUnder(root() / "c2"), (std::vector<std::string>{"assets/a.png", "canvas.json"}));
  EXPECT_EQ(*store.ReadDoc("c2"), R"({"nodes":[{"id":"n1"}]})");
  EXPECT_EQ(fs::file_size(root() / "c2" / "assets" / "a.png"), 100000u);
}

// Renames entries in place (same length), in local and central headers alike.
void renameEntries(const fs::path& p, const std::string& from, const std::string& to) {
  std::string z = Slurp(p);
  for (size_t at = 0; (at = z.find(from, at)) != std::string::npos; at += from.size())
    z.replace(at, from.size(), to);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << z;
}

TEST_F(StoreFixture, ImportChecks) {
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
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path zipPath = tmp / ("case" + std::to_string(n) + ".zip");
    std::string id = "imp" + std::to_string(n++);
    writeZip(zipPath, c.entries);
    renameEntries(zipPath, "canvas.jsoN", "canvas.json");  // libzip will not write duplicates
    auto r = store.ImportZip(id, zipPath);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
    EXPECT_EQ(FilesUnder(root() / id), c.landed) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "x")) << c.name;
    EXPECT_FALSE(fs::exists(root() / "x")) << c.name;
  }
  EXPECT_EQ(*store.ReadDoc("imp3"), "DOC");
  EXPECT_EQ(*store.ReadDoc("imp4"), "second");
}

TEST_F(StoreFixture, ImportRefusesWhatIsNotAZip) {
  Put(tmp / "plain.zip", "this is not an archive at all");
  auto r = store.ImportZip("c1", tmp / "plain.zip");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_FALSE(store.ImportZip("c1", tmp / "missing.zip"));
  EXPECT_FALSE(store.ImportZip("bad id", tmp / "plain.zip"));
}

// Rewrites the uncompressed size of every entry in the local and central headers.
void patchSizes(const fs::path& p, uint32_t size) {
  std::string z = Slurp(p);
  auto set32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  for (size_t at = 0; (at = z.find("PK\x03\x04", at)) != std::string::npos; at += 4) set32(at + 22);
  for (size_t at = 0; (at = z.find("PK\x01\x02", at)) != std::string::npos; at += 4) set32(at + 24);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << z;
}

TEST_F(StoreFixture, ImportLimits) {
  Store small(root(), Limits{.importEntryBytes = 4096, .importEntries = 5, .importBytes = 6000});
  struct Case {
    std::string name;
    std::vector<Entry> entries;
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
      EXPECT_EQ(r.error().code, Code::TooLarge) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
  // The cut entry is not left looking complete.
  EXPECT_LT(fs::file_size(root() / "lim3" / "canvas.json"), 50000u);
}

// ---- node counts ----

TEST(CountNodes, Table) {
  std::string deep, deepTooFar;
  for (int i = 0; i < 250; ++i) deep += R"({"g":[)";  // 500 levels, inside the reader's 512
  deep += R"({"nodes":[1,2]})";
  for (int i = 0; i < 250; ++i) deep += "]}";
  for (int i = 0; i < 600; ++i) deepTooFar += "[";
  for (int i = 0; i < 600; ++i) deepTooFar += "]";
  std::string wide = R"({"nodes":[)";
  for (int i = 0; i < 100000; ++i) wide += (i ? ",{}" : "{}");
  wide += "]}";

  struct Case {
    std::string name, doc;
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

}  // namespace
}  // namespace loomhall::canvas
