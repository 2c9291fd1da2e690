// Waiting in tests: for an event, never for a fixed time. Deadlines are generous, so that only a
// fault reaches them on a loaded machine; QF_TEST_TIME_SCALE (a number, default 1) stretches
// them further on a slower one.
#pragma once

#include <chrono>
#include <functional>

namespace testkit {

// `base` stretched by QF_TEST_TIME_SCALE.
std::chrono::milliseconds Scaled(std::chrono::milliseconds base);

// How long a test waits for something that should happen soon (three minutes, scaled): a
// request, a start, a short ffmpeg run on a machine four times oversubscribed.
std::chrono::milliseconds Patience();

// Polls `cond` until it holds (true) or `limit` has passed (false, after one last look).
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = Patience());

}  // namespace testkit
