// Ends the service when the process that started it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace loomhall::cmd {

// Waits on the process in steps of `step` ms; calls `stop` when it has ended. Returns at once
// when the process cannot be opened, and when `until` is stopped. A process that was this
// one's parent at `startParent` (the parent id read when the program started) and has gone
// since counts as ended, since the desktop program may die while the service still starts.
void watchParent(std::stop_token until, int64_t pid, const std::function<void()>& stop,
                 int64_t startParent, int stepMillis = 2000);

}  // namespace loomhall::cmd
