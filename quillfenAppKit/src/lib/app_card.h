// The app card: the file through which an outside agent finds this instance's loopback server
// and its bearer secret, and the secret itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/shared_folder.h"

namespace quillfen::kit {

struct AppCard {
  std::string app;
  std::string name;
  std::string version;
  std::string secret;
  std::string account;
  std::uint32_t capabilityVersion = 0;
  std::uint16_t port = 0;  // 0 while no server runs
};

// 32 random bytes from the system's secure source, as 64 lowercase hex characters.
std::string GenerateSecret();

// The folder "apps" of the shared folder (SharedFolder); nothing when there is none.
std::optional<std::filesystem::path> AppCardDir(const GetEnv& env);
// The same, named by this process's environment.
std::optional<std::filesystem::path> AppCardDir();

// The card document: compact JSON, keys in ascending order, for this process at this moment.
std::string AppCardDocument(const AppCard& card, long pid, std::int64_t updatedAtMs);

// Replaces folder/<app>.json in one step (through <app>.<pid>.json.tmp), readable by this user
// only; the folder is created, open to this user only.
std::expected<void, std::string> WriteAppCard(const std::filesystem::path& folder,
                                              const AppCard& card);
// Deletes the card when it still holds secret; errors are ignored.
void RemoveAppCardIfOwned(const std::filesystem::path& folder, const std::string& app,
                          const std::string& secret);
// Deletes the card unless the process it names still runs: another instance's card stays.
void RemoveStaleAppCard(const std::filesystem::path& folder, const std::string& app);

}  // namespace quillfen::kit
