// The service's configuration: options, then CANVAS_* variables, then config.json, then defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace loomhall::config {

// The account service's base URL when nothing else names one; a setting like any other.
inline constexpr const char* kDefaultHomeURL = "https://home.quillfen.com";

struct DB {
  std::string driver;  // "sqlite" or "mysql" after Load
  std::string dsn;
};

struct Config {
  std::string addr;
  std::string dataDir;
  std::string homeURL;
  std::string homeAppCode;
  std::string projectsDir;
  DB db;
  int64_t parentPID = 0;
};

struct FileConfig {
  std::string homeURL;      // home_url, left out when empty
  std::string projectsDir;  // projects_dir, left out when empty
  DB db;                    // db {driver, dsn}, always written
};

// Resolves the configuration from the program's arguments (without the program name).
// Option-parser messages and the usage text go to standard error.
Result<Config> Load(const std::vector<std::string>& args);

// Reads config.json of the data folder. A missing file fails with Code::NotExist.
Result<FileConfig> ReadFile(const std::string& dataDir);
// Writes config.json atomically with mode 0600.
Result<void> WriteFile(const std::string& dataDir, const FileConfig& fc);
// The bytes WriteFile writes: two-space indent, no line end after the closing brace.
std::string EncodeFile(const FileConfig& fc);
// Removes the temporaries of config.json writes that a crash cut short; runs once at start.
void SweepTemporaries(const std::string& dataDir);

std::string defaultDataDir();
std::string defaultProjectsDir();

// DSN passwords are kept protected for the current user inside config.json. The protected
// password holds neither ":" nor "@", so the DSN keeps its shape.
Result<std::string> ProtectDSN(const std::string& dsn);
// Turns a protected password back into the plain one; a clear DSN is returned as it is.
Result<std::string> UnprotectDSN(const std::string& dsn);
// The text between the first ":" and the last "@" (the password part), with its bounds.
bool DSNPasswordSpan(const std::string& dsn, size_t& start, size_t& end);

}  // namespace loomhall::config
