// The updater: fetches the manifest, compares versions, downloads the package into a private
// folder while hashing it, and verifies its minisign signature. Thread-safe once built.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "lib/minisign.h"
#include "lib/update_manifest.h"

namespace loomhall::net {
class Client;
}

namespace quillfen::shell {

// Where updates come from and how they are checked.
struct UpdaterSetup {
  std::string endpoint;  // the manifest's URL; empty: none configured
  std::string pubkey;    // base64 of the minisign public-key file
  std::string currentVersion;
  // Plain http to a loopback host, for tests against a local server.
  bool allowLoopbackHttp = false;
};

// The configured endpoint and key. A build with test hooks takes QUILLFEN_UPDATE_ORIGIN and
// QUILLFEN_UPDATE_PUBKEY from the environment instead, and allows loopback http.
UpdaterSetup ResolveUpdaterSetup(const AppConfig& config,
                                 const std::function<std::optional<std::string>(const char*)>& env);

// The front end's identity arguments; each becomes a header when present and not empty.
struct RequestIdentity {
  std::optional<std::string> installId, accountId, channel;
};

// Whether url may be fetched: https, or http to a loopback host when allowed.
bool UpdateUrlAllowed(std::string_view url, bool allowLoopbackHttp);

// A verified package in its private folder; the folder goes when this does.
class DownloadedPackage {
 public:
  DownloadedPackage(std::string dir, std::string file)
      : dir_(std::move(dir)), file_(std::move(file)) {}
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;
  DownloadedPackage(DownloadedPackage&& o) noexcept;
  ~DownloadedPackage();
  const std::string& file() const { return file_; }

 private:
  std::string dir_, file_;
};

// Received so far, and the length the server announced (nullopt without one).
using ProgressFn = std::function<void(uint64_t downloaded, std::optional<uint64_t> total)>;

class Updater {
 public:
  // Fails with the updater's text: no endpoint, a bad key, a header value HTTP can't carry.
  static std::expected<Updater, std::string> Build(const UpdaterSetup& setup,
                                                   const RequestIdentity& identity);
  Updater(Updater&&) noexcept;
  ~Updater();

  // The headers sent with the manifest request and the download, in order.
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  // The newer release the manifest offers, or nothing.
  std::expected<std::optional<Release>, std::string> Check(std::stop_token stop = {}) const;
  // Downloads and verifies the release's package; progress is called once per piece.
  std::expected<DownloadedPackage, std::string> Download(const Release& release,
                                                         const ProgressFn& progress,
                                                         std::stop_token stop = {}) const;

 private:
  Updater() = default;
  UpdaterSetup setup_;
  MinisignKey key_{};
  std::vector<std::pair<std::string, std::string>> headers_;
  std::unique_ptr<loomhall::net::Client> http_;
};

}  // namespace quillfen::shell
