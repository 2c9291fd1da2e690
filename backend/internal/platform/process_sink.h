// Pieces shared by the runner's per-system forms.
#pragma once

#include <algorithm>
#include <string>

#include "platform/process.h"

namespace loomhall::platform::detail {

// The bounded copy of one child stream.
struct Sink {
  Capture cap;
  std::string* data;
  bool* cut;

  void add(const char* p, size_t n) {
    if (!cap.keepTail) {
      size_t room = cap.limit > data->size() ? cap.limit - data->size() : 0;
      if (n > room) *cut = true;
      data->append(p, std::min(n, room));
      return;
    }
    data->append(p, n);
    // Trim in batches so a chatty child costs linear time.
    if (data->size() > 2 * cap.limit + 65536) trim();
  }
  void trim() {
    if (cap.keepTail && data->size() > cap.limit) {
      data->erase(0, data->size() - cap.limit);
      *cut = true;
    }
  }
};

// Starts the program already found at res.path and runs it to its end (per system).
Result<RunResult> RunResolved(const Ctx& ctx, const Command& cmd, RunResult res);

}  // namespace loomhall::platform::detail
