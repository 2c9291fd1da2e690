/*
 * Checks the secret's form, the exact card text, the choice of folder, the private replacement of
 * the file and the two removal rules. The file tests work on real files in a temporary folder of
 * their own and look at permission bits, so they need a POSIX system. Card() supplies the sample
 * that tests adjust, and the folder and removal tests walk tables whose rows are named in the
 * failure message.
 */
#include "lib/app_card.h"
#include "lib/temp_dir_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quillfen::kit {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

unsigned Mode(const fs::path& p) {
  // Zeroed first, so a file that cannot be examined gives mode 0 and fails the comparisons with
  // 0600 and 0700.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type and leaves the nine permission bits.
  return st.st_mode & 0777;
}

AppCard Card() {
  // The values follow the field order of AppCard: the empty string is the account, 3 the
  // capability version and 4312 the port.
  return AppCard{"canvas", "Quillfen Canvas", "0.2.21", std::string(64, 'a'), "", 3, 4312};
}

TEST(GenerateSecret, SixtyFourLowercaseHexCharactersNewEachTime) {
  std::string a = GenerateSecret(), b = GenerateSecret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // Two random 256-bit values practically never coincide, so equality here would point to a fixed
  // or repeated source.
  EXPECT_NE(a, b);
}

TEST(AppCardDocument, CompactKeysInOrder) {
  auto card = Card();
  card.account = "10086";
  // Comparing the whole text fixes the key order, the absence of spaces and the value types: the
  // account stays a quoted string although it is all digits, while pid and updatedAt are bare
  // numbers.
  EXPECT_EQ(
      AppCardDocument(card, 77, 1700000000123),
      R"({"account":"10086","app":"canvas","capabilityVersion":3,"endpoint":"http://127.0.0.1:4312","name":"Quillfen Canvas","pid":77,"secret":")" +
          std::string(64, 'a') + R"(","updatedAt":1700000000123,"version":"0.2.21"})");
}

GetEnv EnvWith(std::map<std::string, std::string> vars) {
  // The map is captured by copy, so the function outlives the argument. An unset variable gives
  // nothing and one set to "" gives an empty string, which lets the table test the two separately.
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
}

TEST(AppCardDir, AppdataThenAnAbsoluteXdgConfigHomeThenTheHomesConfig) {
  // Rows with several variables show which one wins; the later rows take variables away or spoil
  // them until no folder is left and the result is nothing.
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> want;
  } cases[] = {
      {{{"APPDATA", "/x/roaming"}, {"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}},
       "/x/roaming/Quillfen/apps"},
      // Set by hand on this system: taken as on Windows, relative or not.
      {{{"APPDATA", "roaming"}}, "roaming/Quillfen/apps"},
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}},
       "/x/config/Quillfen/apps"},
      {{{"XDG_CONFIG_HOME", "/x/config"}}, "/x/config/Quillfen/apps"},
      // A relative or empty XDG value is ignored, as the base-directory rules say.
      {{{"XDG_CONFIG_HOME", "config"}, {"HOME", "/home/u"}}, "/home/u/.config/Quillfen/apps"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/Quillfen/apps"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/Quillfen/apps"},
      {{{"HOME", "home/u"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{{"XDG_CONFIG_HOME", "config"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(AppCardDir(EnvWith(c.env)), c.want) << shown;
  }
}

TEST(WriteAppCard, PrivateFileInPrivateFolderReplacedWhole) {
  testing::TempDir tmp;
  fs::path folder = tmp.path() / "Quillfen" / "apps";
  auto card = Card();
  ASSERT_TRUE(WriteAppCard(folder, card));
  card.account = "";
  card.port = 5000;
  // The second write meets an existing card and must replace it, so port 5000 has to appear below
  // instead of 4312.
  ASSERT_TRUE(WriteAppCard(folder, card));
  auto doc = nlohmann::json::parse(Read(folder / "canvas.json"));
  EXPECT_EQ(doc["endpoint"], "http://127.0.0.1:5000");
  EXPECT_EQ(doc["account"], "");  // signed out: empty, not missing
  // WriteAppCard takes the process id itself; the caller does not supply it.
  EXPECT_EQ(doc["pid"], static_cast<long>(::getpid()));
  EXPECT_GT(doc["updatedAt"].get<std::int64_t>(), 0);
  EXPECT_EQ(Mode(folder / "canvas.json"), 0600u);
  EXPECT_EQ(Mode(folder), 0700u);
  // Only the card is left: the temporary was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(WriteAppCard, AWideTemporaryLeftBehindIsNarrowedAndALinkIsNotFollowed) {
  testing::TempDir tmp;
  fs::path folder = tmp.path() / "apps";
  fs::create_directories(folder);
  // This must equal the temporary name that WriteAppCard builds, or the test would pass without
  // touching the leftover file.
  std::string temp = "canvas." + std::to_string(::getpid()) + ".json.tmp";
  Write(folder / temp, "old");
  // Mode 0777 on the leftover: if the write kept it, the renamed card would be open to everyone.
  fs::permissions(folder / temp, fs::perms::all);
  ASSERT_TRUE(WriteAppCard(folder, Card()));
  EXPECT_EQ(Mode(folder / "canvas.json"), 0600u);

  // A link in the temporary's place would send the secret elsewhere: the write fails instead.
  Write(tmp.path() / "elsewhere", "untouched");
  // The name is free again because the first write renamed its temporary to canvas.json.
  fs::create_symlink(tmp.path() / "elsewhere", folder / temp);
  auto written = WriteAppCard(folder, Card());
  EXPECT_FALSE(written);
  EXPECT_EQ(Read(tmp.path() / "elsewhere"), "untouched");
}

TEST(RemoveAppCard, OnlyOursWhenOwnedOnlyStaleWhenTheServerFailed) {
  testing::TempDir tmp;
  const fs::path card = tmp.path() / "canvas.json";
  std::string mine(64, 'a'), theirs(64, 'b');
  // Only the two fields that the removal functions look at are needed.
  auto withPid = [&](long pid, const std::string& secret) {
    return nlohmann::json{{"pid", pid}, {"secret", secret}}.dump();
  };
  // The exit rows use pid 1 to show that only the secret counts there. The stale rows carry the
  // other secret to show that only the process counts. The pid 999999999 lies above the highest
  // that Linux hands out, so no process can have it.
  struct Case {
    const char* what;
    std::string content;  // "" for no card
    bool ifOwned;         // RemoveAppCardIfOwned with mine, else RemoveStaleAppCard
    bool kept;
  } cases[] = {
      {"our card at exit", withPid(1, mine), true, false},
      {"another instance's card at exit", withPid(1, theirs), true, true},
      {"a card that is not JSON at exit", "{not json", true, true},
      {"a card whose secret is no text", R"({"secret":5})", true, true},
      {"no card at exit", "", true, false},
      {"a running instance's card", withPid(::getpid(), theirs), false, true},
      {"a card of a process that is gone", withPid(999999999, theirs), false, false},
      {"a card naming no process", "garbage", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // A card kept by the previous row would otherwise still be there for the row that expects
    // none.
    fs::remove(card, ec);
    if (!c.content.empty()) Write(card, c.content);
    if (c.ifOwned) {
      RemoveAppCardIfOwned(tmp.path(), "canvas", mine);
    } else {
      RemoveStaleAppCard(tmp.path(), "canvas");
    }
    EXPECT_EQ(fs::exists(card), c.kept && !c.content.empty());
  }
}

}  // namespace
}  // namespace quillfen::kit
