// The service log: key=value lines to standard error and <data folder>/logs/server.log.
#pragma once

#include <string>

namespace loomhall::cmd {

// Installs the process-wide logger. When the log file cannot be opened, records keep going
// to standard error only.
void setupLogging(const std::string& dataDir);

}  // namespace loomhall::cmd
