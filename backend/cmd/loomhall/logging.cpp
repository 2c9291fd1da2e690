#include "logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/log.h"

namespace loomhall::cmd {

void setupLogging(const std::string& dataDir) {
  auto logs = std::filesystem::path(dataDir) / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  // Owner-only: the log names folders and accounts of this user.
  int fd = ::open((logs / "server.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  log::InstallTextLogger(fd);
}

}  // namespace loomhall::cmd
