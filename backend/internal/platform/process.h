// Child processes run without a shell: found on PATH, bounded output, killed as a whole group
// when their time runs out or the caller gives up, and always reaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"

namespace loomhall::platform {

// Where one output stream of the child goes.
enum class Output {
  Discard,   // the null device
  Capture,   // kept in memory, bounded
  ToStdout,  // standard error only: into the same capture as standard output, in order
};

// A bound on one captured stream. Bytes past it are read and dropped, so the child never blocks.
struct Capture {
  size_t limit = 1 << 20;
  bool keepTail = false;  // keep the last `limit` bytes instead of the first
};

struct Command {
  // A bare name is looked up on PATH at call time; a name holding a separator is used as given.
  std::string program;
  std::vector<std::string> args;
  // Zero: no limit beyond the context's own deadline.
  std::chrono::milliseconds timeLimit{0};
  Output stdoutTo = Output::Capture;
  Output stderrTo = Output::Capture;
  Capture stdoutCap;
  Capture stderrCap{1 << 20, true};
};

enum class Stop {
  None,       // ended by itself
  TimeLimit,  // killed when Command::timeLimit ran out
  Context,    // killed because the caller's context ended
};

struct RunResult {
  std::string path;  // the program that ran
  std::string out;   // captured standard output (and standard error with Output::ToStdout)
  bool outCut = false;
  std::string err;  // captured standard error
  bool errCut = false;
  int exitCode = -1;  // the exit status when the program exited by itself, else -1
  int signal = 0;     // the signal that ended it, else 0
  Stop stoppedBy = Stop::None;
  std::optional<Error> contextError;  // the caller's context error when stoppedBy == Context
  std::chrono::milliseconds timeLimit{0};
  std::string waitError;  // set when the exit status could not be collected

  bool ok() const { return stoppedBy == Stop::None && waitError.empty() && exitCode == 0; }
  // Why the run counts as failed, or nullopt when it succeeded: "exit status 1", "signal:
  // killed", the context's error, or the passed time limit (Code::DeadlineExceeded).
  std::optional<Error> failure() const;
};

// The error code FindProgram and RunProcess give for a program that is not on PATH.
inline constexpr Code kProgramNotFound = Code::NotExist;

// The full path of an executable file named `name` in the entries of `searchPath` (the PATH
// form of this system). Empty and relative entries are skipped so the working folder never
// supplies a program. Error (kProgramNotFound) when there is none.
Result<std::string> FindProgramIn(std::string_view name, std::string_view searchPath);
// FindProgramIn with the process's PATH as it is now.
Result<std::string> FindProgram(std::string_view name);

// Runs the command to its end with standard input from the null device, the inherited
// environment and working folder, in a process group of its own. The group is killed when the
// time limit passes, when the context ends, and when the program itself has ended (so nothing
// it left behind keeps running). The returned error covers only a program that could not be
// started (not found: kProgramNotFound) or a context that had ended before the start; every
// run that started gives a RunResult, whose failure() tells how it ended.
Result<RunResult> RunProcess(const Ctx& ctx, const Command& cmd);

// The system's lower-case description of a signal ("killed", "terminated").
std::string SignalName(int sig);

// "1.5s", "10s", "250ms".
std::string FormatLimit(std::chrono::milliseconds d);

}  // namespace loomhall::platform
