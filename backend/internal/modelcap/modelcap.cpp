/*
 * Turns a model id and an optional requested length into the seconds to use. The id is lower-cased
 * and matched against known name fragments, and the limits found decide whether a request is
 * accepted, refused with an Invalid error that lists the permitted values, or replaced by a
 * default.
 */
#include "modelcap/modelcap.h"

#include <algorithm>

#include "base/strings.h"

namespace loomhall::modelcap {

std::optional<VideoDurationLimits> VideoDurationLimitsFor(std::string_view model) {
  std::string id = ToLowerASCII(TrimSpace(model));
  // This exact id must come first: it also contains "hailuo", whose plain 6-10 range would let 8
  // through.
  if (id == "minimax-hailuo-2.3") return VideoDurationLimits{6, 10, {6, 10}};
  auto has = [&](std::string_view k) { return id.find(k) != std::string::npos; };
  if (has("seedance")) return VideoDurationLimits{4, 15, {}};
  if (has("happyhorse")) return VideoDurationLimits{3, 15, {}};
  if (has("comfyh3")) return VideoDurationLimits{1, 15, {}};
  if (has("minimax-h") || has("minimax_h") || has("hailuo")) return VideoDurationLimits{6, 10, {}};
  if (has("wan2.")) return VideoDurationLimits{3, 15, {}};
  return std::nullopt;
}

Result<int> ResolveVideoDuration(std::string_view model, int requested, bool given) {
  // Zero and negative requests count as not given, so -3 gets the default, not an error.
  given = given && requested > 0;
  auto limits = VideoDurationLimitsFor(model);
  // Ids outside the families are clamped: 20 becomes 15 and 1 becomes 2.
  if (!limits) return std::clamp(given ? requested : 5, 2, 15);
  if (!given) {
    if (!limits->durations.empty()) return limits->durations.front();
    // The default is 5 moved into the range: a minimum of 6 gives 6, while 4-15 keeps 5.
    if (limits->minSeconds > 5) return limits->minSeconds;
    return std::min(limits->maxSeconds, 5);
  }
  if (!limits->durations.empty()) {
    if (std::ranges::find(limits->durations, requested) != limits->durations.end())
      return requested;
    return Fail(Code::Invalid,
                "模型 " + std::string(model) + " 时长仅支持 " + formatDurations(limits->durations));
  }
  if (requested >= limits->minSeconds && requested <= limits->maxSeconds) return requested;
  return Fail(Code::Invalid, "模型 " + std::string(model) + " 时长仅支持 " +
                                 std::to_string(limits->minSeconds) + "-" +
                                 std::to_string(limits->maxSeconds) + " 秒");
}

std::string formatDurations(const std::vector<int>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += "或 ";
    out += std::to_string(list[i]) + " 秒";
  }
  return out;
}

}  // namespace loomhall::modelcap
