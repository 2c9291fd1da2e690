/*
 * Computes the tests' deadlines from one scale factor and polls conditions against them.
 */
#include "testkit/wait.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace testkit {

std::chrono::milliseconds Scaled(std::chrono::milliseconds base) {
  // The environment is read once, at the first call. atof gives 0 for text that is no number, so
  // that and anything below 1 count as 1; a scale of 2.5 turns 200 ms into 500 ms.
  static const double scale = [] {
    const char* s = std::getenv("QF_TEST_TIME_SCALE");
    double v = s ? std::atof(s) : 1.0;
    return v >= 1.0 ? v : 1.0;
  }();
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(base.count()) * scale));
}

std::chrono::milliseconds Patience() {
  return Scaled(std::chrono::minutes(3));
}

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Quick at first, for what is nearly done; then gentle, for a machine that is busy.
  auto step = std::chrono::milliseconds(2);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
    // The pauses run 2, 4, 8, 16, 32 and then 50 ms.
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
  return cond();
}

}  // namespace testkit
