// Serving the front-end files under the program's own origin.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillfen::shell {

// The folder of the front end whose files are served under the sandbox's policy.
inline constexpr std::string_view kSandboxDir = "sandbox";
// The plugin frame's page and the folder of its scripts.
inline constexpr std::string_view kPluginFramePage = "plugin-frame.html";
inline constexpr std::string_view kPluginFrameDir = "plugin-frame";

// The file to serve for a request path: the named file, else the path with ".html", else its
// "index.html", else the entry page "index.html", so every unknown route reaches the page's
// own router; a path inside the sandbox folder names its file only. Each fallback taken is
// reported through log. The path is percent-decoded and
// cleaned by components ("/" and "" name "index.html"); one that would leave root or holds
// NUL is refused, as is one for which not even the entry page exists.
std::expected<std::string, std::string> FindFrontendFile(
    std::string_view root, std::string_view requestPath,
    const std::function<bool(const std::string&)>& isFile,
    const std::function<void(std::string_view)>& log);

// The policies a request path may be answered with.
struct FrontendPolicies {
  std::string_view page;
  std::string_view sandbox;
  std::string_view pluginFrame;
};

// The Content-Security-Policy to answer a request path with, or "" for none: the sandbox's
// policy for every file inside the sandbox folder, the plugin frame's for its page, the page's
// for other HTML.
std::string_view PolicyFor(std::string_view requestPath, std::string_view contentType,
                           const FrontendPolicies& policies);

// Whether the file is read by a sandboxed plugin frame, whose opaque origin makes every module
// script a cross-origin request: those answer Access-Control-Allow-Origin: *.
bool OpenToAnyOrigin(std::string_view requestPath);

// The content type for a file name by its extension.
std::string_view ContentTypeFor(std::string_view fileName);

}  // namespace quillfen::shell
