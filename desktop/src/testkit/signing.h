// Update fixtures signed fresh by Debian's minisign: a key pair made per test, no private key
// kept anywhere else.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::shell::testing {

std::string Base64(std::string_view bytes);

// Runs program with args and waits; its exit status (-1 when it could not run).
int RunProgram(const std::string& program, const std::vector<std::string>& args);

class SigningKey {
 public:
  // Makes a key pair without a password in dir.
  explicit SigningKey(std::filesystem::path dir);
  // The program's key setting: base64 of the public-key file.
  std::string PublicKeySetting() const;
  // The .minisig text for file with this trusted comment; legacy signs the whole file.
  std::string Sign(const std::filesystem::path& file, const std::string& trustedComment,
                   bool legacy = false) const;
  // Whether minisign itself verifies file against sig (the .minisig text).
  bool MinisignAccepts(const std::filesystem::path& file, const std::string& sig) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace quillfen::shell::testing
