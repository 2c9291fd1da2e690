/*
 * Exercises the secret store on a real file in a temporary configuration folder, first directly
 * and then through the commands the page uses. The direct tests look at the bytes and names on
 * disk as well as at returned values, and plant damaged, forged or leftover files to see what the
 * store does with them. The command tests send calls through the dispatcher and wait for each
 * answer, which also covers argument checks and page origins.
 */
#include "lib/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "config/app_config.h"
#include "lib/app.h"
#include "testkit/testkit.h"

namespace quillfen::shell {
namespace {

namespace fs = std::filesystem;

using Got = std::expected<std::optional<std::string>, std::string>;
// Spells out the type for comparisons: Get has three outcomes, and a bare string would not show
// whether a value, no value or an error is meant.
Got Some(std::string v) {
  return std::optional<std::string>(std::move(v));
}
Got None() {
  return std::optional<std::string>();
}

// Each test gets its own configuration folder, and so its own protection key.
class SecretStoreTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so store's constructor sees no folder yet. The variable has
  // to be set before the first Set, which needs the protection key.
  void SetUp() override { setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  testing::TempDir tmp;
  // Written out by hand, so a change of folder or file name in DefaultSecretFile shows up in the
  // first test.
  fs::path file = tmp.path() / "QuillfenCanvas" / "secrets.json";
  SecretStore store{file};
};

TEST_F(SecretStoreTest, LivesBesideTheProtectionKey) {
  EXPECT_EQ(DefaultSecretFile(), file);
}

TEST_F(SecretStoreTest, KeepsValuesProtectedInAPrivateFile) {
  const std::string token = "qf_session_7f3a9c";
  ASSERT_TRUE(store.Set("canvas.token", token));
  ASSERT_TRUE(store.Set("driftboard:ai_config_store", "{\"apiKey\":\"sk-秘密\"}"));
  EXPECT_EQ(store.Get("canvas.token"), Some(token));
  EXPECT_EQ(store.Get("driftboard:ai_config_store"), Some("{\"apiKey\":\"sk-秘密\"}"));
  EXPECT_EQ(store.Get("never.set"), None());

  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string onDisk = testing::ReadFile(file);
  // Only values are protected; the key names stay readable in the file.
  EXPECT_EQ(onDisk.find(token), std::string::npos);
  EXPECT_EQ(onDisk.find("sk-"), std::string::npos);
  // Only the file and the key: no temporary of the atomic writes stays behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"secret.key", "secrets.json"}));

  // Another store on the same file (a later start of the program) reads the same values.
  SecretStore again(file);
  EXPECT_EQ(again.Get("canvas.token"), Some(token));
}

TEST_F(SecretStoreTest, SetReplacesAndDeleteRemovesOnlyItsKey) {
  ASSERT_TRUE(store.Set("a", "1"));
  ASSERT_TRUE(store.Set("b", "2"));
  ASSERT_TRUE(store.Set("a", "3"));
  EXPECT_EQ(store.Get("a"), Some("3"));
  ASSERT_TRUE(store.Delete("a"));
  EXPECT_EQ(store.Get("a"), None());
  EXPECT_EQ(store.Get("b"), Some("2"));
  EXPECT_TRUE(store.Delete("a")) << "deleting what is gone succeeds";
  // The folder does not exist, so Load gives an empty object and Delete succeeds without writing.
  EXPECT_TRUE(SecretStore(tmp.path() / "none" / "secrets.json").Delete("x"));
  ASSERT_TRUE(store.Set("empty", ""));
  // An empty value is stored and is not the same as a missing key.
  EXPECT_EQ(store.Get("empty"), Some(""));
}

TEST_F(SecretStoreTest, RefusesBadKeysAndValuesAndKeepsWhatIsStored) {
  ASSERT_TRUE(store.Set("canvas.token", "kept"));
  const std::string keyError = "密钥名无效: 只能由 1 到 128 个字母、数字或 ._:- 组成";
  // Rows sit on both sides of the limits: a key of 128 bytes passes and 129 fails, a value of
  // 65536 bytes passes and one more fails. The last row aims at an existing key to show that a
  // refused Set leaves the old value.
  struct Case {
    std::string key, value, want;  // want "" : accepted
  } cases[] = {
      {"A-z_0.9:x", "v", ""},
      {std::string(128, 'k'), "v", ""},
      {"big", std::string(kMaxSecretValue, 'v'), ""},
      {"", "v", keyError},
      {std::string(129, 'k'), "v", keyError},
      {"a/b", "v", keyError},
      {"../secret.key", "v", keyError},
      {"a b", "v", keyError},
      {"中文", "v", keyError},
      {std::string("a\0b", 3), "v", keyError},
      {"canvas.token", std::string(kMaxSecretValue + 1, 'v'), "密钥值过长: 最多 65536 字节"},
  };
  for (const auto& c : cases) {
    auto set = store.Set(c.key, c.value);
    if (c.want.empty()) {
      EXPECT_TRUE(set) << c.key << ": " << set.error();
      EXPECT_EQ(store.Get(c.key), Some(c.value)) << c.key;
      continue;
    }
    // Stops the test on an unexpected success, since error() may not be read then.
    ASSERT_FALSE(set) << c.key;
    EXPECT_EQ(set.error(), c.want);
    // Get and Delete must refuse a bad key too, instead of calling it absent. The oversized
    // value's row is left out because its key is valid, and Delete would remove the entry checked
    // at the end.
    if (c.want == keyError) {
      EXPECT_EQ(store.Get(c.key), Got(std::unexpected(keyError))) << c.key;
      EXPECT_EQ(store.Delete(c.key), std::unexpected(keyError)) << c.key;
    }
  }
  EXPECT_EQ(store.Get("canvas.token"), Some("kept"));
}

TEST_F(SecretStoreTest, AStartSweepsTemporariesOfInterruptedWrites) {
  ASSERT_TRUE(store.Set("canvas.token", "kept"));
  fs::path dir = file.parent_path();
  // Only the first of these three names begins with secrets.json.tmp- and may go. The second is a
  // damaged copy kept for recovery, the third belongs to another file.
  testing::WriteFile(dir / "secrets.json.tmp-a1B2c3", "{\"canvas.token\":\"half");
  testing::WriteFile(dir / "secrets.json.damaged", "old");
  testing::WriteFile(dir / "other.tmp-a1B2c3", "not ours");
  // The sweep happens in the constructor, so a second store is needed to set it off.
  SecretStore restarted(file);
  EXPECT_FALSE(fs::exists(dir / "secrets.json.tmp-a1B2c3"));
  EXPECT_TRUE(fs::exists(dir / "secrets.json.damaged"));
  EXPECT_TRUE(fs::exists(dir / "other.tmp-a1B2c3"));
  EXPECT_EQ(restarted.Get("canvas.token"), Some("kept"));
  SecretStore nowhere(tmp.path() / "missing" / "secrets.json");  // no folder yet: nothing to do
}

TEST_F(SecretStoreTest, ADamagedFileIsSetAsideNotOverwritten) {
  testing::WriteFile(file, "{not json");
  auto got = store.Get("canvas.token");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "读取密钥文件失败: 密钥文件 " + file.string() + " 已损坏");
  EXPECT_FALSE(store.Delete("canvas.token"));
  // Neither the failed read nor the refused delete touched the damaged file.
  EXPECT_EQ(testing::ReadFile(file), "{not json");

  // Set is the one call that goes on: it renames the old file and writes a new one.
  ASSERT_TRUE(store.Set("canvas.token", "new"));
  EXPECT_EQ(store.Get("canvas.token"), Some("new"));
  EXPECT_EQ(testing::ReadFile(file.string() + ".damaged"), "{not json");
}

TEST_F(SecretStoreTest, AValueNotWrittenByTheStoreIsNotReturned) {
  ASSERT_TRUE(store.Set("other", "fine"));
  auto entries = nlohmann::json::parse(testing::ReadFile(file));
  // Text under a valid key, so the file as a whole loads and only the check for protection rejects
  // this entry.
  entries["canvas.token"] = "plain-token";
  // Has the prefix of a protected value, so it gets as far as Unprotect and fails there.
  entries["forged"] = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  testing::WriteFile(file, entries.dump());
  EXPECT_EQ(store.Get("canvas.token"),
            Got(std::unexpected(std::string("读取密钥文件失败: canvas.token 未受保护"))));
  auto forged = store.Get("forged");
  ASSERT_FALSE(forged);
  // Only the start is compared, because the rest of the text comes from the platform layer.
  EXPECT_TRUE(forged.error().starts_with("读取密钥文件失败: forged: ")) << forged.error();
  // Bad neighbours do not make a good entry unreadable.
  EXPECT_EQ(store.Get("other"), Some("fine"));
}

// Eight threads store 5 keys each, 40 in all. If load and save were not under one lock, two
// threads could start from the same content and the later save would drop the other's key. Protect
// runs outside that lock, so it is called concurrently here as well.
TEST_F(SecretStoreTest, ConcurrentSetsAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto key = "k" + std::to_string(t) + "." + std::to_string(i);
        EXPECT_TRUE(store.Set(key, key + "-value"));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 5; ++i) {
      auto key = "k" + std::to_string(t) + "." + std::to_string(i);
      EXPECT_EQ(store.Get(key), Some(key + "-value")) << key;
    }
  }
}

// The commands as the page calls them, through the program's own access rules.
class SecretCommandsTest : public SecretStoreTest {
 protected:
  void SetUp() override {
    // The base sets the configuration folder first; commands have to be registered before the
    // first Call.
    SecretStoreTest::SetUp();
    RegisterSecretCommands(commands, runtime, store);
  }
  Answer Call(std::string_view cmd, nlohmann::json args,
              CallOrigin origin = {"main", "app://localhost/index.html"}) {
    std::promise<Answer> answer;
    dispatcher.Invoke(cmd, args, origin, [&](Answer a) { answer.set_value(std::move(a)); });
    // Blocks until the answer is in, even when a runtime thread gives it, so each step of a test
    // sees the effect of the one before.
    return answer.get_future().get();
  }

  AccessControl acl{BuildAccessRules({})};
  CommandRegistry commands;
  // Members are destroyed in reverse order, so the runtime joins its tasks before the registry and
  // the base class's store go away.
  Runtime runtime;
  Dispatcher dispatcher{acl, commands};
};

TEST_F(SecretCommandsTest, SetGetDeleteFromThePage) {
  EXPECT_EQ(Call("secret_get", {{"key", "canvas.token"}}), nlohmann::json());
  EXPECT_EQ(Call("secret_set", {{"key", "canvas.token"}, {"value", "tok-1"}}), nlohmann::json());
  EXPECT_EQ(Call("secret_get", {{"key", "canvas.token"}}), nlohmann::json("tok-1"));
  EXPECT_EQ(Call("secret_delete", {{"key", "canvas.token"}}), nlohmann::json());
  EXPECT_EQ(Call("secret_get", {{"key", "canvas.token"}}), nlohmann::json());
}

TEST_F(SecretCommandsTest, RefusesBadCallsBeforeTouchingTheFile) {
  ASSERT_EQ(Call("secret_set", {{"key", "canvas.token"}, {"value", "kept"}}), nlohmann::json());
  // The refusals come from different layers: the dispatcher rejects missing or mistyped arguments
  // and foreign pages, while the key with a blank passes it and is refused by the store. The
  // origin texts name the page without its path.
  struct Case {
    std::string cmd;
    nlohmann::json args;
    CallOrigin origin;
    std::string want;
  } cases[] = {
      {"secret_set",
       {{"key", "canvas.token"}},
       {"main", "app://localhost/"},
       "命令 secret_set 的参数 value 无效: 缺少必需的参数"},
      {"secret_set",
       {{"key", "canvas.token"}, {"value", 5}},
       {"main", "app://localhost/"},
       "命令 secret_set 的参数 value 无效: 应为文本"},
      {"secret_get",
       nlohmann::json::object(),
       {"main", "app://localhost/"},
       "命令 secret_get 的参数 key 无效: 缺少必需的参数"},
      {"secret_delete",
       {{"key", "a b"}},
       {"main", "app://localhost/"},
       "密钥名无效: 只能由 1 到 128 个字母、数字或 ._:- 组成"},
      {"secret_set",
       {{"key", "canvas.token"}, {"value", "stolen"}},
       {"main", "https://example.com/"},
       "命令 secret_set 未被访问控制列表允许(页面 https://example.com 不是本程序的内容)"},
      {"secret_delete",
       {{"key", "canvas.token"}},
       {"main", "http://127.0.0.1:5173/"},
       "命令 secret_delete 未被访问控制列表允许(页面 http://127.0.0.1:5173 不是本程序的内容)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.cmd, c.args, c.origin), std::unexpected(c.want)) << c.cmd << c.args.dump();
  }
  // Neither the foreign page's set nor its delete reached the stored value.
  EXPECT_EQ(Call("secret_get", {{"key", "canvas.token"}}), nlohmann::json("kept"));
}

}  // namespace
}  // namespace quillfen::shell
