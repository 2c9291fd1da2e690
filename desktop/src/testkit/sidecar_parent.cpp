// A parent for the shell's tests: starts its arguments the way the shell starts loomhall,
// prints the child's process id and waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/sidecar.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto child = quillfen::shell::SidecarSystem::Real().spawn(
      argv[1], std::vector<std::string>(argv + 2, argv + argc));
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  std::printf("%d\n", child->handle->Pid());
  std::fflush(stdout);
  for (;;) ::pause();
}
