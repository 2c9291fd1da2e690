/*
 * Checks the open and save dialogs at two levels. The planning and answering functions are called
 * directly with tables of cases, the planning ones against real folders in a temporary directory.
 * The commands are then invoked through a Dispatcher with scripted choosers that record each
 * request and answer at once, so a call runs from access check to type check, plan, chooser and
 * answer before Invoke returns. The recorded requests show both what was planned and whether a
 * refused call got as far as the chooser.
 */
#include "lib/dialog.h"

#include <gtest/gtest.h>

#include <future>

#include "lib/app.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fields that a case leaves out of want keep their defaults, so each case also checks that nothing
// else was filled in.
TEST(OpenDialog, PlansWhereTheChooserStarts) {
  testing::TempDir tmp;
  fs::path dir = tmp.path() / "项目 A";
  // The plan looks at the disk, so both the folder and this file have to be there. The non-ASCII
  // letters and the space in the folder's name show that such paths come through unchanged.
  testing::WriteFile(dir / "project.qcanvas", "{}");
  std::string d = dir.string(), f = (dir / "project.qcanvas").string();
  // The NUL case gives its length, 3, because a string built from the bare literal would end at
  // the NUL and test nothing. In the case with "/./sub/..", sub is never created, which shows that
  // dots are resolved in the text and not on the disk.
  struct Case {
    json args;
    OpenDialogRequest want;
  } cases[] = {
      {json::object(), {}},
      {{{"directory", true}, {"multiple", false}, {"title", "选择项目文件夹"}},
       {.directory = true, .title = "选择项目文件夹"}},
      {{{"multiple", true}}, {.multiple = true}},
      // An existing folder is where it starts, also written with a trailing slash or dots.
      {{{"defaultPath", d}}, {.startFolder = d}},
      {{{"defaultPath", d + "/"}}, {.startFolder = d}},
      {{{"defaultPath", d + "/./sub/.."}}, {.startFolder = d}},
      // An existing file: its folder, with the file chosen when files are picked.
      {{{"defaultPath", f}}, {.startFolder = d, .selectPath = f}},
      {{{"defaultPath", f}, {"directory", true}}, {.directory = true, .startFolder = d}},
      // A name not yet made inside an existing folder starts in that folder.
      {{{"defaultPath", d + "/新项目"}}, {.startFolder = d}},
      // What cannot be taken as an absolute path of this system is left to the chooser.
      {{{"defaultPath", ""}}, {}},
      {{{"defaultPath", "Documents/QuillfenCanvas"}}, {}},
      {{{"defaultPath", "~/Documents"}}, {}},
      {{{"defaultPath", (tmp.path() / "gone" / "deeper").string()}}, {}},
      {{{"defaultPath", d + std::string("\0/x", 3)}}, {}},
      {{{"defaultPath", d + "/\xff"}}, {}},
      {{{"defaultPath", "/"}}, {.startFolder = "/"}},
  };
  for (const auto& c : cases) {
    OpenDialogRequest got = PlanOpenDialog(c.args);
    EXPECT_EQ(got, c.want) << c.args.dump() << " -> " << got.startFolder << " | " << got.selectPath;
  }
}

TEST(OpenDialog, AnswersNullOnePathOrAList) {
  using Picked = std::optional<std::vector<std::string>>;
  // The two requests differ just in multiple, so that field alone decides between a single path
  // and an array for the same kind of result.
  OpenDialogRequest one{}, many{.multiple = true};
  // A cancelled chooser and an empty list both answer null, whichever request was made. In the
  // last case the first path is fine and the second is not, so the whole list is refused rather
  // than shortened.
  struct Case {
    OpenDialogRequest request;
    ChooserResult result;
    Answer want;
  } cases[] = {
      {one, Picked{}, json()},
      {many, Picked{}, json()},
      {one, Picked{std::vector<std::string>{}}, json()},
      {one, Picked{{"/home/me/片子"}}, json("/home/me/片子")},
      {many, Picked{{"/a/1.png", "/a/2.png"}}, json::array({"/a/1.png", "/a/2.png"})},
      {many, Picked{{"/a/1.png"}}, json::array({"/a/1.png"})},
      {one, std::unexpected(std::string("没有图形显示")),
       std::unexpected(std::string("没有图形显示"))},
      // Bytes that are not text would reach the service altered.
      {many, Picked{{"/a/ok", "/a/\xc3("}}, std::unexpected(std::string(kBadPickedPathText))},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenDialogAnswer(c.request, c.result), c.want);
}

// The command as the page calls it, with a chooser that answers what the test scripted.
class OpenDialogCommand : public ::testing::Test {
 protected:
  OpenDialogCommand() {
    // The chooser reads next when it is called, so a test can script a different result before
    // each call. It calls done before returning, which the real chooser need not do.
    RegisterDialogCommands(commands, [this](const OpenDialogRequest& r, auto done) {
      asked.push_back(r);
      done(next);
    });
  }
  Answer Call(json args, CallOrigin origin = {"main", "app://localhost/index.html"}) {
    // A promise accepts one value, so a second reply would throw from set_value instead of
    // replacing the first answer unseen.
    std::promise<Answer> answer;
    dispatcher.Invoke(kDialogOpenCommand, args, origin,
                      [&](Answer a) { answer.set_value(std::move(a)); });
    // get() blocks until a reply has been made; here it already has, because neither a refusal nor
    // the scripted chooser puts it off.
    return answer.get_future().get();
  }

  // These rules come from BuildAccessRules and not from a list written for the test, so a passing
  // call also shows that they grant the command to the main window.
  AccessControl acl{BuildAccessRules({})};
  CommandRegistry commands;
  Dispatcher dispatcher{acl, commands};
  std::vector<OpenDialogRequest> asked;
  // Until a test sets it, the chooser behaves as if the user had cancelled.
  ChooserResult next = std::optional<std::vector<std::string>>{};
};

TEST_F(OpenDialogCommand, GrantedToTheMainWindowWithTypedArguments) {
  next = std::optional<std::vector<std::string>>{{"/home/me/我的短剧"}};
  EXPECT_EQ(Call({{"directory", true},
                  {"multiple", false},
                  {"title", "选择项目文件夹(包含 project.qcanvas)"}}),
            json("/home/me/我的短剧"));
  // Absent and null arguments are the same; no arguments at all is a plain file choice.
  next = std::optional<std::vector<std::string>>{};
  // Optional arguments sent as null must plan the same request as arguments left out, which the
  // comparison of asked[1] with a default request confirms.
  EXPECT_EQ(Call({{"title", nullptr}, {"defaultPath", nullptr}}), json());
  EXPECT_EQ(Call(nullptr), json());
  // Stops the test here if a call did not reach the chooser, since the lines below index into
  // asked.
  ASSERT_EQ(asked.size(), 3u);
  // The outer parentheses keep the macro from splitting the braced initialiser at its commas. The
  // title holds brackets and a file name and must arrive unaltered.
  EXPECT_EQ(asked[0], (OpenDialogRequest{.directory = true,
                                         .title = "选择项目文件夹(包含 project.qcanvas)"}));
  EXPECT_EQ(asked[1], OpenDialogRequest{});
  EXPECT_EQ(asked[2], OpenDialogRequest{});
}

// Values are not converted to the declared type: the text "true" and the number 1 are both refused
// for a boolean. A wrong window and a foreign page are refused with different texts, each naming
// what was wrong.
TEST_F(OpenDialogCommand, RefusesWrongArgumentsAndOtherCallersBeforeAnyChooser) {
  struct Case {
    json args;
    CallOrigin origin;
    std::string want;
  } cases[] = {
      {{{"directory", "true"}},
       {"main", "app://localhost/"},
       "命令 plugin:dialog|open 的参数 directory 无效: 应为布尔值"},
      {{{"multiple", 1}},
       {"main", "app://localhost/"},
       "命令 plugin:dialog|open 的参数 multiple 无效: 应为布尔值"},
      {{{"title", 5}},
       {"main", "app://localhost/"},
       "命令 plugin:dialog|open 的参数 title 无效: 应为文本"},
      {{{"defaultPath", json::array({"/tmp"})}},
       {"main", "app://localhost/"},
       "命令 plugin:dialog|open 的参数 defaultPath 无效: 应为文本"},
      {json::array(), {"main", "app://localhost/"}, "命令 plugin:dialog|open 的参数必须是对象"},
      {json::object(),
       {"other", "app://localhost/"},
       "命令 plugin:dialog|open 未被访问控制列表允许(窗口 other)"},
      {json::object(),
       {"main", "https://example.com/"},
       "命令 plugin:dialog|open 未被访问控制列表允许(页面 https://example.com 不是本程序的内容)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.args, c.origin), std::unexpected(c.want)) << c.args.dump();
  }
  // The answers alone would not show a chooser that opened before the refusal; the empty record
  // does.
  EXPECT_TRUE(asked.empty());
}

TEST_F(OpenDialogCommand, ChooserFailureReachesThePage) {
  // The chooser's own error text must come back as the command's error, neither reworded nor
  // turned into the null of a cancelled choice.
  next = std::unexpected(std::string("无法显示选择框"));
  EXPECT_EQ(Call({{"directory", true}}), std::unexpected(std::string("无法显示选择框")));
}

TEST(SaveDialog, PlansFolderAndProposedName) {
  testing::TempDir tmp;
  fs::path downloads = tmp.path() / "下载";
  fs::path documents = tmp.path() / "文档";
  fs::path dir = tmp.path() / "导出";
  // These three folders exist while "none" is never created, so the cases can tell a folder that
  // is skipped from one that is used.
  fs::create_directories(downloads);
  fs::create_directories(documents);
  fs::create_directories(dir);
  std::string dl = downloads.string(), doc = documents.string(), d = dir.string();
  std::string home = tmp.path().string(), gone = (tmp.path() / "none").string();
  using Folders = std::vector<std::string>;
  // The order is the preference: the first folder that exists wins, so with this list the fallback
  // is the downloads folder.
  Folders usual{dl, doc, home};
  // The start folder is settled before the default path is read. That is why the cases with a NUL
  // or a bad byte still expect the downloads folder but no name, and why an empty list, or one
  // whose folders are all missing, leaves startFolder empty while "a.zip" is still proposed.
  struct Case {
    json args;
    Folders folders;
    SaveDialogRequest want;
  } cases[] = {
      {json::object(), usual, {.startFolder = dl}},
      {{{"title", "导出资产"}}, usual, {.title = "导出资产", .startFolder = dl}},
      // A bare name is proposed in the downloads.
      {{{"defaultPath", "我的资产.zip"}}, usual, {.startFolder = dl, .fileName = "我的资产.zip"}},
      {{{"defaultPath", "sub/图.png"}}, usual, {.startFolder = dl, .fileName = "图.png"}},
      // Downloads not made yet: the documents, else home; never the working folder.
      {{{"defaultPath", "a.zip"}}, {gone, doc, home}, {.startFolder = doc, .fileName = "a.zip"}},
      {{{"defaultPath", "a.zip"}}, {"", gone, home}, {.startFolder = home, .fileName = "a.zip"}},
      // An absolute path names its folder and the name.
      {{{"defaultPath", d + "/我的资产.zip"}},
       usual,
       {.startFolder = d, .fileName = "我的资产.zip"}},
      {{{"defaultPath", d + "/./x/../a.zip"}}, usual, {.startFolder = d, .fileName = "a.zip"}},
      {{{"defaultPath", d}}, usual, {.startFolder = d}},
      // A folder that does not exist leaves the downloads with the name.
      {{{"defaultPath", d + "/gone/a.zip"}}, usual, {.startFolder = dl, .fileName = "a.zip"}},
      {{{"defaultPath", ".."}}, usual, {.startFolder = dl}},
      {{{"defaultPath", std::string("a\0b", 3)}}, usual, {.startFolder = dl}},
      {{{"defaultPath", "\xff.zip"}}, usual, {.startFolder = dl}},
      {{{"defaultPath", "a.zip"}}, {}, {.fileName = "a.zip"}},
      {{{"defaultPath", "a.zip"}}, {gone, ""}, {.fileName = "a.zip"}},
  };
  for (const auto& c : cases) {
    SaveDialogRequest got = PlanSaveDialog(c.args, c.folders);
    EXPECT_EQ(got, c.want) << c.args.dump() << " -> " << got.startFolder << " | " << got.fileName;
  }
}

TEST(SaveDialog, AnswersThePathOrNull) {
  using Picked = std::optional<std::string>;
  EXPECT_EQ(SaveDialogAnswer(Picked{"/home/me/我的资产.zip"}), json("/home/me/我的资产.zip"));
  EXPECT_EQ(SaveDialogAnswer(Picked{}), json());
  // An empty path is treated as no choice, so the page never receives "" as a place to write to.
  EXPECT_EQ(SaveDialogAnswer(Picked{""}), json());
  // The byte C3 opens a two-byte UTF-8 sequence, and "(" cannot continue it, so the path is not
  // valid text.
  EXPECT_EQ(SaveDialogAnswer(Picked{"/a/\xc3("}), std::unexpected(std::string(kBadPickedPathText)));
  EXPECT_EQ(SaveDialogAnswer(std::unexpected(std::string("无法显示选择框"))),
            std::unexpected(std::string("无法显示选择框")));
}

TEST(SaveDialog, CommandTypesItsArgumentsAndHandsThePlanToTheChooser) {
  testing::TempDir tmp;
  AccessControl acl{BuildAccessRules({})};
  CommandRegistry commands;
  Dispatcher dispatcher{acl, commands};
  std::vector<SaveDialogRequest> asked;
  // The first start folder is missing and the second exists, so the request recorded here also
  // shows that the list given at registration reaches the plan.
  RegisterSaveDialogCommand(
      commands,
      [&](const SaveDialogRequest& r, auto done) {
        asked.push_back(r);
        done(std::optional<std::string>{tmp.path().string() + "/我的资产.zip"});
      },
      {(tmp.path() / "none").string(), tmp.path().string()});
  auto call = [&](json args) {
    std::promise<Answer> answer;
    dispatcher.Invoke(kDialogSaveCommand, args, {"main", "app://localhost/"},
                      [&](Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  };
  EXPECT_EQ(call({{"defaultPath", "我的资产.zip"}}), json(tmp.path().string() + "/我的资产.zip"));
  EXPECT_EQ(
      call({{"defaultPath", 5}}),
      std::unexpected(std::string("命令 plugin:dialog|save 的参数 defaultPath 无效: 应为文本")));
  EXPECT_EQ(call({{"title", false}}),
            std::unexpected(std::string("命令 plugin:dialog|save 的参数 title 无效: 应为文本")));
  // Three calls were made, but the two with wrongly typed arguments were refused before the
  // chooser, leaving one request.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            (SaveDialogRequest{.startFolder = tmp.path().string(), .fileName = "我的资产.zip"}));
}

}  // namespace
}  // namespace quillfen::shell
