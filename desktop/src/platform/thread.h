// Threads with a chosen stack size, which std::thread cannot ask for.
#pragma once

#include <cstddef>
#include <functional>

namespace quillfen::platform {

// Runs fn on a new thread with the given stack size and waits for it; false when the thread
// could not be created (fn did not run).
bool RunOnThreadWithStack(std::size_t stackBytes, std::function<void()> fn);

}  // namespace quillfen::platform
