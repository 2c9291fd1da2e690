// A command-line option parser with the usual single-dash rules: "-name value" or
// "-name=value", one or two dashes, parsing stops at the first non-option argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace loomhall::config {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void stringFlag(std::string name, std::string* target, std::string usage);
  void int64Flag(std::string name, int64_t* target, std::string usage);

  // Parses; on failure the error and the usage have already been written to `errOut`.
  // A request for help writes the usage and fails with "flag: help requested".
  Result<void> parse(const std::vector<std::string>& args, std::string& errOut);
  std::string usage() const;

 private:
  struct Flag {
    std::string name;
    bool isInt = false;
    std::string* s = nullptr;
    int64_t* i = nullptr;
    std::string usage;
  };
  const Flag* find(const std::string& name) const;

  std::string name_;
  std::vector<Flag> flags_;
};

}  // namespace loomhall::config
