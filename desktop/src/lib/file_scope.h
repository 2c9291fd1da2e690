// Allow lists of paths and URLs for the scoped file and opener commands.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::shell {

// Matches text against a pattern in which "*" stands for any run of characters.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// The absolute path with every symlink resolved (dangling ones too) and "." and ".." taken
// out, as the kernel would walk it; parts that do not exist stay as written.
std::expected<std::string, std::string> CanonicalPath(std::string_view path);

// Path patterns of the form "$VAR/rest", where rest may hold "*" (within one level) and "**"
// (any number of levels). Variables are folder paths given at construction.
class FileScope {
 public:
  FileScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
            const std::map<std::string, std::string>& vars);

  // The path must be absolute; it is canonicalised before it is matched.
  bool Allows(std::string_view path) const;

 private:
  struct Pattern {
    std::vector<std::string> parts;  // canonical literal prefix split, then glob parts
  };
  static std::vector<Pattern> Compile(const std::vector<std::string>& entries,
                                      const std::map<std::string, std::string>& vars);
  static bool Match(const Pattern& p, const std::vector<std::string>& path);

  std::vector<Pattern> allow_, deny_;
};

class UrlScope {
 public:
  explicit UrlScope(std::vector<std::string> allow) : allow_(std::move(allow)) {}
  bool Allows(std::string_view url) const;

 private:
  std::vector<std::string> allow_;
};

}  // namespace quillfen::shell
