#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>
#include <vector>

#include "run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto result = loomhall::cmd::run(args);
  int code = 0;
  if (!result) {
    std::string line = "loomhall: " + result.error().message + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    code = 1;
  }
  // _exit skips the leak check the sanitizer runs at exit: run it here.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  // Request and background threads may still run; end without unwinding under them.
  _exit(code);
}
