/*
 * Checks slot parsing, slot conversion, the published text and the strict state reader as plain
 * functions, then runs publishing, reading and clearing against a temporary folder. The
 * environment reaches the code as a lookup function made by EnvWith, so the process environment
 * plays no part. The file tests compute their expected contents with CanvasDockText, whose exact
 * text is fixed by a test of its own; a format change therefore shows up there first.
 */
#include "dock/dock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testkit/testkit.h"

namespace quillfen::dock {
namespace {

namespace fs = std::filesystem;
namespace kit = shell::testing;

// The map is captured by value, so the returned lookup stays usable after the argument is gone. A
// missing name gives nullopt while a name mapped to "" gives an empty string; the APPDATA cases
// below need that difference.
GetEnv EnvWith(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
}

TEST(Dock, ConvertsTheSlotToTheOuterCornerInLogicalPixels) {
  struct Case {
    Slot slot;
    WindowGeometry window;
    Slot want;
  };
  // The window's inner-minus-outer offset, divided by the scale, is added to the slot's position.
  // First row: (112 - 100) / 1.5 = 8 and (145 - 100) / 1.5 = 30. Third row, with negative screen
  // positions: 0.5 + (-10 + 20) / 2 = 5.5 and 2 + (-4 + 20) / 2 = 10. Width and height pass
  // through unscaled.
  const Case cases[] = {
      {{0, 0, 400, 600}, {1.5, 112, 145, 100, 100, 7}, {8, 30, 400, 600}},
      {{10, 20, 400, 600}, {1, 50, 80, 50, 80, 7}, {10, 20, 400, 600}},
      {{0.5, 2, 1, 1}, {2, -10, -4, -20, -20, 7}, {5.5, 10, 1, 1}},
  };
  for (const auto& c : cases) {
    Slot got = ConvertSlot(c.slot, c.window);
    EXPECT_DOUBLE_EQ(got.x, c.want.x);
    EXPECT_DOUBLE_EQ(got.y, c.want.y);
    EXPECT_DOUBLE_EQ(got.width, c.want.width);
    EXPECT_DOUBLE_EQ(got.height, c.want.height);
  }
}

TEST(Dock, ReadsTheSlotAsObjectOrArray) {
  using J = nlohmann::json;
  auto arr = ParseSlot(J::parse("[10, 20, 400, 600]"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->x, 10);
  EXPECT_EQ(arr->y, 20);
  EXPECT_EQ(arr->width, 400);
  EXPECT_EQ(arr->height, 600);
  auto obj = ParseSlot(J::parse(R"({"x":1.5,"y":2,"width":3,"height":4,"extra":"x"})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->x, 1.5);
  // Each of these is valid JSON, so J::parse accepts it and the rejection has to come from
  // ParseSlot: a missing member, a string where a number belongs, a wrong array length, or a value
  // that is neither object nor array.
  for (const char* bad : {R"({"x":1,"y":2,"width":3})", R"({"x":"1","y":2,"width":3,"height":4})",
                          "[1,2,3]", "[1,2,3,4,5]", R"([1,2,3,"4"])", "null", "5"}) {
    EXPECT_FALSE(ParseSlot(J::parse(bad))) << bad;
  }
}

TEST(Dock, CanvasFileIsCompactInItsOrder) {
  // nlohmann::json sorts object keys, which puts height before x although Slot declares x first.
  // Slot values are doubles and keep their ".0", while at, pid and window print as integers.
  EXPECT_EQ(
      CanvasDockText(1700000000123, 4242, {8, 30, 400, 600}, 88080391),
      R"({"at":1700000000123,"pid":4242,"slot":{"height":600.0,"width":400.0,"x":8.0,"y":30.0},"window":88080391})");
}

TEST(Dock, StateIsReadStrictly) {
  // The pid has to be an integer that fits 32 unsigned bits: 4294967295 passes, 4294967296, -1 and
  // 42.0 do not. A repeated known key is refused, but a repeat nested inside an ignored member is
  // accepted. Whitespace around the value is fine, whereas a byte order mark or trailing text is
  // not.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"state":"docked","app":"canvas","pid":4242})", "docked"},
      {" \n{\"state\":\"detached\",\"app\":\"canvas\",\"pid\":0,\"more\":{\"a\":1,\"a\":2}}\n",
       "detached"},
      {R"(["docked","canvas",4242])", "docked"},
      {R"({"state":"docked","app":"canvas","pid":4294967295})", "docked"},
      {R"({"state":"docked","app":"other","pid":4242})", std::nullopt},
      {R"({"state":"Docked","app":"canvas","pid":4242})", std::nullopt},
      {R"({"state":"docked","app":"canvas"})", std::nullopt},
      {R"({"state":"docked","app":"canvas","pid":4242} x)", std::nullopt},
      {R"({"state":"docked","app":"canvas","pid":4242}{})", std::nullopt},
      {R"({"state":"detached","state":"docked","app":"canvas","pid":1})", std::nullopt},
      {R"({"state":"docked","app":"canvas","pid":1,"pid":2})", std::nullopt},
      {R"({"state":"docked","app":"canvas","pid":-1})", std::nullopt},
      {R"({"state":"docked","app":"canvas","pid":4294967296})", std::nullopt},
      {R"({"state":"docked","app":"canvas","pid":42.0})", std::nullopt},
      {R"({"state":"docked","app":"canvas","pid":"42"})", std::nullopt},
      {R"(["docked","canvas",4242,1])", std::nullopt},
      {"\xEF\xBB\xBF{\"state\":\"docked\",\"app\":\"canvas\",\"pid\":1}", std::nullopt},
      {"", std::nullopt},
      {"[[[[[[", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(DockStateOf(text), want) << text;
}

TEST(Dock, PublishWritesWholeFilesAndClearRemovesThem) {
  kit::TempDir tmp;
  auto env = EnvWith({{"APPDATA", tmp.path().string()}});
  fs::path file = tmp.path() / "Quillfen" / "dock" / "canvas.json";
  ASSERT_TRUE(PublishDock(env, {1, 2, 3, 4}, 99, 4242, 5));
  EXPECT_EQ(kit::ReadFile(file), CanvasDockText(5, 4242, {1, 2, 3, 4}, 99));
  // Publishing over an existing file has to replace its whole content and leave no temporary file
  // behind.
  ASSERT_TRUE(PublishDock(env, {5, 6, 7, 8}, 99, 4242, 6));
  EXPECT_EQ(kit::ReadFile(file), CanvasDockText(6, 4242, {5, 6, 7, 8}, 99));
  EXPECT_FALSE(fs::exists(file.parent_path() / ".canvas.json.4242.tmp"));

  // A link planted at the temporary name is not written through; the old file stays.
  fs::path victim = tmp.path() / "victim";
  kit::WriteFile(victim, "keep");
  fs::create_symlink(victim, file.parent_path() / ".canvas.json.4242.tmp");
  // The pid must again be 4242, since the temporary name is built from it; another pid would not
  // meet the link.
  auto refused = PublishDock(env, {9, 9, 9, 9}, 99, 4242, 7);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("写入吸附位失败: ")) << refused.error();
  EXPECT_EQ(kit::ReadFile(victim), "keep");
  EXPECT_EQ(kit::ReadFile(file), CanvasDockText(6, 4242, {5, 6, 7, 8}, 99));

  kit::WriteFile(tmp.path() / "Quillfen" / "dock" / "coding.json",
                 R"({"state":"docked","app":"canvas","pid":1})");
  EXPECT_EQ(ReadDockState(env), "docked");
  ClearDock(env);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(tmp.path() / "Quillfen" / "dock" / "coding.json"));
  ClearDock(env);  // nothing there: ignored

  // A link in place of coding.json is not read.
  fs::remove(tmp.path() / "Quillfen" / "dock" / "coding.json");
  kit::WriteFile(tmp.path() / "real.json", R"({"state":"docked","app":"canvas","pid":1})");
  fs::create_symlink(tmp.path() / "real.json", tmp.path() / "Quillfen" / "dock" / "coding.json");
  EXPECT_EQ(ReadDockState(env), std::nullopt);
}

// The same folder as the agent bridge's app card: without APPDATA the user's configuration
// folder.
TEST(Dock, WithoutAppdataTheFilesLiveInTheUsersConfigurationFolder) {
  kit::TempDir tmp;
  // In the first row APPDATA is absent and XDG_CONFIG_HOME wins over HOME. In the second APPDATA
  // is present but empty, which counts as absent, and the folder falls back to .config under HOME.
  struct Case {
    std::map<std::string, std::string> env;
    fs::path shared;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", (tmp.path() / "config").string()}, {"HOME", "/nowhere"}},
       tmp.path() / "config" / "Quillfen"},
      {{{"APPDATA", ""}, {"HOME", (tmp.path() / "home").string()}},
       tmp.path() / "home" / ".config" / "Quillfen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shared);
    auto env = EnvWith(c.env);
    EXPECT_EQ(SharedDir(env), c.shared);
    ASSERT_TRUE(PublishDock(env, {1, 2, 3, 4}, 99, 4242, 5));
    EXPECT_EQ(kit::ReadFile(c.shared / "dock" / "canvas.json"),
              CanvasDockText(5, 4242, {1, 2, 3, 4}, 99));
    ClearDock(env);
    EXPECT_FALSE(fs::exists(c.shared / "dock" / "canvas.json"));
  }
}

TEST(Dock, FolderThatCannotBeMadeOrNamed) {
  kit::TempDir tmp;
  // A plain file under the folder's name makes creating the folder fail for any user, which
  // removing permissions would not do for root.
  kit::WriteFile(tmp.path() / "Quillfen", "a file where the folder should be");
  auto blocked = PublishDock(EnvWith({{"APPDATA", tmp.path().string()}}), {}, 1, 1, 1);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("写入吸附位失败: ")) << blocked.error();
  // With no HOME either, no folder can be named. The error is then the bare text, without the
  // prefix used for failed writes.
  for (auto env : {EnvWith({}), EnvWith({{"APPDATA", ""}})}) {
    EXPECT_EQ(PublishDock(env, {}, 1, 1, 1), std::unexpected(std::string("无法确定请求目录")));
    EXPECT_EQ(ReadDockState(env), std::nullopt);
    ClearDock(env);
  }
}

}  // namespace
}  // namespace quillfen::dock
