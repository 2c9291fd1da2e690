/*
 * Keeps secrets in one JSON object on disk, with key names in plain text and each value protected
 * by the platform layer. Set and Delete load the whole file, change one entry and write it all
 * back, so the lock has to cover load and save together. Load separates a missing file, which
 * counts as empty, from a damaged one: Get and Delete refuse a damaged file, while Set moves it
 * aside and starts a new one. The page's commands run these calls as Runtime tasks and turn their
 * results into answers.
 */
#include "lib/secret_store.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "platform/secret.h"

namespace quillfen::shell {

namespace {

constexpr std::string_view kReadFailed = "读取密钥文件失败: ";
constexpr std::string_view kWriteFailed = "保存密钥失败: ";

// When damaged is set, entries is an empty object, so Set can go on from it once the old file is
// moved.
struct Loaded {
  nlohmann::json entries = nlohmann::json::object();
  bool damaged = false;  // the file is there but is not ours to read
};

// Callers hold mu_. An unreadable file is an error, but unreadable content is not: it comes back
// as damaged and the caller decides.
std::expected<Loaded, std::string> Load(const std::filesystem::path& file) {
  if (file.empty()) return std::unexpected(std::string(kReadFailed) + "找不到用户配置目录");
  auto text = loomhall::ReadWholeFile(file);
  if (!text) {
    // Nothing has been stored yet, so a first Get finds no value and a first Set starts from an
    // empty object.
    if (text.error().is(loomhall::Code::NotExist)) return Loaded{};
    return std::unexpected(std::string(kReadFailed) + text.error().message);
  }
  Loaded out;
  // With exceptions off, a syntax error gives a discarded value, which is not an object and so
  // ends up as damaged.
  out.entries = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  bool ok = out.entries.is_object();
  // ok is tested first because it.key() throws on anything but an object. One entry that is not
  // text or has an invalid key marks the whole file damaged.
  for (auto it = out.entries.begin(); ok && it != out.entries.end(); ++it) {
    ok = it->is_string() && CheckSecretKey(it.key()).has_value();
  }
  if (!ok) {
    out.entries = nlohmann::json::object();
    out.damaged = true;
  }
  return out;
}

// Callers hold mu_ and have been through Load, which has already refused an empty path.
std::expected<void, std::string> Save(const std::filesystem::path& file,
                                      const nlohmann::json& entries) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(std::string(kWriteFailed) + ec.message());
  // Replaces the file in one step, so an interrupted write leaves the previous content in place.
  auto written = loomhall::WriteFileAtomic(file, entries.dump(), 0600);
  if (!written) return std::unexpected(std::string(kWriteFailed) + written.error().message);
  return {};
}

// A damaged file is kept beside under another name, so a rewrite loses nothing that a
// person might still recover from it.
std::expected<void, std::string> SetAside(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::rename(file, file.string() + ".damaged", ec);
  if (ec)
    return std::unexpected(std::string(kWriteFailed) + "密钥文件已损坏且无法移开: " + ec.message());
  return {};
}

std::string DamagedText(const std::filesystem::path& file) {
  return std::string(kReadFailed) + "密钥文件 " + file.string() + " 已损坏";
}

}  // namespace

std::expected<void, std::string> CheckSecretKey(std::string_view key) {
  bool ok = !key.empty() && key.size() <= kMaxSecretKey;
  // ASCII only, whatever locale the host set.
  for (char c : key) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == ':' || c == '-');
  }
  if (!ok)
    return std::unexpected(std::string("密钥名无效: 只能由 1 到 128 个字母、数字或 ._:- 组成"));
  return {};
}

std::expected<void, std::string> CheckSecretValue(std::string_view value) {
  if (value.size() > kMaxSecretValue)
    return std::unexpected(std::string("密钥值过长: 最多 65536 字节"));
  return {};
}

std::filesystem::path DefaultSecretFile() {
  std::string folder = loomhall::platform::SecretFolder();
  if (folder.empty()) return {};
  return std::filesystem::path(folder) / "secrets.json";
}

SecretStore::SecretStore(std::filesystem::path file) : file_(std::move(file)) {
  // An empty path is not an error here; Load reports it on each later call.
  if (file_.empty()) return;
  // The atomic write's temporaries are the file's name + ".tmp-" + a unique suffix.
  std::string prefix = file_.filename().string() + ".tmp-";
  std::error_code ec;
  // When the folder does not exist, the error code form gives an end iterator and the loop does
  // not run. A temporary that cannot be removed is left without a report.
  for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

std::expected<std::optional<std::string>, std::string> SecretStore::Get(std::string_view key) {
  if (auto ok = CheckSecretKey(key); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mu_);
  auto loaded = Load(file_);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->damaged) return std::unexpected(DamagedText(file_));
  auto it = loaded->entries.find(key);
  if (it == loaded->entries.end()) return std::nullopt;
  // get_ref throws on another type, but Load has already checked that each entry is text.
  const auto& stored = it->get_ref<const std::string&>();
  // Every value of this file is written protected; a plain one was put there by someone else.
  if (!loomhall::platform::IsProtected(stored))
    return std::unexpected(std::string(kReadFailed) + std::string(key) + " 未受保护");
  auto plain = loomhall::platform::Unprotect(stored);
  if (!plain)
    return std::unexpected(std::string(kReadFailed) + std::string(key) + ": " +
                           plain.error().message);
  return std::optional<std::string>(std::move(*plain));
}

// The value is protected before the lock is taken and the file is touched, so a failure there
// changes nothing on disk.
std::expected<void, std::string> SecretStore::Set(std::string_view key, std::string_view value) {
  if (auto ok = CheckSecretKey(key); !ok) return ok;
  if (auto ok = CheckSecretValue(value); !ok) return ok;
  auto sealed = loomhall::platform::Protect(value);
  if (!sealed) return std::unexpected(std::string(kWriteFailed) + sealed.error().message);
  std::lock_guard lock(mu_);
  auto loaded = Load(file_);
  if (!loaded) return std::unexpected(loaded.error());
  // Moved only now, when there is a new value to write. entries is empty, so the new file will
  // hold just this key.
  if (loaded->damaged) {
    if (auto aside = SetAside(file_); !aside) return aside;
  }
  loaded->entries[std::string(key)] = std::move(*sealed);
  return Save(file_, loaded->entries);
}

std::expected<void, std::string> SecretStore::Delete(std::string_view key) {
  if (auto ok = CheckSecretKey(key); !ok) return ok;
  std::lock_guard lock(mu_);
  auto loaded = Load(file_);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->damaged) return std::unexpected(DamagedText(file_));
  // No entry was removed, so the file is not rewritten, nor created if it was missing.
  if (loaded->entries.erase(std::string(key)) == 0) return {};
  return Save(file_, loaded->entries);
}

// The handlers keep references to runtime and store, so both must outlive the registry's use and
// the running tasks.
void RegisterSecretCommands(CommandRegistry& commands, Runtime& runtime, SecretStore& store) {
  // Each runs as its own task and answers once; a runtime that is closing answers at once.
  auto async = [&runtime](CommandCall& call, std::function<Answer()> work) {
    auto reply = call.reply;
    // Spawn returns false without running the task, so just one of the two replies is given. The
    // handlers copy key and value into work because the task can outlive the call.
    if (!runtime.Spawn([reply, work = std::move(work)](std::stop_token) { reply(work()); })) {
      reply(std::unexpected(std::string("程序正在退出")));
    }
  };
  auto toAnswer = [](std::expected<void, std::string> r) -> Answer {
    if (!r) return std::unexpected(r.error());
    return nlohmann::json();
  };
  commands.Add("secret_get", {{"key", ArgType::Text, true}}, [&store, async](CommandCall call) {
    std::string key = call.args.at("key").get<std::string>();
    async(call, [&store, key]() -> Answer {
      auto got = store.Get(key);
      if (!got) return std::unexpected(got.error());
      // A missing key answers null, while a stored empty value answers an empty text.
      return *got ? nlohmann::json(**got) : nlohmann::json();
    });
  });
  commands.Add("secret_set", {{"key", ArgType::Text, true}, {"value", ArgType::Text, true}},
               [&store, async, toAnswer](CommandCall call) {
                 std::string key = call.args.at("key").get<std::string>();
                 std::string value = call.args.at("value").get<std::string>();
                 async(call,
                       [&store, key, value, toAnswer] { return toAnswer(store.Set(key, value)); });
               });
  commands.Add("secret_delete", {{"key", ArgType::Text, true}},
               [&store, async, toAnswer](CommandCall call) {
                 std::string key = call.args.at("key").get<std::string>();
                 async(call, [&store, key, toAnswer] { return toAnswer(store.Delete(key)); });
               });
}

}  // namespace quillfen::shell
