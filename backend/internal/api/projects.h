// Project folder helpers shared by the project, canvas and market routes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace loomhall::api {

// A folder name from a project title: separators become "-", reserved characters go, blanks and
// dots are trimmed, at most 80 characters, "未命名项目" when nothing is left.
std::string projectFolderName(std::string_view title);
// parent/name, or parent/"name (2)", "name (3)", … : the first that does not exist.
std::string uniqueDir(const std::string& parent, const std::string& name);
// The trimmed title, or the reason it is refused.
Result<std::string> validProjectTitle(std::string_view title);

}  // namespace loomhall::api
