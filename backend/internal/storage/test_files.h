// Small file helpers shared by the storage and canvas tests (header only, tests alone use it).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"

namespace loomhall::storage::testfiles {

// The file's bytes, or "<error text>" so a comparison failure shows why.
inline std::string Slurp(const fs::path& p) {
  auto r = ReadWholeFile(p);
  return r ? *r : "<" + r.error().message + ">";
}

inline void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Every non-folder below dir, relative to it, sorted.
inline std::vector<std::string> FilesUnder(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace loomhall::storage::testfiles
