// The child-process facility: start a program with piped standard streams and follow its
// output as an ordered stream of events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace quillfen::platform {

struct StdoutLine {
  std::string bytes;
};
struct StderrLine {
  std::string bytes;
};
struct ErrorNotice {
  std::string text;
};
struct Terminated {
  std::optional<int> code;
  std::optional<int> signal;
};
using ChildEvent = std::variant<StdoutLine, StderrLine, ErrorNotice, Terminated>;

// Events of one child, in the order they occurred; the stream closes after Terminated.
class ChildEvents {
 public:
  void Push(ChildEvent e);
  void Close();
  // Blocks until an event is there; nullopt once the stream is closed and drained, or when
  // stop is requested.
  std::optional<ChildEvent> Next(std::stop_token stop = {});
  // As Next, and nullopt too once deadline has passed.
  std::optional<ChildEvent> NextUntil(std::chrono::steady_clock::time_point deadline,
                                      std::stop_token stop = {});

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<ChildEvent> queue_;
  bool closed_ = false;
};

// The running child. Dropping the handle does not end the child.
class ChildHandle {
 public:
  virtual ~ChildHandle() = default;
  virtual int Pid() const = 0;
  // Ends the child forcefully and returns once it has ended; fails when it had already ended.
  virtual std::expected<void, std::string> Kill() = 0;
};

struct SpawnedChild {
  std::unique_ptr<ChildHandle> handle;
  std::shared_ptr<ChildEvents> events;
};

struct SpawnOptions {
  // The child is ended (SIGTERM on Linux) when this program ends, however it ends, so it cannot
  // outlive a program that was killed. On Linux the signal follows the thread that starts the
  // child: start it from a thread that lives as long as the program (the main thread).
  bool endWithParent = false;
};

// Starts program with args; standard input, output and error are pipes, the environment and
// the working folder are inherited. The error is the system's text.
std::expected<SpawnedChild, std::string> SpawnChild(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const SpawnOptions& options = {});

}  // namespace quillfen::platform
