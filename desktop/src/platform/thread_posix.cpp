/*
 * Runs a function on a pthread created with the requested stack size and joins it before
 * returning.
 */
#include <pthread.h>

#include "platform/thread.h"

namespace quillfen::platform {

namespace {
void* Trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

bool RunOnThreadWithStack(std::size_t stackBytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t t;
  // A size the system refuses gives false before any thread starts. Passing the address of fn is
  // sound because the join below keeps this frame alive until the thread ends.
  bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
            pthread_create(&t, &attr, Trampoline, &fn) == 0;
  pthread_attr_destroy(&attr);
  if (ok) pthread_join(t, nullptr);
  return ok;
}

}  // namespace quillfen::platform
