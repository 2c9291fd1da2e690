// The page's secrets (session token, provider keys) at rest: one 0600 file in the user's
// configuration folder, each value protected with this user's key.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "lib/runtime.h"

namespace quillfen::shell {

inline constexpr size_t kMaxSecretKey = 128;
inline constexpr size_t kMaxSecretValue = 64 * 1024;

// Keys are 1 to 128 letters, digits and "._:-"; values at most 64 KiB.
std::expected<void, std::string> CheckSecretKey(std::string_view key);
std::expected<void, std::string> CheckSecretValue(std::string_view value);

// The secrets file beside the protection key; "" when there is no configuration folder.
std::filesystem::path DefaultSecretFile();

// Thread-safe: mu_ is held around every read and rewrite of the file, so concurrent sets of
// different keys all land.
class SecretStore {
 public:
  // Removes what an interrupted write of an earlier run left beside the file.
  explicit SecretStore(std::filesystem::path file);

  std::expected<std::optional<std::string>, std::string> Get(std::string_view key);
  std::expected<void, std::string> Set(std::string_view key, std::string_view value);
  // Deleting a key that is not there succeeds.
  std::expected<void, std::string> Delete(std::string_view key);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::mutex mu_;
  std::filesystem::path file_;
};

// secret_get {key} (text or null), secret_set {key, value} and secret_delete {key}, run on
// the runtime so file and key work stay off the host's main thread.
void RegisterSecretCommands(CommandRegistry& commands, Runtime& runtime, SecretStore& store);

}  // namespace quillfen::shell
