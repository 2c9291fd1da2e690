/*
 * Decides whether a page may run a command, and words the refusal if not. Check goes from the
 * command's grant to the calling window, then the page's origin, and last the path or URL the call
 * names; the first failure ends it. It only reads the rules, so a call's outcome rests on them and
 * its own input.
 */
#include "lib/access_control.h"

#include <algorithm>
#include <cctype>

namespace quillfen::shell {

std::string NotAllowedText(std::string_view command) {
  return "命令 " + std::string(command) + " 未被访问控制列表允许";
}
std::string NotFoundText(std::string_view command) {
  return "命令 " + std::string(command) + " 不存在";
}
std::string ForbiddenPathText(std::string_view path) {
  return "禁止访问的路径: " + std::string(path);
}

std::string OriginOf(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  std::string_view scheme = url.substr(0, sep);
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return "";
  }
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials in the address belong to neither scheme nor host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.empty()) return "";
  std::string out = std::string(scheme) + "://" + std::string(authority);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool AccessControl::IsLocal(std::string_view pageUrl) const {
  std::string origin = OriginOf(pageUrl);
  // The match is exact and includes the port, so localOrigins must hold lower-case entries in the
  // form OriginOf returns. An address without an origin is never local.
  return !origin.empty() && std::find(rules_.localOrigins.begin(), rules_.localOrigins.end(),
                                      origin) != rules_.localOrigins.end();
}

std::expected<void, std::string> AccessControl::Check(
    std::string_view command, const nlohmann::json& args, const CallOrigin& origin,
    const std::function<bool(std::string_view)>& exists) const {
  if (!rules_.granted.contains(command)) {
    // The exists callback only selects the wording; the call is refused either way, and an empty
    // callback gives the not-found text.
    return std::unexpected(exists && exists(command) ? NotAllowedText(command)
                                                     : NotFoundText(command));
  }
  bool windowOk = std::any_of(rules_.windows.begin(), rules_.windows.end(),
                              [&](const auto& w) { return WildcardMatch(w, origin.windowLabel); });
  if (!windowOk) {
    return std::unexpected(NotAllowedText(command) + "(窗口 " + origin.windowLabel + ")");
  }
  if (!IsLocal(origin.pageUrl)) {
    return std::unexpected(NotAllowedText(command) + "(页面 " + OriginOf(origin.pageUrl) +
                           " 不是本程序的内容)");
  }
  // Scoped commands name what they touch; a call without it cannot be checked and is refused.
  auto textArg = [&](const char* name) -> const std::string* {
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    // Points into args instead of copying, so the result is valid only while args is unchanged.
    return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  if (rules_.pathCommands.contains(command)) {
    const std::string* path = textArg("path");
    if (!path) return std::unexpected(ForbiddenPathText(""));
    if (!rules_.fsScope.Allows(*path)) return std::unexpected(ForbiddenPathText(*path));
  }
  // Not an alternative to the path check: a command listed in both sets must pass both.
  if (rules_.urlCommands.contains(command)) {
    const std::string* url = textArg("url");
    if (!url || !rules_.openerScope.Allows(*url)) {
      return std::unexpected(NotAllowedText(command) + ": " + (url ? *url : std::string()));
    }
  }
  return {};
}

}  // namespace quillfen::shell
