// The compiled access check every command call from a page passes.
#pragma once

#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/file_scope.h"

namespace quillfen::shell {

// Who is calling, as the host itself observed it: the label of the calling web view and the
// address its top-level page shows. Nothing here comes from the page.
struct CallOrigin {
  std::string windowLabel;
  std::string pageUrl;
};

// "scheme://host[:port]" in lower case; "" when the address has no host.
std::string OriginOf(std::string_view url);

struct AccessRules {
  std::set<std::string, std::less<>> granted;  // full command names
  std::vector<std::string> windows;            // window label patterns
  std::vector<std::string> localOrigins;       // the program's own page origins
  FileScope fsScope;
  UrlScope openerScope;
  std::set<std::string, std::less<>> pathCommands;  // their "path" argument is checked
  std::set<std::string, std::less<>> urlCommands;   // their "url" argument is checked
};

class AccessControl {
 public:
  explicit AccessControl(AccessRules rules) : rules_(std::move(rules)) {}

  // Refusal texts name the command (or the path); exists tells a command the program has but
  // does not grant from one that does not exist.
  std::expected<void, std::string> Check(std::string_view command, const nlohmann::json& args,
                                         const CallOrigin& origin,
                                         const std::function<bool(std::string_view)>& exists) const;

  bool IsLocal(std::string_view pageUrl) const;
  const AccessRules& rules() const { return rules_; }

 private:
  AccessRules rules_;
};

std::string NotAllowedText(std::string_view command);
std::string NotFoundText(std::string_view command);
std::string ForbiddenPathText(std::string_view path);

}  // namespace quillfen::shell
