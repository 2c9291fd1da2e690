/*
 * Seals secrets for storage with AES-256-GCM, opens them again, and supplies the base64 used on
 * both ways. Protect gets the user's key and a fresh nonce, encrypts, and encodes nonce,
 * ciphertext and tag behind the prefix. Unprotect takes these apart in the same order and hands
 * out the text only once the tag has matched. The prefix alone decides whether a value counts as
 * sealed. The one piece of shared state here is the cipher object, which is fetched once and kept.
 */
#include "platform/secret.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/secret_key.h"

namespace loomhall::platform {
namespace {

// These two sizes fix the stored layout; changing either would make existing values unreadable.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Fetched once: naming the cipher on every call searches OpenSSL's provider store under a lock,
// and every signed-in request opens the stored account token.
const EVP_CIPHER* aesGcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

CipherCtx newCtx() {
  return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// Bytes must be unsigned before they are shifted, or values above 0x7f would extend their sign
// into the neighbouring bits.
const unsigned char* u8(const char* p) {
  return reinterpret_cast<const unsigned char*>(p);
}
unsigned char* u8(char* p) {
  return reinterpret_cast<unsigned char*>(p);
}

}  // namespace

bool IsProtected(std::string_view stored) {
  return stored.starts_with(kProtectedPrefix);
}

Result<std::string> Protect(std::string_view plain) {
  auto key = detail::UserKey();
  if (!key) return Fail(key.error());
  std::string nonce(kNonce, '\0');
  auto rnd = detail::RandomBytes(kNonce);
  if (!rnd) return Fail(rnd.error());
  nonce = *rnd;

  auto c = newCtx();
  std::string out = nonce;
  // GCM ciphertext is as long as the plain text: 5 bytes give 12 + 5 + 16 = 33, with the
  // ciphertext at offset 12 and the tag at 17.
  out.resize(kNonce + plain.size() + kTag);
  int len = 0, fin = 0;
  // The cipher is set first, then the nonce length, then key and nonce, since the length must be
  // known before the nonce is read. The tag exists only after the final step.
  if (!c || EVP_EncryptInit_ex(c.get(), aesGcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, u8(key->data()), u8(nonce.data())) != 1 ||
      EVP_EncryptUpdate(c.get(), u8(out.data()) + kNonce, &len, u8(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), u8(out.data()) + kNonce + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag,
                          u8(out.data()) + kNonce + plain.size()) != 1) {
    return Fail("protecting a secret failed");
  }
  return std::string(kProtectedPrefix) + Base64Encode(out);
}

Result<std::string> Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  auto raw = Base64Decode(stored.substr(kProtectedPrefix.size()));
  // Guards the subtraction below, which would wrap around on a shorter value. Exactly 28 bytes is
  // valid and stands for an empty secret.
  if (!raw || raw->size() < kNonce + kTag)
    return Fail(Code::Invalid, "protected value is malformed");
  auto key = detail::UserKey();
  if (!key) return Fail(key.error());
  size_t n = raw->size() - kNonce - kTag;
  std::string plain(n, '\0');
  std::string tag = raw->substr(kNonce + n);
  auto c = newCtx();
  int len = 0, fin = 0;
  // Update already writes plain text that is not yet verified; the final call compares the tag, so
  // the text is returned only if the whole chain succeeds.
  if (!c || EVP_DecryptInit_ex(c.get(), aesGcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, u8(key->data()), u8(raw->data())) != 1 ||
      EVP_DecryptUpdate(c.get(), u8(plain.data()), &len, u8(raw->data()) + kNonce,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), u8(plain.data()) + len, &fin) != 1) {
    return Fail(Code::Invalid, "protected value cannot be opened with this user's key");
  }
  return plain;
}

std::string Base64Encode(std::string_view bytes) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three: 5 bytes reserve 7 / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // "foo" is 0x666f6f, which splits into 25, 38, 61 and 47, giving "Zm9v".
    unsigned v =
        (u8(bytes.data())[i] << 16) | (u8(bytes.data())[i + 1] << 8) | u8(bytes.data())[i + 2];
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    // Missing bytes count as zero bits: "f" is 0x660000, giving 25 and 32, then two pads, "Zg==".
    unsigned v = u8(bytes.data())[i] << 16;
    if (rest == 2) v |= u8(bytes.data())[i + 1] << 8;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += rest == 2 ? tbl[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return Fail(Code::Invalid, "invalid base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding is accepted only in the last two places of the last group.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      int x = val(c);
      // A digit after padding is refused too, as in "Zg=A".
      if (x < 0 || pad) return Fail(Code::Invalid, "invalid base64");
      v = (v << 6) | static_cast<unsigned>(x);
    }
    out += static_cast<char>((v >> 16) & 0xff);
    // One pad leaves two bytes in the group, two pads leave one.
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace loomhall::platform
