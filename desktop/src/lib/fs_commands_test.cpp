/*
 * Calls the file commands by name through a Dispatcher built on access rules for a temporary home
 * folder, so path checks, argument checks and disk work are judged together. The arguments go in
 * as JSON, the callback's answer comes back through a promise, and the tests then compare both the
 * answer and what is left on disk. A save in pieces follows a fixed order: open answers a rid,
 * writes add to it, and close ends it. Folder listings after a save or a refusal show whether a
 * temporary file stayed behind. The read commands get a fixture of their own, with named folders,
 * an inbox and links.
 */
#include "lib/fs_commands.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <future>

#include "lib/app.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Makes an answer printable in failure messages: a null answer shows as "null", a refusal as
// "error: " and its text, so the two can't be confused.
std::string Shown(const Answer& a) {
  return a ? a->dump() : "error: " + a.error();
}

// The refused texts each break one rule: "YQ" lacks its padding, "Y-_=" uses the URL alphabet,
// "YQ==YQ==" goes on after the padding, and the last ends in a space. "AP8=" gives the bytes 00
// ff, so the expected string needs its explicit length: built from the literal alone it would end
// at the NUL.
TEST(DecodeBase64, StandardAlphabetWithPaddingOnly) {
  struct Case {
    std::string text;
    std::expected<std::string, std::string> want;
  } cases[] = {
      {"", std::string()},
      {"YQ==", std::string("a")},
      {"5oiR55qE6LWE5Lqn", std::string("我的资产")},
      {"AP8=", std::string("\x00\xff", 2)},
      {"YQ", std::unexpected(std::string(kBadBase64Text))},
      {"Y-_=", std::unexpected(std::string(kBadBase64Text))},
      {"YQ==YQ==", std::unexpected(std::string(kBadBase64Text))},
      {"YQ== ", std::unexpected(std::string(kBadBase64Text))},
  };
  // The text is printed with a failure because the table's rows have no names.
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.want) << c.text;
}

// The command as the page calls it, with the scope of this user's folders.
class WriteFileCommand : public ::testing::Test {
 protected:
  // Registers the commands without named folders. The body runs after the members below are built,
  // so the dispatcher already holds the registry when the commands are added to it.
  WriteFileCommand() { RegisterFsCommands(commands, runtime); }
  Answer Call(json args) { return CallAs(kWriteFileCommand, std::move(args)); }
  // Turns the callback into a return value. get() blocks until the callback has run, so it doesn't
  // matter whether the answer comes during Invoke or later from another thread, and the promise
  // captured by reference outlives its use. A command that never answers would hang the test here,
  // and a second answer would make set_value throw.
  Answer CallAs(std::string_view command, json args, Body body = nullptr,
                CallOrigin origin = {"main", "app://localhost/index.html"}) {
    std::promise<Answer> answer;
    dispatcher.Invoke(
        command, args, origin, [&](Answer a) { answer.set_value(std::move(a)); }, std::move(body));
    return answer.get_future().get();
  }
  // Wraps a piece as the call's body. The std::string carries its length, so NUL bytes inside it
  // survive.
  static Body Bytes(std::string bytes) { return std::make_shared<const std::string>(bytes); }
  // What the folder holds besides what the test put there: no temporary file may remain.
  std::vector<std::string> Names(const fs::path& dir) {
    // Lists one level only, hidden names included, so a leftover whose name starts with a dot
    // would show as well.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    // directory_iterator promises no order, so the names are sorted before a test compares them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The order of these members matters, since they are initialised from top to bottom: home needs
  // tmp, downloads needs home, acl needs both paths, and dispatcher takes acl and commands. Moving
  // one above what it uses would read an unbuilt member.
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path downloads = home / "下载";
  // The user's downloads are in the scope; the home folder as a whole is not.
  AccessControl acl{BuildAccessRules({{"HOME", home.string()}, {"DOWNLOAD", downloads.string()}})};
  CommandRegistry commands;
  Runtime runtime;
  Dispatcher dispatcher{acl, commands};
};

TEST_F(WriteFileCommand, WritesTheDecodedBytesWholeInsideTheScope) {
  fs::create_directories(downloads);
  std::string target = (downloads / "我的资产.zip").string();
  // "UEsFBgAA" is eight characters for the six bytes 50 4b 05 06 00 00. The two NULs at the end
  // would be lost by anything that handled the content as a C string.
  Answer first = Call({{"path", target}, {"data", "UEsFBgAA"}});
  EXPECT_EQ(first, json()) << Shown(first);
  EXPECT_EQ(testing::ReadFile(target), std::string("PK\x05\x06\x00\x00", 6));
  // A new file gets the usual mode of the user's files, not a private one.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // umask can only be read by setting it, so the lines above set 0 and at once put the old value
  // back. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            static_cast<fs::perms>(0666 & ~mask));
  // Saving again replaces the file.
  EXPECT_EQ(Call({{"path", target}, {"data", "5paw"}}), json());
  // The second content, three bytes, is shorter than the first, six, so bytes left over from the
  // old file would make this fail.
  EXPECT_EQ(testing::ReadFile(target), "新");
  EXPECT_EQ(Names(downloads), std::vector<std::string>{"我的资产.zip"});
}

TEST_F(WriteFileCommand, RefusesPathsOutsideTheScopeAndLeavesFilesAsTheyWere) {
  fs::create_directories(downloads);
  testing::WriteFile(tmp.path() / "outside.txt", "旧");
  fs::create_symlink(tmp.path() / "outside.txt", downloads / "link.txt");
  fs::create_directories(downloads / "文件夹");
  // Rows that expect an error about data or about the write itself use paths in the downloads
  // folder, because the path check has to pass before those errors can show. The path with two
  // ".." starts inside downloads yet names tmp/outside.txt, so comparing only the beginning of the
  // text would let it through. A missing path is refused as the empty path.
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {{{"path", "/etc/quillfen-write-test"}, {"data", "YQ=="}},
       ForbiddenPathText("/etc/quillfen-write-test")},
      {{{"path", (downloads / ".." / ".." / "outside.txt").string()}, {"data", "YQ=="}},
       ForbiddenPathText((downloads / ".." / ".." / "outside.txt").string())},
      {{{"path", (home / "a.txt").string()}, {"data", "YQ=="}},
       ForbiddenPathText((home / "a.txt").string())},
      // A link inside the scope is held against where it points.
      {{{"path", (downloads / "link.txt").string()}, {"data", "YQ=="}},
       ForbiddenPathText((downloads / "link.txt").string())},
      {{{"path", "下载/a.txt"}, {"data", "YQ=="}}, ForbiddenPathText("下载/a.txt")},
      {{{"data", "YQ=="}}, ForbiddenPathText("")},
      {{{"path", (downloads / "a.txt").string()}},
       "命令 plugin:fs|write_file 的参数 data 无效: 缺少必需的参数"},
      {{{"path", (downloads / "a.txt").string()}, {"data", json::array({97})}},
       "命令 plugin:fs|write_file 的参数 data 无效: 应为文本"},
      {{{"path", (downloads / "a.txt").string()}, {"data", "not base64!"}},
       std::string(kBadBase64Text)},
      {{{"path", (downloads / "文件夹").string()}, {"data", "YQ=="}},
       std::string(kWriteFailedText) + (downloads / "文件夹").string() + " 是文件夹"},
  };
  for (const auto& c : cases) {
    Answer got = Call(c.args);
    EXPECT_EQ(got, std::unexpected(c.want)) << c.args.dump() << " -> " << Shown(got);
  }
  // The link's target must keep its old text, and no a.txt may have appeared from the rows with
  // bad data. The expected names are in byte order, where "l" comes before the first byte of the
  // Chinese name.
  EXPECT_EQ(testing::ReadFile(tmp.path() / "outside.txt"), "旧");
  EXPECT_EQ(Names(downloads), (std::vector<std::string>{"link.txt", "文件夹"}));
}

TEST_F(WriteFileCommand, AFolderThatCannotTakeTheFileReportsItAndKeepsNothingBeside) {
  fs::create_directories(downloads);
  testing::WriteFile(downloads / "note.txt", "旧");
  // Under a file there is no folder to write into, for any user.
  std::string target = (downloads / "note.txt" / "a.txt").string();
  // The path lies under downloads by its text, so the refusal comes from the write and not from
  // the scope. Only the start of the message is compared, which leaves its remaining wording free.
  Answer got = Call({{"path", target}, {"data", "YQ=="}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(kWriteFailedText)) << got.error();
  EXPECT_EQ(testing::ReadFile(downloads / "note.txt"), "旧");
  EXPECT_EQ(Names(downloads), std::vector<std::string>{"note.txt"});
}

// Pieces as the page sends them: 4 MiB of bytes each, base64.
TEST_F(WriteFileCommand, PiecesReachThePathWholeOnlyWhenEveryByteArrived) {
  // The old file is put in place first, so the test can tell a save that waits for the close from
  // one that writes straight to the path.
  fs::create_directories(downloads);
  std::string target = (downloads / "成片.mp4").string();
  testing::WriteFile(target, "旧");
  std::string big(4 << 20, '\0');
  // i * 7 repeats every 256 bytes, and i / 4099 shifts that pattern by one each 4099 bytes. A
  // block that was lost, doubled or moved inside a piece therefore changes the content, where a
  // constant fill would hide it.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4099);
  std::string tail = "尾巴";
  // Encodes with libsodium directly, so the pieces don't depend on this program's own encoder. The
  // ENCODED_LEN macro counts the closing NUL, which the resize drops: the six bytes of the tail
  // need 9 and leave 8 characters.
  auto b64 = [](std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  };
  // Two pieces of 4194304 bytes and a tail of 6 make 8388614. The close succeeds only on exactly
  // this sum.
  uint64_t size = big.size() * 2 + tail.size();
  Answer rid = CallAs(kOpenCommand, {{"path", target}, {"size", size}});
  ASSERT_TRUE(rid && rid->is_number_unsigned()) << Shown(rid);
  // Each write answers the running total, not the length of its own piece: 4194304, then 8388608,
  // then 8388614.
  EXPECT_EQ(CallAs(kWriteCommand, {{"rid", *rid}, {"data", b64(big)}}), json(big.size()));
  // Nothing shows at the path until the close.
  EXPECT_EQ(testing::ReadFile(target), "旧");
  EXPECT_EQ(CallAs(kWriteCommand, {{"rid", *rid}, {"data", b64(big)}}), json(big.size() * 2));
  EXPECT_EQ(CallAs(kWriteCommand, {{"rid", *rid}, {"data", b64(tail)}}), json(size));
  EXPECT_EQ(CallAs(kCloseCommand, {{"rid", *rid}}), json());
  EXPECT_EQ(testing::ReadFile(target), big + big + tail);
  EXPECT_EQ(Names(downloads), std::vector<std::string>{"成片.mp4"});
  // The handle is gone once closed.
  EXPECT_EQ(CallAs(kWriteCommand, {{"rid", *rid}, {"data", "YQ=="}}),
            std::unexpected(std::string(kUnknownHandleText)));
  EXPECT_EQ(CallAs(kCloseCommand, {{"rid", *rid}}),
            std::unexpected(std::string(kUnknownHandleText)));
}

TEST_F(WriteFileCommand, AnUnfinishedOrOverfullFileLeavesThePathAsItWas) {
  fs::create_directories(downloads);
  std::string target = (downloads / "a.bin").string();
  testing::WriteFile(target, "旧");
  // The declared size is 4 in each row. "YWJj" is 3 bytes, so adding the 3 of "ZGVm" would make 6
  // and is refused, and the close still finds the file unfinished. An undecodable piece ends the
  // same way, and so does a file with no piece, with 0 of 4 bytes.
  struct Case {
    std::vector<std::string> pieces;
    std::string writeError;  // of the last piece, when it fails
    std::string closeError;
  } cases[] = {
      {{"YWJj"}, "", std::string(kUnfinishedText)},  // 3 of 4 bytes
      {{"YWJj", "ZGVm"}, std::string(kTooManyBytesText), std::string(kUnfinishedText)},
      {{"YWJj", "not base64!"}, std::string(kBadBase64Text), std::string(kUnfinishedText)},
      {{}, "", std::string(kUnfinishedText)},
  };
  for (const auto& c : cases) {
    Answer rid = CallAs(kOpenCommand, {{"path", target}, {"size", 4u}});
    ASSERT_TRUE(rid) << Shown(rid);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      Answer got = CallAs(kWriteCommand, {{"rid", *rid}, {"data", c.pieces[i]}});
      // Only the last piece of a row may fail; the earlier ones must be taken, or the row would be
      // testing something else.
      if (i + 1 == c.pieces.size() && !c.writeError.empty())
        EXPECT_EQ(got, std::unexpected(c.writeError)) << Shown(got);
      else
        EXPECT_TRUE(got) << Shown(got);
    }
    // A failed close still removes the file beside the path, which the listing below confirms
    // before the next row opens the same target again.
    EXPECT_EQ(CallAs(kCloseCommand, {{"rid", *rid}}), std::unexpected(c.closeError));
    EXPECT_EQ(testing::ReadFile(target), "旧");
    EXPECT_EQ(Names(downloads), std::vector<std::string>{"a.bin"});
  }
  // The scope holds for the open as for the whole write.
  EXPECT_EQ(CallAs(kOpenCommand, {{"path", (home / "a.bin").string()}, {"size", 1u}}),
            std::unexpected(ForbiddenPathText((home / "a.bin").string())));
  // The path is inside the scope here, so it is the negative size that gets refused. The listing
  // after it shows that neither refused open left a file.
  EXPECT_EQ(CallAs(kOpenCommand, {{"path", (downloads / "b").string()}, {"size", -1}}),
            std::unexpected(std::string("命令 plugin:fs|open 的参数 size 无效: 应为非负整数")));
  EXPECT_EQ(Names(downloads), std::vector<std::string>{"a.bin"});
}

// The page's large saves send each piece as the call's bytes, not as base64 text.
TEST_F(WriteFileCommand, PiecesSentAsBytesReachThePathWhole) {
  fs::create_directories(downloads);
  std::string target = (downloads / "成片.mp4").string();
  std::string big(4 << 20, '\0');
  // The same position-dependent pattern as in the base64 test, so shifted or repeated blocks are
  // noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4099);
  // Bytes that are no base64 and hold a NUL: taken as they are.
  std::string tail("a\0=", 3);
  uint64_t size = big.size() + tail.size();
  Answer rid = CallAs(kOpenCommand, {{"path", target}, {"size", size}});
  ASSERT_TRUE(rid) << Shown(rid);
  // The rid travels in the JSON arguments while the piece goes in the body. The totals are 4194304
  // and then 4194307, so the NUL in the tail is counted like any other byte.
  EXPECT_EQ(CallAs(kWriteCommand, {{"rid", *rid}}, Bytes(big)), json(big.size()));
  EXPECT_EQ(CallAs(kWriteCommand, {{"rid", *rid}}, Bytes(tail)), json(size));
  EXPECT_EQ(CallAs(kCloseCommand, {{"rid", *rid}}), json());
  EXPECT_EQ(testing::ReadFile(target), big + tail);
  EXPECT_EQ(Names(downloads), std::vector<std::string>{"成片.mp4"});
}

TEST_F(WriteFileCommand, BytesGoOnlyWhereAPieceIsTakenAndOnlyFromTheProgramsPage) {
  fs::create_directories(downloads);
  std::string target = (downloads / "a.bin").string();
  testing::WriteFile(target, "旧");
  // The handle stays open through all the refused calls below, with room for exactly two bytes.
  Answer rid = CallAs(kOpenCommand, {{"path", target}, {"size", 2u}});
  ASSERT_TRUE(rid) << Shown(rid);
  // In the rows, a piece comes twice, comes not at all, is sent to a rid one above the open one,
  // is attached to a command that takes no body, and comes from a foreign page. The last message
  // names the page by scheme and host only, without the slash.
  struct Case {
    std::string_view command;
    json args;
    Body body;
    CallOrigin origin;
    std::string want;
  } cases[] = {
      {kWriteCommand,
       {{"rid", *rid}, {"data", "YQ=="}},
       Bytes("b"),
       {"main", "app://localhost/"},
       "命令 plugin:fs|write 的参数 data 无效: 不能与附带的字节同时给出"},
      {kWriteCommand,
       {{"rid", *rid}},
       nullptr,
       {"main", "app://localhost/"},
       "命令 plugin:fs|write 的参数 data 无效: 缺少必需的参数"},
      {kWriteCommand,
       {{"rid", rid->get<uint64_t>() + 1}},
       Bytes("b"),
       {"main", "app://localhost/"},
       std::string(kUnknownHandleText)},
      // A command without a piece refuses bytes rather than dropping them.
      {kWriteFileCommand,
       {{"path", target}, {"data", "YQ=="}},
       Bytes("b"),
       {"main", "app://localhost/"},
       NoBodyText(kWriteFileCommand)},
      {kWriteCommand,
       {{"rid", *rid}},
       Bytes("b"),
       {"main", "https://example.com/"},
       NotAllowedText(kWriteCommand) + "(页面 https://example.com 不是本程序的内容)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallAs(c.command, c.args, c.body, c.origin), std::unexpected(c.want))
        << c.command << " " << c.args.dump();
  }
  // None of them ended the file: it still takes its two bytes.
  EXPECT_EQ(CallAs(kWriteCommand, {{"rid", *rid}}, Bytes("ok")), json(2));
  EXPECT_EQ(CallAs(kCloseCommand, {{"rid", *rid}}), json());
  EXPECT_EQ(testing::ReadFile(target), "ok");
}

// The read side as the page's import and export use it: the entry itself, never through a link.
class ReadCommands : public ::testing::Test {
 protected:
  // Here the named folders are passed in, for resolve_directory to look up. DATA is among them but
  // not among the access rules' folders, so naming a folder is separate from having it in the
  // scope.
  ReadCommands() {
    RegisterFsCommands(
        commands, runtime,
        {{"HOME", home.string()}, {"DATA", (home / "data").string()}, {"DOCUMENT", docs.string()}});
    fs::create_directories(inbox);
  }
  // Blocks for the answer as the other fixture does, but with no body and a fixed origin, since
  // these tests vary only the command and its arguments.
  Answer Call(std::string_view command, json args) {
    std::promise<Answer> answer;
    dispatcher.Invoke(command, args, {"main", "app://localhost/index.html"},
                      [&](Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }

  // Declared in order of use, as in the fixture above: the paths feed acl, and dispatcher refers
  // to acl and commands.
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path docs = home / "文稿";
  fs::path inbox = home / ".quillfen" / "inbox" / "0123456789abcdef";
  AccessControl acl{BuildAccessRules({{"HOME", home.string()}, {"DOCUMENT", docs.string()}})};
  CommandRegistry commands;
  Runtime runtime;
  Dispatcher dispatcher{acl, commands};
};

TEST_F(ReadCommands, StatAndReadAPlainFileButNotALink) {
  // The length is given because the NUL in ninth place would otherwise end the string. These 10
  // bytes are the size stat must answer.
  std::string png("\x89PNG\r\n\x1a\n\x00\xff", 10);
  testing::WriteFile(inbox / "a.png", png);
  testing::WriteFile(docs / "private.txt", "秘密");
  fs::create_symlink(docs / "private.txt", inbox / "link.png");
  fs::create_directories(docs / "Quillfen" / "works" / "real");
  // A folder link that points at its own ancestor: following it would report a directory, which
  // the checks below rule out.
  fs::create_directory_symlink(docs, docs / "Quillfen" / "works" / "linked");

  EXPECT_EQ(Call(kStatCommand, {{"path", (inbox / "a.png").string()}}),
            json({{"isFile", true}, {"isDirectory", false}, {"isSymlink", false}, {"size", 10}}));
  EXPECT_EQ(Call(kStatCommand, {{"path", (inbox / "link.png").string()}})->at("isSymlink"), true);
  EXPECT_EQ(Call(kStatCommand, {{"path", (docs / "Quillfen" / "works" / "real").string()}})
                ->at("isDirectory"),
            true);
  auto linked = Call(kStatCommand, {{"path", (docs / "Quillfen" / "works" / "linked").string()}});
  EXPECT_EQ(linked->at("isSymlink"), true) << Shown(linked);
  // With the link followed, this would be true. Describing the entry itself makes isSymlink and
  // isDirectory exclusive, so a caller that walks folders by isDirectory doesn't leave through a
  // link.
  EXPECT_EQ(linked->at("isDirectory"), false);
  EXPECT_FALSE(Call(kStatCommand, {{"path", (inbox / "gone.png").string()}}));

  EXPECT_EQ(Call(kReadFileCommand, {{"path", (inbox / "a.png").string()}}),
            json(EncodeBase64(png)));
  // The check before compares the answer with the program's own encoder, so an encoder fault could
  // pass it. Decoding back to the original bytes closes that gap.
  EXPECT_EQ(DecodeBase64(EncodeBase64(png)), png);
  // Only the refusal is required, not its wording. The error text must also not contain the
  // content of the file the link points to.
  Answer through = Call(kReadFileCommand, {{"path", (inbox / "link.png").string()}});
  ASSERT_FALSE(through) << Shown(through);
  EXPECT_EQ(Shown(through).find("秘密"), std::string::npos);
  // Outside the scope nothing is read at all.
  EXPECT_FALSE(Call(kReadFileCommand, {{"path", (home / ".ssh" / "id").string()}}));
}

TEST_F(ReadCommands, FoldersResolveFromTheScopeAndJoin) {
  EXPECT_EQ(Call(kResolveDirectoryCommand, {{"directory", "home"}}), json(home.string()));
  EXPECT_EQ(Call(kResolveDirectoryCommand, {{"directory", "document"}}), json(docs.string()));
  EXPECT_EQ(Call(kResolveDirectoryCommand, {{"directory", "data"}}),
            json((home / "data").string()));
  // "config" has no folder behind it, and the error names the word that was asked for.
  EXPECT_EQ(Call(kResolveDirectoryCommand, {{"directory", "config"}}),
            std::unexpected(std::string(kUnknownDirectoryText) + "config"));
  EXPECT_EQ(Call(kJoinCommand, {{"paths", {home.string(), ".quillfen", "inbox"}}}),
            json((home / ".quillfen" / "inbox").string()));
  // A part that starts with a slash is appended like the others. Joining with the / of
  // std::filesystem::path would instead drop docs and start again from /Quillfen.
  EXPECT_EQ(Call(kJoinCommand, {{"paths", {docs.string(), "/Quillfen", "works"}}}),
            json((docs / "Quillfen" / "works").string()));
}

}  // namespace
}  // namespace quillfen::shell
