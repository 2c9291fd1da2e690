/*
 * Checks how Load picks each setting among options, environment, config.json and defaults, and
 * that config.json and protected DSNs survive a round trip. The Load tests share a fixture that
 * clears the variables involved and points HOME at a temporary folder, so the machine's own
 * settings do not leak in. Many precedence and error rules sit in one table run through a single
 * test body. The process environment is shared state, which is why the fixture resets it before
 * each test.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "testkit/testkit.h"

namespace loomhall::config {
namespace {

// Clearing these before each test also undoes what a table case set. A further variable that Load
// comes to read belongs in this list, or one test could change the next.
const char* kVars[] = {"CANVAS_DATA_DIR",      "CANVAS_ADDR",      "CANVAS_HOME_URL",
                       "CANVAS_HOME_APP_CODE", "CANVAS_DB_DRIVER", "CANVAS_DB_DSN",
                       "CANVAS_PROJECTS_DIR",  "XDG_CONFIG_HOME"};

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* v : kVars) ::unsetenv(v);
    ::setenv("HOME", home.path().c_str(), 1);
  }
  // The temporary stream closes at the end of its statement, so the whole text is written before
  // Load reads it.
  void writeConfig(const std::string& text) {
    std::filesystem::create_directories(data.path());
    std::ofstream(data.path() / "config.json") << text;
  }
  // Put in front because parsing ends at the first non-option: behind "extra" the folder would not
  // be seen and Load would use the default one.
  std::vector<std::string> withData(std::vector<std::string> args) {
    args.insert(args.begin(), {"-data-dir", data.path().string()});
    return args;
  }
  testkit::TempDir home{"qf-home-"};
  testkit::TempDir data{"qf-cfg-"};
};

// No data folder is passed, so the path comes from HOME; with XDG_CONFIG_HOME unset, the base is
// .config below it.
TEST_F(LoadTest, DefaultsWithNothingGiven) {
  auto cfg = Load({});
  ASSERT_TRUE(cfg) << cfg.error().message;
  auto expectData = (home.path() / ".config" / "QuillfenCanvas").string();
  EXPECT_EQ(cfg->dataDir, expectData);
  EXPECT_TRUE(std::filesystem::is_directory(expectData));
  EXPECT_EQ(cfg->addr, "127.0.0.1:18080");
  EXPECT_EQ(cfg->homeURL, kDefaultHomeURL);
  EXPECT_EQ(cfg->homeAppCode, "canvas");
  EXPECT_EQ(cfg->db.driver, "sqlite");
  EXPECT_EQ(cfg->db.dsn, expectData + "/canvas.db");
  EXPECT_EQ(cfg->projectsDir, (home.path() / "Documents" / "QuillfenCanvas").string());
  EXPECT_EQ(cfg->parentPID, 0);
}

// Filled by position, so fields left off at the end stay empty and unchecked. An error case needs
// six empty strings between file and error.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  const char* file;  // config.json content, nullptr for none
  // Expected values ("" = not checked) or the error text.
  std::string addr, homeURL, driver, dsn, projects, appCode, error;
};

class LoadTable : public LoadTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LoadTable, Resolves) {
  const Case& c = GetParam();
  for (const auto& [k, v] : c.env) ::setenv(k.c_str(), v.c_str(), 1);
  if (c.file) writeConfig(c.file);
  auto cfg = Load(withData(c.args));
  if (!c.error.empty()) {
    ASSERT_FALSE(cfg);
    // Only the start is compared, since the JSON parser's own text follows the fixed prefix in the
    // InvalidConfigJSON case.
    EXPECT_EQ(cfg.error().message.substr(0, c.error.size()), c.error);
    return;
  }
  ASSERT_TRUE(cfg) << cfg.error().message;
  if (!c.addr.empty()) {
    EXPECT_EQ(cfg->addr, c.addr);
  }
  if (!c.homeURL.empty()) {
    EXPECT_EQ(cfg->homeURL, c.homeURL);
  }
  if (!c.driver.empty()) {
    EXPECT_EQ(cfg->db.driver, c.driver);
  }
  if (!c.dsn.empty()) {
    EXPECT_EQ(cfg->db.dsn, c.dsn);
  }
  if (!c.projects.empty()) {
    EXPECT_EQ(cfg->projectsDir, c.projects);
  }
  if (!c.appCode.empty()) {
    EXPECT_EQ(cfg->homeAppCode, c.appCode);
  }
}

// "MariaDB" is lower-cased to "mariadb", then stored as "mysql". In EnvHomeURLTrailingSlashes the
// variable beats the file and loses both slashes. EnvDriverPairsWithFileDSN ends with sqlite and
// the file's DSN, since the two are chosen apart. Case names become test names, so they must be
// unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Config, LoadTable,
    ::testing::Values(
        Case{"BlankOptionCountsAsMissing",
             {"-addr", "   "},
             {{"CANVAS_ADDR", "127.0.0.1:7000"}},
             nullptr,
             "127.0.0.1:7000"},
        Case{"ValueIsTrimmed", {"--addr", "  127.0.0.1:0 "}, {}, nullptr, "127.0.0.1:0"},
        Case{"EqualsForm",
             {"--addr=127.0.0.1:5", "-home-app-code= x "},
             {},
             nullptr,
             "127.0.0.1:5",
             "",
             "",
             "",
             "",
             "x"},
        Case{"EnvHomeURLTrailingSlashes",
             {},
             {{"CANVAS_HOME_URL", "http://h.test//"}},
             R"({"home_url":"http://file.test"})",
             "",
             "http://h.test"},
        Case{"OptionBeatsEnvBeatsFile",
             {"-home-url", "http://opt.test/"},
             {{"CANVAS_HOME_URL", "http://env.test"}},
             R"({"home_url":"http://file.test"})",
             "",
             "http://opt.test"},
        Case{"FileHomeURL", {}, {}, R"({"home_url":"http://file.test/"})", "", "http://file.test"},
        Case{"MariaDBBecomesMysql",
             {"-db-driver", "MariaDB", "-db-dsn", "u:p@tcp(127.0.0.1:3306)/x"},
             {},
             nullptr,
             "",
             "",
             "mysql",
             "u:p@tcp(127.0.0.1:3306)/x"},
        Case{"MysqlWithoutDSN",
             {"-db-driver", "mysql"},
             {},
             nullptr,
             "",
             "",
             "",
             "",
             "",
             "",
             "db.driver=mysql 时必须配置 db.dsn"},
        Case{"UnsupportedDriverQuotedLowerCase",
             {"-db-driver", "Oracle"},
             {},
             nullptr,
             "",
             "",
             "",
             "",
             "",
             "",
             "不支持的数据库驱动: \"oracle\"(可选 sqlite | mysql)"},
        Case{"EnvDriverPairsWithFileDSN",
             {},
             {{"CANVAS_DB_DRIVER", "sqlite"}},
             R"({"db":{"driver":"mysql","dsn":"u:p@tcp(h:1)/d"}})",
             "",
             "",
             "sqlite",
             "u:p@tcp(h:1)/d"},
        Case{"FileDSNIgnoredWithoutDriver",
             {},
             {},
             R"({"db":{"driver":"","dsn":"u:p@tcp(h:1)/d"}})",
             "",
             "",
             "sqlite"},
        Case{"FileProjectsDirBelowEnv",
             {},
             {{"CANVAS_PROJECTS_DIR", "/p/env"}},
             R"({"projects_dir":"/p/file"})",
             "",
             "",
             "",
             "",
             "/p/env"},
        Case{"FileProjectsDir", {}, {}, R"({"projects_dir":"/p/file"})", "", "", "", "", "/p/file"},
        Case{"InvalidConfigJSON",
             {},
             {},
             "{not json",
             "",
             "",
             "",
             "",
             "",
             "",
             "读取 config.json 失败: "},
        Case{"HelpRequested", {"-h"}, {}, nullptr, "", "", "", "", "", "", "flag: help requested"},
        Case{"UnknownOption",
             {"-bogus", "1"},
             {},
             nullptr,
             "",
             "",
             "",
             "",
             "",
             "",
             "flag provided but not defined: -bogus"},
        Case{"BadParentPID",
             {"-parent-pid", "abc"},
             {},
             nullptr,
             "",
             "",
             "",
             "",
             "",
             "",
             "invalid value \"abc\" for flag -parent-pid"},
        Case{"MissingValue",
             {"-addr"},
             {},
             nullptr,
             "",
             "",
             "",
             "",
             "",
             "",
             "flag needs an argument: -addr"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, SqliteDSNDefaultsIntoDataDir) {
  auto cfg = Load(withData({}));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->db.dsn, (data.path() / "canvas.db").string());
}

// 42 is read before "extra" ends the options; the "-addr bogus" behind it is not parsed, so the
// address stays the default.
TEST_F(LoadTest, ParsingStopsAtFirstNonOption) {
  auto cfg = Load(withData({"-parent-pid", "42", "extra", "-addr", "bogus"}));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->parentPID, 42);
  EXPECT_EQ(cfg->addr, "127.0.0.1:18080");
}

// A regular file stands where a parent folder is needed, so creating "sub" below it fails whatever
// rights the user has.
TEST_F(LoadTest, DataDirCannotBeCreated) {
  auto blocker = data.path() / "file";
  std::ofstream(blocker) << "x";
  auto cfg = Load({"-data-dir", (blocker / "sub").string()});
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(cfg.error().message.starts_with("创建数据目录失败: ")) << cfg.error().message;
}

// The empty home_url is left out, and projects_dir precedes db because EncodeFile sets them in
// that order. The exact text is compared, so a changed indent or an added final line end fails
// here. The DSN comes back unchanged, as neither WriteFile nor ReadFile converts it.
TEST(FileConfig, WriteThenReadKeepsOrderAndMode) {
  testkit::TempDir dir;
  FileConfig fc{"", "/projects", {"mysql", "u:x@tcp(h:1)/d"}};
  ASSERT_TRUE(WriteFile(dir.path().string(), fc));
  auto text = std::ifstream(dir.path() / "config.json");
  std::string body((std::istreambuf_iterator<char>(text)), {});
  EXPECT_EQ(body,
            "{\n  \"projects_dir\": \"/projects\",\n  \"db\": {\n    \"driver\": \"mysql\",\n    "
            "\"dsn\": "
            "\"u:x@tcp(h:1)/d\"\n  }\n}");
  auto perms = std::filesystem::status(dir.path() / "config.json").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto back = ReadFile(dir.path().string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->projectsDir, "/projects");
  EXPECT_EQ(back->db.dsn, "u:x@tcp(h:1)/d");
}

// Load goes on without a config.json only on this code; any other error would stop it.
TEST(FileConfig, MissingFileIsNotExist) {
  testkit::TempDir dir;
  auto r = ReadFile(dir.path().string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::NotExist));
}

TEST(DSNProtection, PasswordLeavesNoClearTextAndComesBack) {
  testkit::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  for (std::string dsn :
       {"root:s3cr@t:pw@tcp(127.0.0.1:3306)/canvas?parseTime=true", "u:p@unix(/run/s.sock)/db"}) {
    auto sealed = ProtectDSN(dsn);
    ASSERT_TRUE(sealed) << sealed.error().message;
    size_t s = 0, e = 0;
    // The span must be found again after sealing, since UnprotectDSN locates the protected
    // password the same way.
    ASSERT_TRUE(DSNPasswordSpan(*sealed, s, e));
    std::string pw = sealed->substr(s, e - s);
    EXPECT_EQ(pw.find_first_of(":@"), std::string::npos) << *sealed;
    EXPECT_EQ(sealed->find("s3cr@t"), std::string::npos);
    // Text up to and including the first ':' is untouched: "root:" in the first DSN, "u:" in the
    // second.
    EXPECT_EQ(sealed->substr(0, s), dsn.substr(0, dsn.find(':') + 1));
    auto plain = UnprotectDSN(*sealed);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, dsn);
  }
  // A clear DSN and one without a password stay as they are.
  EXPECT_EQ(*UnprotectDSN("u:plain@tcp(h:1)/d"), "u:plain@tcp(h:1)/d");
  // The only ':' lies after the '@', so no password is found and the text is returned as it is.
  EXPECT_EQ(*ProtectDSN("u@tcp(h:1)/d"), "u@tcp(h:1)/d");
}

}  // namespace
}  // namespace loomhall::config
