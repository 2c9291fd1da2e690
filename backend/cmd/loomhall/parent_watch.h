// Ends the service when the process that started it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace loomhall::cmd {

// Waits on the process in steps of `step` ms; calls `stop` when it has ended. Returns at once
// when the process cannot be opened, and when `until` is stopped.
void watchParent(std::stop_token until, int64_t pid, const std::function<void()>& stop, int stepMillis = 2000);

}  // namespace loomhall::cmd
