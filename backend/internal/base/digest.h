// SHA-256, streamed or over bytes in memory, as lower-case hex: file fingerprints and the digests
// sessions are looked up by.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace loomhall {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // Lower-case hex of the digest; call once.
  std::string finalHex();

 private:
  EVP_MD_CTX* ctx_;
};

std::string Sha256Hex(std::string_view bytes);

}  // namespace loomhall
