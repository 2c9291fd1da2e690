/*
 * Starts the backend as a child process and tells the rest of the shell its base address.
 * StartBackendSidecar publishes either an address given by the environment or a failure, or it
 * spawns the child and leaves a Runtime task reading its output. That task publishes the address
 * when the ready line appears and a failure when the child ends. ServerBase waits on the receiving
 * side for the first such state, and KillBackendChild takes the stored handle and ends the
 * process.
 */
#include "lib/sidecar.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <system_error>

#include "lib/backend_base.h"
#include "lib/text.h"
#include "platform/folders.h"

namespace quillfen::shell {

namespace fs = std::filesystem;

// Binds the start-up code's outside calls to the real system; code that passes another
// SidecarSystem can replace each of them.
SidecarSystem SidecarSystem::Real() {
  SidecarSystem s;
  s.getEnv = [](const char* name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
  s.userDataDir = platform::UserDataDir;
  s.executableDir = platform::ExecutableDir;
  // loomhall also watches its parent, but only once it runs; a shell killed before that would
  // leave it behind.
  s.spawn = [](const std::string& program, const std::vector<std::string>& args) {
    return platform::SpawnChild(program, args, {.endWithParent = true});
  };
  s.processId = platform::ProcessId;
  s.writeStderr = [](std::string_view line) {
    // Line and newline are joined and written in one call, so output of other threads is less
    // likely to land between them.
    std::string out(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  };
  return s;
}

void StartBackendSidecar(Sidecar& sidecar, BackendReadySender sender, Runtime& runtime,
                         const SidecarSystem& sys, std::string_view identifier,
                         std::string_view exeName) {
  // Uses sender by reference, so it may be called only before sender is moved into the watcher.
  auto fail = [&](std::string_view prefix, const std::string& cause) {
    sender.Publish(BackendState::Failed(std::string(prefix) + cause));
  };

  // A set override settles the matter either way: a refused one is reported and does not fall back
  // to the bundled program. No child is started, so there is no handle to kill later.
  auto override = ParseBaseOverride(sys.getEnv("LOOMHALL_BASE"));
  if (override.kind == BaseOverride::Kind::Accepted) {
    sender.Publish(BackendState::Url(override.text));
    return;
  }
  if (override.kind == BaseOverride::Kind::Refused) {
    sender.Publish(BackendState::Failed(override.text));
    return;
  }

  auto root = sys.userDataDir();
  if (!root) return fail(kNoDataDirText, root.error());
  fs::path dataDir = fs::path(*root) / fs::path(std::string(identifier));
  std::error_code ignored;  // loomhall creates the folder itself when this fails
  fs::create_directories(dataDir, ignored);

  auto exeDir = sys.executableDir();
  if (!exeDir) return fail(kNoBackendText, exeDir.error());
  fs::path program = fs::path(*exeDir) / fs::path(std::string(exeName));
  std::error_code ec;
  // With the error code form, a path that cannot be examined gives false instead of throwing and
  // is reported like a missing file.
  if (!fs::is_regular_file(program, ec))
    return fail(kNoBackendText, program.string() + ": 文件不存在");

  // Port 0 lets the system choose a free port, so the address is known only once the child prints
  // its ready line.
  std::vector<std::string> args = {"--addr",       "127.0.0.1:0",
                                   "--data-dir",   DecodeUtf8Lossy(dataDir.string()),
                                   "--parent-pid", std::to_string(sys.processId())};
  auto child = sys.spawn(program.string(), args);
  if (!child) return fail(kStartFailedText, child.error());

  // The watcher starts before the handle is stored, so a child that dies at once is reported.
  runtime.Spawn([events = child->events, writer = sys.writeStderr,
                 sender = std::make_shared<BackendReadySender>(std::move(sender))](
                    std::stop_token stop) mutable {
    // Runtime takes a std::function, whose callable must be copyable; holding sender in a
    // shared_ptr makes the lambda so. The task runs once, so sender can be moved out of it here.
    WatchBackendOutput(*events, std::move(*sender), writer, stop);
  });
  // The same lock guards the handle in KillBackendChild, which may run on another thread.
  std::lock_guard lock(sidecar.childMu);
  sidecar.child = std::move(child->handle);
}

namespace {

std::string JoinLines(const std::deque<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Owns sender until it returns. It ends when the child terminates or when Next yields nothing, and
// in the second case no failure is published.
void WatchBackendOutput(platform::ChildEvents& events, BackendReadySender sender,
                        const StderrWriter& writeStderr, std::stop_token stop) {
  std::deque<std::string> tail;
  while (auto event = events.Next(stop)) {
    if (auto* line = std::get_if<platform::StderrLine>(&*event)) {
      std::string text(TrimSpace(DecodeUtf8Lossy(line->bytes)));
      // Written before the push below, which moves text away.
      if (writeStderr) writeStderr(std::string(kStderrPrefix) + text);
      tail.push_back(std::move(text));
      // Keeps the last kTailLines lines for the failure text, so a talkative child does not grow
      // the memory used.
      if (tail.size() > kTailLines) tail.pop_front();
    } else if (auto* out = std::get_if<platform::StdoutLine>(&*event)) {
      std::string text(TrimSpace(DecodeUtf8Lossy(out->bytes)));
      // A line with the prefix alone is ignored. text is already trimmed, so a longer one has
      // something other than blanks after the prefix and url is not empty.
      if (text.size() > kReadyPrefix.size() && text.starts_with(kReadyPrefix)) {
        std::string_view url = TrimSpace(std::string_view(text).substr(kReadyPrefix.size()));
        sender.Publish(BackendState::Url(std::string(url)));
      }
    } else if (auto* end = std::get_if<platform::Terminated>(&*event)) {
      // An exit with 3 reads code=Some(3); a child ended by a signal has no code and reads
      // code=None.
      std::string code = end->code ? "Some(" + std::to_string(*end->code) + ")" : "None";
      sender.Publish(BackendState::Failed(std::string(kBackendGoneText) + "(code=" + code + ")\n" +
                                          JoinLines(tail)));
      return;
    }
    // Error notices of the facility are not reported.
  }
}

// Returns the first state other than Nothing, whether address or failure; an empty result means
// the deadline passed or a stop was asked for.
std::optional<BackendState> WaitBackendReady(BackendReadyReceiver& receiver,
                                             std::chrono::steady_clock::time_point deadline,
                                             std::stop_token stop) {
  for (;;) {
    // Read before waiting, so a state published earlier is returned at once, even when the
    // deadline has passed.
    BackendState now = receiver.Current();
    if (now.kind != BackendState::Kind::Nothing) return now;
    switch (receiver.WaitChanged(deadline, stop)) {
      case BackendReadyReceiver::Wake::Changed:
        // Continues the outer loop, which reads the state again.
        continue;
      case BackendReadyReceiver::Wake::SenderGone:
        return BackendState::Failed(std::string(kBackendGoneText));
      case BackendReadyReceiver::Wake::TimedOut:
      case BackendReadyReceiver::Wake::Stopped:
        return std::nullopt;
    }
  }
}

std::expected<std::string, std::string> ServerBase(Sidecar& sidecar, std::chrono::milliseconds wait,
                                                   std::stop_token stop) {
  // Fixed once, so repeated wake-ups do not lengthen the total wait.
  auto deadline = std::chrono::steady_clock::now() + wait;
  BackendReadyReceiver receiver = sidecar.base.Clone();
  auto state = WaitBackendReady(receiver, deadline, stop);
  // A stop request ends here too and gives the same text as a timeout.
  if (!state) return std::unexpected(std::string(kWaitTimeoutText));
  if (state->kind == BackendState::Kind::BaseUrl) return state->text;
  return std::unexpected(state->text);
}

void KillBackendChild(Sidecar& sidecar) {
  std::lock_guard lock(sidecar.childMu);
  // Moving the handle out leaves null behind, so a second call does nothing. child is destroyed
  // before the lock is released.
  std::unique_ptr<platform::ChildHandle> child = std::move(sidecar.child);
  if (child) (void)child->Kill();
}

}  // namespace quillfen::shell
