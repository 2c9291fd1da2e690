/*
 * Checks the exact JSON text of the records and the order of the tables. The JSON tests share a
 * fixture that pins the time zone and a fixed timestamp, so whole replies can be compared as
 * strings. Where member order or omission matters, the tests compare dumped text or the list of
 * keys, not single values.
 */
#include "content/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "content/schema.h"

namespace loomhall::content {
namespace {

using namespace std::chrono_literals;

// 2024-03-01 08:00:00.5 UTC. The half second shows that the fraction is printed as ".5", without
// trailing zeros.
const Time kT = Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) + 8h + 500ms;

class RecordsJSON : public ::testing::Test {
 protected:
  // The expected strings end in "Z", so the result must not depend on the machine's zone. tzset
  // makes the C library reread TZ; the setting holds for the whole process.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
};

TEST_F(RecordsJSON, SessionShowsOnlyIdNameAndPhone) {
  // The initialisers follow the field order of Session, so reordering its string fields would
  // shift values without a compile error.
  Session s{"local-token", "home-token", "app", "u1", "名字", "138", kT, kT};
  EXPECT_EQ(DumpJSON(ToJSON(s)), R"({"id":"u1","name":"名字","phone":"138"})");
}

TEST_F(RecordsJSON, FileOmitsEmptyMembers) {
  File f;
  f.id = "f1";
  f.name = "a<b>.png";
  f.size = 12;
  f.createdAt = kT;
  // updatedAt was never set and still appears, as year 1, while the empty optional text members
  // are missing.
  EXPECT_EQ(
      DumpJSON(ToJSON(f)),
      R"({"id":"f1","name":"a\u003cb\u003e.png","size":12,"chunk_status":"","vector_status":"","chunks":0,)"
      R"("created_at":"2024-03-01T08:00:00.5Z","updated_at":"0001-01-01T00:00:00Z"})");

  // Fills each optional member so that the full key order can be checked next.
  f.projectID = "p";
  f.cloudID = "c";
  f.mime = "image/png";
  f.path = "k";
  f.libID = "l";
  f.folderID = "d";
  f.title = "t";
  f.tags = R"(["x", "y"])";
  f.source = "s";
  f.sha256 = "h";
  auto j = ToJSON(f);
  std::vector<std::string> keys;
  // Iteration follows insertion order: "id" comes before "cloud_id", which alphabetical sorting
  // would reverse.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "project_id", "cloud_id", "name", "size", "mime",
                                            "path", "lib_id", "folder_id", "title", "tags",
                                            "source", "sha256", "chunk_status", "vector_status",
                                            "chunks", "created_at", "updated_at"}));
  EXPECT_EQ(j["tags"], Json::parse(R"(["x","y"])")) << "raw JSON is embedded, not quoted";
}

TEST_F(RecordsJSON, RawJSONThatDoesNotParseIsKeptAsText) {
  Generation g;
  // The unclosed brace makes parsing fail, so the text itself must come back as a JSON string.
  g.params = "{broken";
  EXPECT_EQ(ToJSON(g)["params"], "{broken");
}

TEST_F(RecordsJSON, ProjectCanvasAndVersion) {
  Project p{"p", "owner", "drama", "剧", "/x", true, kT, kT, kT};
  EXPECT_EQ(
      DumpJSON(ToJSON(p)),
      R"({"id":"p","type":"drama","title":"剧","path":"/x","cloud_sync":true,"last_opened_at":"2024-03-01T08:00:00.5Z",)"
      R"("created_at":"2024-03-01T08:00:00.5Z","updated_at":"2024-03-01T08:00:00.5Z"})");
  // The empty project ID and thumb must still appear as "", in contrast to the omitted members of
  // a File.
  Canvas c{"c", "owner", "", 3, "t", "", kT, kT};
  EXPECT_EQ(
      DumpJSON(ToJSON(c)),
      R"({"id":"c","project_id":"","order":3,"title":"t","thumb":"","created_at":"2024-03-01T08:00:00.5Z",)"
      R"("updated_at":"2024-03-01T08:00:00.5Z"})");
  CanvasVersion v{"v", "owner", "c", 7, 2, kT};
  EXPECT_EQ(
      DumpJSON(ToJSON(v)),
      R"({"id":"v","canvas_id":"c","version":7,"node_count":2,"created_at":"2024-03-01T08:00:00.5Z"})");
}

TEST_F(RecordsJSON, GenerationCardWithAndWithoutItsGeneration) {
  GenerationCard c;
  c.id = "card";
  c.generationID = "g";
  c.type = "image";
  c.index = 1;
  c.status = "done";
  c.createdAt = kT;
  c.updatedAt = kT;
  auto plain = ToJSON(c);
  EXPECT_FALSE(plain.contains("generation"));
  EXPECT_FALSE(plain.contains("hidden_at"));
  EXPECT_FALSE(plain.contains("owner_id"));
  EXPECT_EQ(plain["item_index"], 1);

  Generation g;
  g.id = "g";
  // The result is given as text, yet the check below indexes into it, which works only if it was
  // parsed and embedded as an object.
  g.result = R"({"data":[{"url":"file:1"}]})";
  c.generation = g;
  c.hiddenAt = kT;
  auto full = ToJSON(c);
  EXPECT_EQ(full["generation"]["result"]["data"][0]["url"], "file:1");
  EXPECT_FALSE(full["generation"].contains("prompt"));
  EXPECT_EQ(full["hidden_at"], "2024-03-01T08:00:00.5Z");
}

TEST_F(RecordsJSON, ListsAreArraysEvenWhenEmpty) {
  EXPECT_EQ(DumpJSON(ToJSON(std::vector<Canvas>{})), "[]");
  // Two default canvases must give two elements, so records with empty fields are not dropped from
  // a list.
  EXPECT_EQ(ToJSON(std::vector<Canvas>(2)).size(), 2u);
}

TEST(Records, TablesInTheOrderOfAll) {
  const auto& ts = Tables();
  std::vector<std::string> names;
  for (const auto& t : ts) names.push_back(t.name);
  // The names are spelled out so that a reordering in the schema fails here. All holds type names,
  // not table names, so just its two ends are compared.
  EXPECT_EQ(names, (std::vector<std::string>{"sessions", "projects", "canvas", "canvas_versions",
                                             "files", "app_kv", "generations", "generation_cards",
                                             "workflow_runs"}));
  EXPECT_EQ(All.front(), "Session");
  EXPECT_EQ(All.back(), "WorkflowRun");
  EXPECT_EQ(TableName(AppKV{}), "app_kv");
}

}  // namespace
}  // namespace loomhall::content
