/*
 * Publishes a JSON file with this process's id, loopback address and secret, and deletes it when
 * it no longer holds. WriteAppCard builds the document and swaps it in through a temporary file,
 * while the two removal functions read the file back and decide by its secret or its process id.
 * Nothing is remembered between calls: the caller passes the folder, app name and secret each
 * time.
 */
#include "lib/app_card.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace quillfen::kit {

namespace {

std::filesystem::path CardFile(const std::filesystem::path& folder, const std::string& app) {
  return folder / (app + ".json");
}

// The card as JSON, or nothing when it cannot be read or parsed.
std::optional<nlohmann::json> ReadCard(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  nlohmann::json card = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (card.is_discarded()) return std::nullopt;
  return card;
}

std::int64_t NowMs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

std::string GenerateSecret() {
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing safe to go on with
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xaf becomes "af".
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  // A plain memset of a buffer that is not read again may be optimised away; this call is not.
  sodium_memzero(bytes, sizeof bytes);
  return out;
}

std::optional<std::filesystem::path> AppCardDir(const GetEnv& env) {
  auto shared = SharedFolder(env);
  if (!shared) return std::nullopt;
  return *shared / "apps";
}

std::optional<std::filesystem::path> AppCardDir() {
  return AppCardDir(ProcessEnv);
}

std::string AppCardDocument(const AppCard& card, long pid, std::int64_t updatedAtMs) {
  // The JSON object sorts its keys itself, so the order of these entries does not decide the
  // output.
  nlohmann::json doc = {
      {"account", card.account},
      {"app", card.app},
      {"capabilityVersion", card.capabilityVersion},
      {"endpoint", "http://127.0.0.1:" + std::to_string(card.port)},
      {"name", card.name},
      {"pid", pid},
      {"secret", card.secret},
      {"updatedAt", updatedAtMs},
      {"version", card.version},
  };
  // Invalid UTF-8 in a field becomes the replacement character; the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> WriteAppCard(const std::filesystem::path& folder,
                                              const AppCard& card) {
  if (auto made = platform::MakePrivateFolder(folder); !made) return made;
  long pid = platform::ProcessId();
  std::string doc = AppCardDocument(card, pid, NowMs());
  // The process id keeps two instances from writing the same temporary, as in canvas.77.json.tmp.
  std::string temp = card.app + "." + std::to_string(pid) + ".json.tmp";
  return platform::ReplaceFilePrivately(folder, temp, card.app + ".json", doc);
}

void RemoveAppCardIfOwned(const std::filesystem::path& folder, const std::string& app,
                          const std::string& secret) {
  auto file = CardFile(folder, app);
  auto card = ReadCard(file);
  // An unreadable card cannot be shown to be ours, so it stays.
  if (!card || !card->is_object()) return;
  auto it = card->find("secret");
  // The type is tested first because get_ref throws on a value that is not a string.
  if (it == card->end() || !it->is_string() || it->get_ref<const std::string&>() != secret) return;
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

void RemoveStaleAppCard(const std::filesystem::path& folder, const std::string& app) {
  auto file = CardFile(folder, app);
  auto card = ReadCard(file);
  // The default is the reverse of RemoveAppCardIfOwned: a card that is unreadable or has no
  // integer pid is deleted, since no running process can be tied to it.
  if (card && card->is_object()) {
    auto pid = card->find("pid");
    if (pid != card->end() && pid->is_number_integer() && platform::ProcessRuns(pid->get<long>()))
      return;
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace quillfen::kit
