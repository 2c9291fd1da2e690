/*
 * Reads minisign key and signature files and decides whether a downloaded package belongs to the
 * configured key and the offered version. Both parsers decode the outer base64, split the text
 * into lines, decode the inner base64 and cut it by fixed offsets once its length is known. The
 * package goes through PackageHasher, whose hash is handed to VerifyPackage with the parsed key
 * and signature. There the version is read from the comment only after the signature covering that
 * comment has been verified.
 */
#include "lib/minisign.h"

#include <cstring>
#include <vector>

namespace quillfen::shell {

namespace {

// The space at the end belongs to the prefix, so a line that ends right after the colon is
// refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The function-local static runs sodium_init once, even when several threads arrive together.
// sodium_init answers 0 the first time and 1 when the library was already set up, so both count as
// ready.
void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// Decodes strictly: no characters to ignore are passed, and with no end pointer libsodium fails
// unless the whole text is consumed, so even a line break at the end is refused. The buffer rounds
// down to whole groups and adds 3 for a remainder: 56 characters give 45 bytes of room for the 42
// of a key. what begins the error message.
std::expected<std::string, std::string> Base64(std::string_view text, std::string_view what) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string(what) + "不是合法的 base64");
  }
  out.resize(len);
  return out;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": the last
  // line end adds no empty line, but an empty line in the middle is kept, so later lines keep
  // their index.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes without looking at the length of from, so callers check the size first.
template <size_t N>
void CopyInto(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

std::expected<MinisignKey, std::string> ParseMinisignKey(std::string_view base64File) {
  auto file = Base64(base64File, "更新公钥");
  if (!file) return std::unexpected(file.error());
  auto lines = Lines(*file);
  // Lines after the second are allowed and ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("更新公钥不是 minisign 公钥文件"));
  auto raw = Base64(lines[1], "更新公钥");
  if (!raw) return std::unexpected(raw.error());
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 2 and 10 below.
  if (raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("更新公钥不是 minisign 公钥文件"));
  MinisignKey key;
  CopyInto(key.keyId, std::string_view(*raw).substr(2, 8));
  CopyInto(key.publicKey, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<MinisignSignature, std::string> ParseMinisignSignature(std::string_view base64File) {
  auto file = Base64(base64File, "更新签名");
  if (!file) return std::unexpected(file.error());
  auto lines = Lines(*file);
  // The four lines are a comment, the signature, the signed comment and the global signature. The
  // count is checked first, because the tests after it index the lines.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("更新签名不是 minisign 签名文件"));
  auto raw = Base64(lines[1], "更新签名");
  if (!raw) return std::unexpected(raw.error());
  auto global = Base64(lines[3], "更新签名");
  if (!global) return std::unexpected(global.error());
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The algorithm is
  // only stored here; VerifyPackage refuses the wrong one.
  if (raw->size() != 74 || global->size() != 64)
    return std::unexpected(std::string("更新签名不是 minisign 签名文件"));
  MinisignSignature sig;
  sig.algorithm = raw->substr(0, 2);
  CopyInto(sig.keyId, std::string_view(*raw).substr(2, 8));
  CopyInto(sig.signature, std::string_view(*raw).substr(10, 64));
  // Stored as a string of its own, since the line is a view into file, which ends with this
  // function.
  sig.trustedComment = lines[2].substr(kTrusted.size());
  CopyInto(sig.globalSignature, *global);
  return sig;
}

// No key is passed, so this is the plain hash. The length given here must equal the one in Finish.
PackageHasher::PackageHasher() {
  EnsureSodium();
  crypto_generichash_blake2b_init(&state_, nullptr, 0, kPackageHashBytes);
}

// Only the order of the bytes counts, not where the pieces are split.
void PackageHasher::Update(std::string_view piece) {
  crypto_generichash_blake2b_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()),
                                    piece.size());
}

// Ends the hash state, so call it once after the last piece and use a new hasher for the next
// file.
PackageHash PackageHasher::Finish() {
  PackageHash out;
  crypto_generichash_blake2b_final(&state_, out.data(), out.size());
  return out;
}

std::expected<void, std::string> VerifyPackage(const MinisignKey& key, const MinisignSignature& sig,
                                               const PackageHash& hash,
                                               std::string_view offeredVersion) {
  EnsureSodium();
  // The legacy form signs the whole file rather than its hash; it is not accepted.
  if (sig.algorithm != "ED") return std::unexpected("不支持的签名算法: " + sig.algorithm);
  // A differing key id gets its own message, ahead of the signature check that would fail anyway.
  if (sodium_memcmp(sig.keyId.data(), key.keyId.data(), key.keyId.size()) != 0)
    return std::unexpected(std::string("签名所用的密钥不是更新公钥"));
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(),
                                  key.publicKey.data()) != 0)
    return std::unexpected(std::string("更新包的签名无效"));
  // The global signature covers the 64 signature bytes followed by the comment, so a comment taken
  // from another signature doesn't verify with this one.
  std::string signedPart(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signedPart += sig.trustedComment;
  if (crypto_sign_verify_detached(sig.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(signedPart.data()),
                                  signedPart.size(), key.publicKey.data()) != 0)
    return std::unexpected(std::string("签名的可信注释无效"));
  // The manifest is not signed; the version the package was signed for is in the comment.
  std::string want = "version:" + std::string(offeredVersion);
  std::string_view rest = sig.trustedComment;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t");
    if (rest.substr(0, end) == want) return {};
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return std::unexpected("签名不属于版本 " + std::string(offeredVersion));
}

}  // namespace quillfen::shell
