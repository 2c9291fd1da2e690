/*
 * Gives tests a scratch folder that disappears with its object, whole-file reads and writes, and a
 * line collector that several threads can share; the waiting helpers only forward to the testkit
 * namespace.
 */
#include "testkit/testkit.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testkit/wait.h"

namespace quillfen::shell::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable copy, which
  // afterwards holds the folder's real name.
  std::string tmpl = (fs::temp_directory_path() / "qf-shell-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links, so path_ stays the real absolute name even where the temporary
  // directory is itself a link.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void WriteScript(const fs::path& file, const std::string& body) {
  WriteFile(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::function<void(std::string_view)> LineLog::Writer() {
  // The returned function captures this, so the LineLog must outlive every copy of it.
  return [this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  };
}

std::vector<std::string> LineLog::Lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return testkit::Eventually(done, limit);
}

std::chrono::milliseconds Patience() {
  return testkit::Patience();
}

}  // namespace quillfen::shell::testing
