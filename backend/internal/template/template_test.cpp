/*
 * Tests packing, unpacking and the reference helpers against real zip files in a temporary
 * directory. A map-backed library supplies the files to pack and a recording store takes those
 * that are unpacked, so names, types, bytes and call counts can be checked on both sides. Packages
 * are written by PackTemplate itself or come from the zip test kit, and packed ones are read back
 * through libzip directly to check their entries.
 */
#include "template/template.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <map>

#include "base/fs.h"
#include "testkit/testkit.h"
#include "testkit/zipkit.h"

namespace loomhall::templates {
namespace {

namespace fs = std::filesystem;

// One file with its bytes, used both for what the fake library offers and for what the fake store
// received.
struct LibFile {
  std::string name, mime, bytes;
};

// A library of files in memory; counts how many sources are open at once.
struct FakeLibrary {
  std::map<std::string, LibFile> files;
  // Each requested id in call order, found or not, repeats included. Its length shows how often
  // PackTemplate called the opener.
  std::vector<std::string> opened;

  OpenTemplateAsset opener() {
    // The closure holds `this`, so the library must outlive the opener.
    return [this](const std::string& id) -> Result<AssetSource> {
      opened.push_back(id);
      auto it = files.find(id);
      if (it == files.end()) return Fail(Code::NotFound, "素材不存在");
      // The source gets its own copy of the bytes. The reader is built on *keep, and `keep`
      // travels along in the source so that the string lives as long as the source does.
      auto keep = std::make_shared<std::string>(it->second.bytes);
      return AssetSource{it->second.name, it->second.mime, storage::ReaderOf(*keep), keep,
                         static_cast<int64_t>(keep->size())};
    };
  }
};

// Stores what the reader gives, as a library would: only a complete read counts.
struct FakeStore {
  std::vector<LibFile> saved;
  SaveTemplateAsset saver() {
    return [this](const std::string& name, const std::string& mime,
                  const storage::Reader& r) -> Result<std::string> {
      std::string bytes;
      char buf[4096];
      while (true) {
        auto n = r(buf, sizeof buf);
        // Leaves before push_back, so an entry that breaks off is not recorded. The test of
        // refused packages depends on this.
        if (!n) return Fail(n.error());
        if (*n == 0) break;
        bytes.append(buf, *n);
      }
      saved.push_back({name, mime, bytes});
      // Ids run new1, new2 and so on in saving order, which lets tests predict the rewritten
      // references.
      return "new" + std::to_string(saved.size());
    };
  }
};

struct Entry {
  std::string name;
  std::string data;
  int method = 0;
};

// Reads the entries in archive order, with the compression method of each. Callers index the
// result by position, so the order is part of what they test.
std::vector<Entry> readZip(const fs::path& p) {
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr);
  std::vector<Entry> out;
  // EXPECT_NE does not end the function, so a null handle has to be caught here.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // The data is sized up front from the entry's stat, then filled by the read below.
    Entry e{st.name, std::string(st.size, '\0'), st.comp_method};
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Nothing was changed, so the handle is dropped without writing.
  zip_discard(za);
  return out;
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Gives each test its own directory and package path. `pkg` is built from `dir`, so `dir` has to
// be declared first.
class TemplateTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  fs::path pkg = dir / "t.zip";
};

TEST_F(TemplateTest, PackKeepsTheEightMembersAndOneAssetPerFile) {
  FakeLibrary lib;
  // The backslash path must shrink to "cat.png", and C, which has no name, must get no `name`
  // member at all.
  lib.files["A"] = {"pics\\cat.png", "image/png", "PNGDATA"};
  lib.files["B"] = {"clip.mp4", "video/mp4; codecs=avc1", std::string(70000, 'v')};
  lib.files["C"] = {"", "application/x-nothing-known", "raw"};
  // n1 and n2 name file A in two forms and must share one asset. n3 has a blob: content to be
  // replaced by its storageKey. n4 holds a file that the library lacks and a path that is not a
  // raw one. The reference in chatSessions must not matter, since that member is not copied.
  Json doc = {
      {"id", "c1"},
      {"title", "old"},
      {"chatSessions", Json::array({"file:A"})},
      {"nodes",
       Json::array(
           {{{"id", "n1"}, {"content", "file:A"}},
            {{"id", "n2"}, {"content", "http://127.0.0.1:8080/api/files/A/raw?t=1"}},
            {{"id", "n3"}, {"content", "blob:http://x/1"}, {"storageKey", "/api/files/B/raw"}},
            {{"id", "n4"}, {"content", "file:MISSING"}, {"poster", "/api/files/C/poster"}},
            {{"id", "n5"}, {"content", "file:C"}, {"note", "file:has blank"}}})},
      {"viewport", {{"x", 1.5}, {"zoom", 2}}},
  };
  auto packed = PackTemplate(DumpJSON(doc), "  新模板  ", lib.opener(), pkg);
  ASSERT_TRUE(packed) << packed.error().message;
  EXPECT_EQ(packed->nodeCount, 5);
  EXPECT_EQ(packed->assetCount, 3);

  auto entries = readZip(pkg);
  // Three distinct files could be opened (A, B and C); the document is the fourth entry and comes
  // last.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "assets/0.png");
  EXPECT_EQ(entries[0].data, "PNGDATA");
  // The codecs parameter is ignored when the extension is picked.
  EXPECT_EQ(entries[1].name, "assets/1.mp4");
  EXPECT_EQ(entries[2].name, "assets/2.bin");
  EXPECT_EQ(entries[3].name, "template.json");
  for (const auto& e : entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;

  const std::string& text = entries[3].data;
  auto tj = ParseJSON(text);
  ASSERT_TRUE(tj);
  // Compact, with every object's keys in ascending order.
  EXPECT_EQ(text, DumpJSONSortedKeys(*tj));
  EXPECT_FALSE(tj->contains("chatSessions"));
  EXPECT_FALSE(tj->contains("id"));
  EXPECT_EQ((*tj)["title"], "新模板");
  EXPECT_EQ((*tj)["format"], 1);
  const Json& n = (*tj)["nodes"];
  EXPECT_EQ(n[0]["content"], "asset:0");
  EXPECT_EQ(n[1]["content"], "asset:0");
  EXPECT_EQ(n[2]["content"], "asset:1");
  // storageKey is a string value like any other, so the walk rewrites it too, with the number
  // already given to B.
  EXPECT_EQ(n[2]["storageKey"], "asset:1");
  // A reference whose file cannot be opened is left as it was.
  EXPECT_EQ(n[3]["content"], "file:MISSING");
  EXPECT_EQ(n[3]["poster"], "/api/files/C/poster");
  EXPECT_EQ(n[4]["content"], "asset:2");
  // A blank is no id byte, so this counts as ordinary text.
  EXPECT_EQ(n[4]["note"], "file:has blank");
  // The sizes are the bytes counted while copying, and each `mime` is kept in full, parameters
  // included.
  Json want = Json::array({{{"file", "assets/0.png"},
                            {"mime", "image/png"},
                            {"name", "cat.png"},
                            {"ref", "asset:0"},
                            {"size", 7}},
                           {{"file", "assets/1.mp4"},
                            {"mime", "video/mp4; codecs=avc1"},
                            {"name", "clip.mp4"},
                            {"ref", "asset:1"},
                            {"size", 70000}},
                           {{"file", "assets/2.bin"},
                            {"mime", "application/x-nothing-known"},
                            {"ref", "asset:2"},
                            {"size", 3}}});
  EXPECT_EQ(DumpJSONSortedKeys((*tj)["assets"]), DumpJSONSortedKeys(want));
}

TEST_F(TemplateTest, PackRefusesDocumentsWithoutNodes) {
  FakeLibrary lib;
  // The first three fail on `nodes`: empty, absent, or not a list. "[1]" parses but is no object
  // and "{nope" does not parse; both messages carry a detail after the colon, so only the start is
  // compared.
  struct Case {
    std::string doc, error;
  } cases[] = {
      {"{\"nodes\":[]}", "画布上没有节点,不能发布成模板"},
      {"{\"title\":\"x\"}", "画布上没有节点,不能发布成模板"},
      {"{\"nodes\":{}}", "画布上没有节点,不能发布成模板"},
      {"[1]", "画布内容解析失败: "},
      {"{nope", "画布内容解析失败: "},
  };
  for (const auto& c : cases) {
    auto r = PackTemplate(c.doc, "", lib.opener(), pkg);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.doc << ": " << r.error().message;
  }
}

TEST_F(TemplateTest, PackWithoutReferencesHoldsOnlyTheDocument) {
  FakeLibrary lib;
  // The blank title counts as none, so the document's own "t" stays.
  auto r = PackTemplate("{\"nodes\":[{\"id\":\"n\"}],\"title\":\"t\"}", " ", lib.opener(), pkg);
  ASSERT_TRUE(r) << r.error().message;
  auto entries = readZip(pkg);
  ASSERT_EQ(entries.size(), 1u);
  // The exact text shows sorted keys, no whitespace, an empty asset list, and no copied member
  // that the input lacked.
  EXPECT_EQ(entries[0].data,
            "{\"assets\":[],\"format\":1,\"nodes\":[{\"id\":\"n\"}],\"title\":\"t\"}");
}

TEST_F(TemplateTest, PackStopsAtTheFiveHundredFirstFile) {
  FakeLibrary lib;
  Json nodes = Json::array();
  // Each node names its own file, so no reference is shared and the 501st would need a new asset.
  for (int i = 0; i < 501; ++i) {
    std::string id = "f" + std::to_string(i);
    lib.files[id] = {id + ".png", "image/png", "x"};
    nodes.push_back({{"content", "file:" + id}});
  }
  auto r = PackTemplate(DumpJSON(Json{{"nodes", nodes}}), "", lib.opener(), pkg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "模板里的素材超过 500 个");
  // The limit is tested before the opener is called, so the last file is never asked for.
  EXPECT_EQ(lib.opened.size(), 500u);
}

TEST_F(TemplateTest, PackReportsAFailedCopy) {
  FakeLibrary lib;
  // Opening succeeds and only reading fails, so the error arises inside zip_close and must come
  // out with the reader's text, not libzip's.
  OpenTemplateAsset broken = [](const std::string&) -> Result<AssetSource> {
    return AssetSource{"a.png", "image/png",
                       [](char*, size_t) -> Result<size_t> { return Fail("disk gone"); }, nullptr};
  };
  auto r = PackTemplate("{\"nodes\":[{\"content\":\"file:A\"}]}", "", broken, pkg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "读取素材失败: disk gone");
}

TEST_F(TemplateTest, RoundTripGivesTheDocumentBackWithNewFileIDs) {
  FakeLibrary lib;
  lib.files["A"] = {"a.png", "image/png", "AAAA"};
  lib.files["B"] = {"b.webp", "image/webp", "BBBB"};
  // File A appears twice in different forms, so two assets stand for three references.
  Json doc = {{"title", "画布"},
              {"nodes", Json::array({{{"content", "file:A"}},
                                     {{"content", "/api/files/A/raw?x=1"}},
                                     {{"content", "https://h:1/api/files/B/raw"}}})},
              {"connections", Json::array()}};
  ASSERT_TRUE(PackTemplate(DumpJSON(doc), "", lib.opener(), pkg));
  FakeStore store;
  auto u = UnpackTemplate(pkg, store.saver());
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->title, "画布");
  ASSERT_EQ(store.saved.size(), 2u);
  EXPECT_EQ(store.saved[0].name, "a.png");
  EXPECT_EQ(store.saved[0].mime, "image/png");
  EXPECT_EQ(store.saved[0].bytes, "AAAA");
  EXPECT_EQ(store.saved[1].bytes, "BBBB");
  // Both references to A now name new1. The query and the host are gone because the whole string
  // is replaced.
  Json want = {{"connections", Json::array()},
               {"nodes", Json::array({{{"content", "file:new1"}},
                                      {{"content", "file:new1"}},
                                      {{"content", "file:new2"}}})},
               {"title", "画布"}};
  EXPECT_EQ(DumpJSONSortedKeys(u->doc), DumpJSONSortedKeys(want));
}

TEST_F(TemplateTest, UnpackSkipsUnusableAssetsAndRewritesTheirReferences) {
  // Builds the JSON text of one list element. The strings go in unescaped, so callers write the
  // JSON escapes themselves: four backslashes in the source are one in the parsed name.
  auto asset = [](int i, const std::string& file, const std::string& name = "",
                  const std::string& mime = "") {
    return "{\"ref\":\"asset:" + std::to_string(i) + "\",\"file\":\"" + file + "\",\"name\":\"" +
           name + "\",\"mime\":\"" + mime + "\",\"size\":1}";
  };
  // Assets 0, 4 and 5 are usable. Asset 1 has ".." in its path, 2 lies outside assets/ and 3 has
  // no entry.
  std::string assets = "[" + asset(0, "assets/0.png", "..\\\\..\\\\evil.png", "image/png") + "," +
                       asset(1, "assets/../x") + "," + asset(2, "other/2.png") + "," +
                       asset(3, "assets/missing.png") + "," +
                       asset(4, "assets/4.bin", "dir/photo.JPG", "bad type\\r\\nX: y") + "," +
                       asset(5, "assets/5.png", ".hidden") + "]";
  // Both long texts have a valid form. The file reference must survive untouched, as unpacking
  // rewrites only asset references, while the digits match no listed asset and so become empty.
  std::string longFile = "file:" + std::string(100000, 'a');
  std::string longAsset = "asset:" + std::string(100000, '1');
  std::string nodes =
      "[{\"a\":\"asset:0\",\"b\":\"asset:1\",\"c\":\"asset:2\",\"d\":\"asset:3\","
      "\"e\":\"asset:4\",\"f\":\"asset:5\",\"g\":\"asset:007\",\"h\":\"" +
      longFile + "\",\"i\":\"" + longAsset + "\",\"j\":\"asset:9\"}]";
  std::string docText = "{\"assets\":" + assets + ",\"format\":1,\"nodes\":" + nodes +
                        ",\"chatSessions\":[\"keep\"],\"title\":\"  T  \"}";
  // assets/0.png and template.json appear twice and the later one must win; the first document,
  // with format 2, would be refused.
  writeBytes(pkg, testkit::BuildZip({
                      {"assets/0.png", "first"},
                      {"assets/../x", "climb"},
                      {"other/2.png", "outside"},
                      {"assets/4.bin", "four"},
                      {"assets/5.png", "five"},
                      {"template.json", "{\"format\":2}"},
                      {"assets/0.png", "later"},
                      {"template.json", docText},
                  }));
  FakeStore store;
  auto u = UnpackTemplate(pkg, store.saver());
  ASSERT_TRUE(u) << u.error().message;
  ASSERT_EQ(store.saved.size(), 3u);
  EXPECT_EQ(store.saved[0].bytes, "later");
  // The last part of "..\..\evil.png" once backslashes count as separators.
  EXPECT_EQ(store.saved[0].name, "evil.png");
  EXPECT_EQ(store.saved[1].name, "photo.JPG");
  EXPECT_EQ(store.saved[1].mime, "image/jpeg");  // the stored type was no plain type/subtype
  // The stored name ".hidden" starts with a dot, so the name comes from the entry's path.
  EXPECT_EQ(store.saved[2].name, "5.png");
  EXPECT_EQ(store.saved[2].mime, "image/png");
  const Json& n = u->doc["nodes"][0];
  EXPECT_EQ(n["a"], "file:new1");
  // Skipped assets leave an empty string, not a dangling asset:N.
  EXPECT_EQ(n["b"], "");
  EXPECT_EQ(n["c"], "");
  EXPECT_EQ(n["d"], "");
  EXPECT_EQ(n["e"], "file:new2");
  EXPECT_EQ(n["f"], "file:new3");
  // This fits the asset:N pattern, but refs are compared as text and no listed ref is written with
  // leading zeros.
  EXPECT_EQ(n["g"], "");
  EXPECT_EQ(n["h"], longFile);
  EXPECT_EQ(n["i"], "");
  EXPECT_EQ(n["j"], "");
  // Unpacking removes only `format` and `assets`; the fixed list of members applies to packing
  // alone.
  EXPECT_EQ(u->doc["chatSessions"], Json::array({"keep"}));
  EXPECT_FALSE(u->doc.contains("format"));
  EXPECT_FALSE(u->doc.contains("assets"));
  EXPECT_EQ(u->title, "T");
}

TEST_F(TemplateTest, HostilePackagesAreRefusedWithTheirText) {
  for (const auto& h : testkit::RefusedTemplatePackages()) {
    writeBytes(pkg, h.bytes);
    // A new store for each package, so the last check speaks for this one only.
    FakeStore store;
    auto u = UnpackTemplate(pkg, store.saver());
    ASSERT_FALSE(u) << h.label;
    // An expected text that ends in ": " is a prefix for messages that go on with a detail; any
    // other must match whole.
    if (h.error.ends_with(": ")) {
      EXPECT_TRUE(u.error().message.starts_with(h.error)) << h.label << ": " << u.error().message;
    } else {
      EXPECT_EQ(u.error().message, h.error) << h.label;
    }
    EXPECT_TRUE(store.saved.empty()) << h.label << " stored a cut file";
  }
}

TEST(TemplateRefs, FileReferenceForms) {
  // The refused forms break one rule each: an empty or unfit id, an upper-case or other scheme, no
  // host, another route, a tail after raw, a line break in the query, or text in front of the
  // path.
  struct Case {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {"file:abc_-9", "abc_-9"},
      {"file:", std::nullopt},
      {"file:a b", std::nullopt},
      {"/api/files/X1/raw", "X1"},
      {"/api/files/X1/raw?a=1&b=2", "X1"},
      {"http://127.0.0.1:3000/api/files/X1/raw", "X1"},
      {"https://host/api/files/X1/raw?v", "X1"},
      {"HTTP://host/api/files/X1/raw", std::nullopt},
      {"ftp://host/api/files/X1/raw", std::nullopt},
      {"http:///api/files/X1/raw", std::nullopt},
      {"/api/files/X1/poster", std::nullopt},
      {"/api/files/X1/raw/", std::nullopt},
      {"/api/files/X1/raw?a\nb", std::nullopt},
      {"/api/files//raw", std::nullopt},
      {"x/api/files/X1/raw", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(templateFileRef(c.text), c.id) << c.text;
}

TEST(TemplateRefs, ExtensionFor) {
  // Covers the fixed table, also with capitals and parameters, then application/pdf, which that
  // table lacks, then ".bin" for unknown and empty types.
  struct Case {
    std::string mime, ext;
  } cases[] = {
      {"image/jpeg", ".jpg"},
      {"IMAGE/PNG ; charset=x", ".png"},
      {"audio/x-wav", ".wav"},
      {"video/webm", ".webm"},
      {"application/x-unknown-thing", ".bin"},
      {"application/pdf", ".pdf"},
      {"", ".bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionFor(c.mime), c.ext) << c.mime;
}

TEST(TemplateRefs, RewriteStringsReachesDeepValuesWithoutRecursion) {
  Json v = "leaf";
  // Wraps the leaf in 100000 arrays. Moving at each step avoids copying the whole nested value.
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  int seen = 0;
  rewriteStrings(v, [&](std::string& s) {
    ++seen;
    s = "done";
  });
  EXPECT_EQ(seen, 1);
  const Json* p = &v;
  while (p->is_array()) p = &(*p)[0];
  EXPECT_EQ(*p, "done");
  // Taken apart from the inside out, so the deep value's own destructor does not recurse.
  while (v.is_array() && !v.empty()) {
    // Once the child is moved out, the old array holds only a null, so replacing `v` frees one
    // level at a time.
    Json inner = std::move(v[0]);
    v = std::move(inner);
  }
}

}  // namespace
}  // namespace loomhall::templates
