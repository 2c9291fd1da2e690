// Serving the front-end files under the program's own origin.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillfen::shell {

// The file inside root that a request path names ("/" and "" name "index.html"). The path is
// percent-decoded and cleaned by components; one that would leave root, or holds NUL, is
// refused.
std::expected<std::string, std::string> ResolveFrontendPath(std::string_view root,
                                                            std::string_view requestPath);

// The content type for a file name by its extension.
std::string_view ContentTypeFor(std::string_view fileName);

}  // namespace quillfen::shell
