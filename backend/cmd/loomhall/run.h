// Start-up and serving of loomhall.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace loomhall::cmd {

// Runs the service until a signal or the parent's end; an error ends start-up or serving.
Result<void> run(const std::vector<std::string>& args);

}  // namespace loomhall::cmd
