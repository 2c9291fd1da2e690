// Video duration rules per model family.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace loomhall::modelcap {

struct VideoDurationLimits {
  int minSeconds = 0;
  int maxSeconds = 0;
  std::vector<int> durations;  // empty: any value in the range
};

// The limits of the model's family, or none for a model outside every family.
std::optional<VideoDurationLimits> VideoDurationLimitsFor(std::string_view model);

// The seconds to ask the gateway for; `given` says a positive duration was requested.
Result<int> ResolveVideoDuration(std::string_view model, int requested, bool given);

// "6 秒或 10 秒"
std::string formatDurations(const std::vector<int>& list);

}  // namespace loomhall::modelcap
