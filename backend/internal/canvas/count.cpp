#include <vector>

#include "base/json.h"
#include "canvas/store.h"

namespace loomhall::canvas {

NodeCount CountNodes(std::string_view doc) {
  auto parsed = ParseJSON(doc);
  if (!parsed) return {0, false};
  // An explicit stack: documents come from outside and may nest as deep as the reader allows.
  int64_t count = 0;
  std::vector<const Json*> todo{&*parsed};
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (it.key() == "nodes" && it->is_array()) count += static_cast<int64_t>(it->size());
        if (it->is_structured()) todo.push_back(&*it);
      }
    } else if (v->is_array()) {
      for (const auto& e : *v) {
        if (e.is_structured()) todo.push_back(&e);
      }
    }
  }
  return {count, true};
}

bool IsWipe(int64_t prevNodes, int64_t newNodes) {
  return prevNodes > 0 &&
         (newNodes == 0 || static_cast<double>(prevNodes) * 0.1 > static_cast<double>(newNodes));
}

}  // namespace loomhall::canvas
