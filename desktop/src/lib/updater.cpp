/*
 * Fetches the manifest and downloads the chosen package over HTTP, checking each address before it
 * is requested. Build validates the setup once and gives an Updater whose Check and Download share
 * its headers and client. Both go through Fetch, which follows redirects itself and passes only
 * the final answer's body to their callbacks. Download writes and hashes each piece as it arrives,
 * then checks the status, the length and the signature in that order. The temporary folder belongs
 * to a DownloadedPackage from the start, so an early return removes it.
 */
#include "lib/updater.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "net/client.h"
#include "platform/files.h"

namespace quillfen::shell {

namespace {

namespace fs = std::filesystem;
namespace net = loomhall::net;

constexpr auto kManifestTimeout = std::chrono::seconds(30);
constexpr int kMaxRedirects = 10;

// Control characters other than tab are refused, so a CR or LF in an identity value cannot start
// another header. The loop variable is unsigned: a UTF-8 byte such as 0xE6 would be negative as a
// signed char and fail the first test.
bool ValidHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool LoopbackHost(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// The scheme ("http"), host and the rest of an absolute URL; nothing when it isn't one.
struct UrlParts {
  std::string scheme, host, origin;
};
// Scheme and host are lowercased so callers can compare them with literals; origin keeps its
// spelling, port and user part, as Resolve builds new URLs from it.
std::optional<UrlParts> SplitUrl(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts p;
  for (char c : url.substr(0, colon)) p.scheme += static_cast<char>(std::tolower(c));
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  p.origin = std::string(url.substr(0, colon + 3 + authority.size()));
  // What precedes the last @ is user information. Left in, a loopback name placed before the @
  // would be taken for the host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // An IPv6 literal contains colons, so its end is the bracket and not the first colon.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = std::string(authority.substr(0, close + 1));
  } else {
    p.host = std::string(authority.substr(0, authority.find(':')));
  }
  for (char& c : p.host) c = static_cast<char>(std::tolower(c));
  if (p.host.empty()) return std::nullopt;
  return p;
}

// The target of a redirect from url: an absolute URL or an absolute path on the same origin.
std::optional<std::string> Resolve(std::string_view url, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  // A relative path such as next.json is not resolved. Two leading slashes name another host, so
  // appending them to the origin would give a wrong URL.
  if (!location.starts_with('/') || location.starts_with("//")) return std::nullopt;
  auto parts = SplitUrl(url);
  if (!parts) return std::nullopt;
  return parts->origin + std::string(location);
}

}  // namespace

UpdaterSetup ResolveUpdaterSetup(
    const AppConfig& config, const std::function<std::optional<std::string>(const char*)>& env) {
  UpdaterSetup s;
  // Only the first configured endpoint is used; with none the field stays empty and Build refuses
  // it.
  if (!config.updater.endpoints.empty()) s.endpoint = config.updater.endpoints.front();
  s.pubkey = config.updater.pubkey;
  s.currentVersion = std::string(config.identity.version);
#ifdef QF_TEST_HOOKS
  if (auto origin = env("QUILLFEN_UPDATE_ORIGIN"); origin && !origin->empty())
    s.endpoint = *origin + std::string(kUpdatePath);
  if (auto key = env("QUILLFEN_UPDATE_PUBKEY"); key && !key->empty()) s.pubkey = *key;
  s.allowLoopbackHttp = true;
#else
  (void)env;
#endif
  return s;
}

bool UpdateUrlAllowed(std::string_view url, bool allowLoopbackHttp) {
  auto parts = SplitUrl(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && allowLoopbackHttp && LoopbackHost(parts->host);
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& o) noexcept
    : dir_(std::move(o.dir_)), file_(std::move(o.file_)) {
  // A moved-from string may still hold its text. Clearing it leaves one owner, so the folder is
  // not removed while the new object needs it.
  o.dir_.clear();
}

DownloadedPackage::~DownloadedPackage() {
  if (dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Defaulted here and not in the header, where Client is only declared: unique_ptr needs the
// complete type to delete it.
Updater::Updater(Updater&&) noexcept = default;
Updater::~Updater() = default;

std::expected<Updater, std::string> Updater::Build(const UpdaterSetup& setup,
                                                   const RequestIdentity& identity) {
  Updater u;
  u.setup_ = setup;
  const std::pair<const char*, const std::optional<std::string>*> named[] = {
      {"X-Install-Id", &identity.installId},
      {"X-Account-Id", &identity.accountId},
      {"X-Channel", &identity.channel},
  };
  for (const auto& [name, value] : named) {
    // "0" is a value and is sent; nullopt and empty text add no header.
    if (!*value || (*value)->empty()) continue;
    if (!ValidHeaderValue(**value))
      return std::unexpected("请求头 " + std::string(name) + " 的值无效");
    u.headers_.emplace_back(name, **value);
  }
  if (setup.endpoint.empty()) return std::unexpected(std::string("未配置更新服务器地址"));
  if (!UpdateUrlAllowed(setup.endpoint, setup.allowLoopbackHttp))
    return std::unexpected("更新服务器地址必须使用 https: " + setup.endpoint);
  auto key = ParseMinisignKey(setup.pubkey);
  if (!key) return std::unexpected(key.error());
  u.key_ = *key;
  net::Options opts;
  opts.followRedirects = false;  // followed here, so each hop's scheme is checked
  // Pieces of 512 KiB: each is one progress event for the page.
  opts.receiveBuffer = 512 * 1024;
  u.http_ = std::make_unique<net::Client>(opts);
  return u;
}

namespace {

struct Hop {
  int status = 0;
  std::string location;
};

// Runs req, following redirects by hand; onBody sees only the final answer's body.
std::expected<Hop, std::string> Fetch(
    const net::Client& http, const loomhall::Ctx& ctx, net::Request req, bool allowLoopbackHttp,
    const std::function<bool(int, const net::Headers&)>& onHeaders,
    const std::function<bool(std::string_view)>& onData) {
  // hop counts the redirects already followed, so ten are allowed and the eleventh redirect answer
  // is an error.
  for (int hop = 0;; ++hop) {
    Hop h;
    // A fresh copy each round, because its callbacks refer to this round's h.
    net::Request r = req;
    r.onHeaders = [&](int status, const net::Headers& headers) {
      h.status = status;
      if (status >= 300 && status < 400) {
        h.location = net::HeaderValue(headers, "Location");
        return true;
      }
      return onHeaders ? onHeaders(status, headers) : true;
    };
    r.onData = [&](std::string_view piece) {
      if (h.status >= 300 && h.status < 400) return true;
      return onData ? onData(piece) : true;
    };
    auto resp = http.Do(ctx, r);
    if (!resp) return std::unexpected(resp.error().message);
    h.status = resp->status;
    // 304 lies in the redirect range but is returned as final. The caller's onHeaders has not seen
    // it.
    if (h.status < 300 || h.status >= 400 || h.status == 304) return h;
    if (hop >= kMaxRedirects) return std::unexpected(std::string("重定向次数过多"));
    auto next = Resolve(req.url, h.location);
    if (!next) return std::unexpected(std::string("重定向地址无效"));
    if (!UpdateUrlAllowed(*next, allowLoopbackHttp))
      return std::unexpected("重定向到了不允许的地址: " + net::RedactURL(*next));
    req.url = *next;
  }
}

}  // namespace

std::expected<std::optional<Release>, std::string> Updater::Check(std::stop_token stop) const {
  loomhall::Ctx ctx = loomhall::Ctx().withStop(stop).withTimeout(kManifestTimeout);
  net::Request req;
  req.url = setup_.endpoint;
  req.headers = headers_;
  req.headers.emplace_back("Accept", "application/json");
  std::string body;
  constexpr size_t kMaxManifest = 1u << 20;
  bool tooLarge = false;
  auto hop = Fetch(*http_, ctx, req, setup_.allowLoopbackHttp, nullptr, [&](std::string_view p) {
    // Tested before appending, so body stays within 1 MiB (1048576 bytes) even if one piece is
    // large.
    if (body.size() + p.size() > kMaxManifest) {
      tooLarge = true;
      return false;
    }
    body.append(p);
    return true;
  });
  if (tooLarge) return std::unexpected(std::string("更新清单过大"));
  if (!hop) return std::unexpected("获取更新清单失败: " + hop.error());
  if (hop->status == 204) return std::optional<Release>();
  if (hop->status != 200)
    return std::unexpected("获取更新清单失败: 服务器返回状态 " + std::to_string(hop->status));
  return ParseManifest(body, setup_.currentVersion);
}

std::expected<DownloadedPackage, std::string> Updater::Download(const Release& release,
                                                                const ProgressFn& progress,
                                                                std::stop_token stop) const {
  if (!UpdateUrlAllowed(release.url, setup_.allowLoopbackHttp))
    return std::unexpected("更新包地址必须使用 https: " + net::RedactURL(release.url));
  // A malformed signature fails here, before a folder is made or a request sent.
  auto sig = ParseMinisignSignature(release.signature);
  if (!sig) return std::unexpected(sig.error());

  auto dir = platform::MakePrivateTempDir("quillfen-update-");
  if (!dir) return std::unexpected(dir.error());
  // Declared before file, so on an early return the file object is destroyed first and the folder
  // after it.
  DownloadedPackage package(*dir, *dir + "/installer");
  auto file = platform::NewFile::Create(package.file());
  if (!file) return std::unexpected(file.error());

  PackageHasher hasher;
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  std::optional<std::string> writeError;
  int finalStatus = 0;
  auto onHeaders = [&](int status, const net::Headers& headers) {
    finalStatus = status;
    if (status != 200) return false;
    std::string length = net::HeaderValue(headers, "Content-Length");
    uint64_t n = 0;
    // Digits only and at most 19 of them: the largest, 9999999999999999999, is below the 64-bit
    // maximum of 18446744073709551615, so stoull cannot overflow. Other values leave total empty.
    if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
        length.size() < 20) {
      n = std::stoull(length);
      total = n;
    }
    return true;
  };
  auto onData = [&](std::string_view piece) {
    if (auto w = file->Write(piece); !w) {
      writeError = w.error();
      return false;
    }
    // Hashed after the write succeeded, so hash, file and progress cover the same bytes.
    hasher.Update(piece);
    downloaded += piece.size();
    if (progress) progress(downloaded, total);
    return true;
  };
  net::Request req;
  req.url = release.url;
  req.headers = headers_;
  auto hop = Fetch(*http_, loomhall::Ctx().withStop(stop), req, setup_.allowLoopbackHttp, onHeaders,
                   onData);
  // The most specific cause is reported first, ahead of the error Fetch gives for the transfer.
  // finalStatus stays 0 when no final headers arrived; a 304 also leaves it 0 and is caught by
  // hop->status.
  if (writeError) return std::unexpected(*writeError);
  if (finalStatus != 0 && finalStatus != 200)
    return std::unexpected("服务器返回状态 " + std::to_string(finalStatus));
  if (!hop) return std::unexpected(hop.error());
  if (hop->status != 200) return std::unexpected("服务器返回状态 " + std::to_string(hop->status));
  // With no announced length this test is skipped and completeness rests on the signature check.
  if (total && downloaded != *total) {
    return std::unexpected("更新包不完整: 收到 " + std::to_string(downloaded) + " 字节，应为 " +
                           std::to_string(*total) + " 字节");
  }
  if (auto done = file->Finish(); !done) return std::unexpected(done.error());
  // The version is passed along so that a valid signature for an older package does not pass as
  // this release.
  if (auto ok = VerifyPackage(key_, *sig, hasher.Finish(), release.version); !ok)
    return std::unexpected(ok.error());
  return package;
}

}  // namespace quillfen::shell
