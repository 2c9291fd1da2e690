// Helpers shared by the shell's tests: temporary folders and fake loomhall programs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quillfen::shell::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes an executable shell script.
void WriteScript(const std::filesystem::path& file, const std::string& body);
void WriteFile(const std::filesystem::path& file, const std::string& text);
std::string ReadFile(const std::filesystem::path& file);

// Collects lines written to the shell's standard error.
class LineLog {
 public:
  std::function<void(std::string_view)> Writer();
  std::vector<std::string> Lines();

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// How long a test waits for something that should happen soon, and the polling for it: those of
// the service's tests (testkit/wait.h), so both stretch alike on a slow machine.
std::chrono::milliseconds Patience();
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = Patience());

}  // namespace quillfen::shell::testing
