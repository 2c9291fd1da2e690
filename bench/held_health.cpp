// GET /api/health over fresh connections, first alone, then while about 1,900 bad connections
// are held open (idle keep-alive, headers a byte at a time, half bodies, silent). Prints the
// latencies in ms; the target is a worst case under load within 1000 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "testkit/raw_http.h"

namespace {

struct Figures {
  double p50 = 0, max = 0;
  int failed = 0;
};

Figures measure(int port, int n) {
  std::vector<double> ms;
  Figures f;
  for (int i = 0; i < n; ++i) {
    auto start = std::chrono::steady_clock::now();
    int status = testkit::TimedGet(port, "/api/health", std::chrono::seconds(10));
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (status != 200) ++f.failed;
    ms.push_back(took.count());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::sort(ms.begin(), ms.end());
  f.p50 = ms[ms.size() / 2];
  f.max = ms.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: held_health PORT\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  if (!testkit::RaiseOpenFileLimit(8192)) {
    std::fprintf(stderr, "held_health: cannot open 8192 files\n");
    return 1;
  }
  Figures alone = measure(port, 40);
  auto load = testkit::HeldLoad::Start(port, {});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Figures held = measure(port, 40);
  std::printf("%-24s %10s %10s %7s\n", "health", "p50_ms", "max_ms", "failed");
  std::printf("%-24s %10.2f %10.2f %7d\n", "alone (floor)", alone.p50, alone.max, alone.failed);
  std::printf("%-24s %10.2f %10.2f %7d\n", "1900 held connections", held.p50, held.max,
              held.failed);
  std::printf("held: %zu opened, %d idle answered; target: max within 1000 ms, none failed\n",
              load->opened(), load->answered());
  return 0;
}
