/*
 * Drives /usr/bin/minisign to make a key pair, sign files and verify signatures for tests. The
 * constructor writes key.pub and key.sec into dir_, and the other methods work from those files.
 * RunProgram starts each command and waits for it. Failing to make the keys or to sign throws,
 * while a failed verification is an ordinary false.
 */
#include "testkit/signing.h"

#include <sodium.h>

#include <atomic>
#include <stdexcept>

#include "platform/child_process.h"
#include "testkit/testkit.h"

namespace quillfen::shell::testing {

namespace fs = std::filesystem;

std::string Base64(std::string_view bytes) {
  // The length includes the NUL that sodium writes: 3 bytes need 5 places here and leave 4
  // characters after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
  auto child = platform::SpawnChild(program, args);
  if (!child) return -1;
  // Stays -1 when the events run out without an end being reported, or when the end carries no
  // exit code.
  int code = -1;
  while (auto e = child->events->Next()) {
    if (auto* t = std::get_if<platform::Terminated>(&*e)) code = t->code.value_or(-1);
  }
  return code;
}

SigningKey::SigningKey(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  // -W makes the key without a password, so nothing is prompted for; -f overwrites a pair already
  // in the folder.
  int code = RunProgram("/usr/bin/minisign", {"-G", "-W", "-f", "-p", (dir_ / "key.pub").string(),
                                              "-s", (dir_ / "key.sec").string()});
  if (code != 0) throw std::runtime_error("minisign -G failed: install Debian's minisign");
}

std::string SigningKey::PublicKeySetting() const {
  return Base64(ReadFile(dir_ / "key.pub"));
}

std::string SigningKey::Sign(const fs::path& file, const std::string& trustedComment,
                             bool legacy) const {
  // Shared by all keys in the process and atomic, so calls from several threads get different file
  // names, beginning with sig-1.minisig.
  static std::atomic<int> seq{0};
  fs::path sig = dir_ / ("sig-" + std::to_string(++seq) + ".minisig");
  std::vector<std::string> args = {"-S",         "-s",          (dir_ / "key.sec").string(),
                                   "-m",         file.string(), "-x",
                                   sig.string(), "-t",          trustedComment};
  if (legacy) args.push_back("-l");
  if (RunProgram("/usr/bin/minisign", args) != 0) throw std::runtime_error("minisign -S failed");
  return ReadFile(sig);
}

bool SigningKey::MinisignAccepts(const fs::path& file, const std::string& sig) const {
  static std::atomic<int> seq{0};
  fs::path sigFile = dir_ / ("check-" + std::to_string(++seq) + ".minisig");
  // minisign reads the signature from a file, so the text is written out first.
  WriteFile(sigFile, sig);
  return RunProgram("/usr/bin/minisign", {"-V", "-q", "-p", (dir_ / "key.pub").string(), "-m",
                                          file.string(), "-x", sigFile.string()}) == 0;
}

}  // namespace quillfen::shell::testing
