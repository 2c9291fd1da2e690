// One mutex per key (a canvas id, a project id), made on first use.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace loomhall {

// Safe for concurrent use: mu_ guards the map only, never the handed-out mutexes. A key's mutex
// lives while someone holds its shared pointer and is forgotten afterwards.
class KeyedLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& key);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

}  // namespace loomhall
