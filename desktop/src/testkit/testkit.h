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

// Polls until done() holds or the time is up.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quillfen::shell::testing
