// Ends the service when the process that started it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace loomhall::cmd {

// Waits on the process in steps of `step` ms; calls `stop` when it has ended. An id that names
// no process has ended too: the parent may die before the watch begins, even before the
// service reads its own parent id. A process that was this one's parent at `startParent` (the
// parent id read when the program started) and is no longer counts as ended, since its id may
// already belong to another process. Returns at once without `stop` when the process cannot
// be watched for any other reason, and when `until` is stopped.
void watchParent(std::stop_token until, int64_t pid, const std::function<void()>& stop,
                 int64_t startParent, int stepMillis = 2000);

}  // namespace loomhall::cmd
