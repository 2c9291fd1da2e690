/*
 * Computes SHA-256 through OpenSSL's EVP interface, in pieces with Sha256 or in one call with
 * Sha256Hex. Both share one fetched algorithm and end in HexEncode.
 */
#include "base/digest.h"

#include "base/strings.h"

namespace loomhall {
namespace {

// Fetched once: every signed-in request digests its token.
const EVP_MD* sha256() {
  // Initialising a local static is thread-safe, so concurrent first callers still fetch only once.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_, sha256(), nullptr);
}
Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}
void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}
std::string Sha256::finalHex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Finalising ends the context's use; n becomes 32, giving 64 hex characters.
  EVP_DigestFinal_ex(ctx_, md, &n);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

}  // namespace loomhall
