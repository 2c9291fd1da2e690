// Verifying minisign signatures of downloaded updates (Ed25519 over the BLAKE2b-512 hash of the
// file, then a global signature over that signature and its trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sodium.h>

namespace quillfen::shell {

inline constexpr size_t kPackageHashBytes = 64;  // BLAKE2b-512
using PackageHash = std::array<unsigned char, kPackageHashBytes>;

struct MinisignKey {
  std::array<unsigned char, 8> keyId;
  std::array<unsigned char, 32> publicKey;
};

struct MinisignSignature {
  std::string algorithm;  // "ED" (prehashed) or "Ed" (legacy)
  std::array<unsigned char, 8> keyId;
  std::array<unsigned char, 64> signature;
  std::string trustedComment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> globalSignature;
};

// The key as configured: the base64 text of a whole minisign public-key file.
std::expected<MinisignKey, std::string> ParseMinisignKey(std::string_view base64File);
// A signature as the manifest carries it: the base64 text of a whole .minisig file.
std::expected<MinisignSignature, std::string> ParseMinisignSignature(std::string_view base64File);

// Hashes a file as it arrives, piece by piece.
class PackageHasher {
 public:
  PackageHasher();
  void Update(std::string_view piece);
  PackageHash Finish();

 private:
  crypto_generichash_blake2b_state state_;
};

// Checks that sig was made by key over the file with this hash, that its trusted comment is
// signed too and names the offered version (a field "version:<version>"). Only the prehashed
// algorithm is accepted.
std::expected<void, std::string> VerifyPackage(const MinisignKey& key, const MinisignSignature& sig,
                                               const PackageHash& hash,
                                               std::string_view offeredVersion);

}  // namespace quillfen::shell
