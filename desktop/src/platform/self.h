// The program's own process: starting it anew after an update, and starting another program
// that outlives the call.
#pragma once

#include <expected>
#include <string>

namespace quillfen::platform {

// Notes the program's path and arguments; called first thing at start, so a restart runs the
// file now at that path (a replaced file starts the new version).
void RememberProgram(int argc, char** argv);

// Replaces this process with a fresh start of the program: same path, arguments and
// environment, same process id. Returns only when that fails, with the system's text.
std::string RestartProgram();

// Starts program with no arguments, inheriting the environment and standard streams, without
// waiting for it; it is reaped when it ends, so no zombie remains. The error is the system's.
std::expected<void, std::string> StartDetached(const std::string& program);

}  // namespace quillfen::platform
