/*
 * Wraps the per-system runner: an ended context or an unknown program is refused here, and
 * detail::RunResolved completes a result that so far holds only the path and the limit. failure()
 * later turns that result into one error.
 */
#include "platform/process.h"

#include <cctype>
#include <cstdio>

#include "platform/process_sink.h"

namespace loomhall::platform {

std::string FormatLimit(std::chrono::milliseconds d) {
  auto ms = d.count();
  // Whole seconds leave first: 2000 gives "2s", 0 gives "0s".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gs", static_cast<double>(ms) / 1000.0);
  return buf;
}

std::optional<Error> RunResult::failure() const {
  // stoppedBy outranks the signal, since a run killed at its limit can also carry SIGKILL.
  switch (stoppedBy) {
    case Stop::TimeLimit:
      return Error(Code::DeadlineExceeded, "time limit " + FormatLimit(timeLimit) + " exceeded");
    case Stop::Context:
      return contextError.value_or(Error(Code::Canceled, "context canceled"));
    case Stop::None:
      break;
  }
  if (!waitError.empty()) return Error(Code::Internal, waitError);
  if (signal != 0) return Error(Code::Internal, "signal: " + SignalName(signal));
  if (exitCode != 0) return Error(Code::Internal, "exit status " + std::to_string(exitCode));
  return std::nullopt;
}

Result<RunResult> RunProcess(const Ctx& ctx, const Command& cmd) {
  // Comes before the lookup, so cancellation wins over a missing program.
  if (ctx.done()) return std::unexpected(ctx.err());
  auto path = FindProgram(cmd.program);
  if (!path) return std::unexpected(path.error());
  RunResult res;
  res.path = *path;
  res.timeLimit = cmd.timeLimit;
  return detail::RunResolved(ctx, cmd, std::move(res));
}

}  // namespace loomhall::platform
