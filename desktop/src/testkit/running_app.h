// The desktop program as a child of a test, and what a test reads of a running process.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace quillfen::shell::testing {

// The program (or any executable) as a child of the test, with its standard error kept.
class RunningApp {
 public:
  explicit RunningApp(const std::string& program, const std::vector<std::string>& args = {});
  ~RunningApp();
  int pid() const { return handle_->Pid(); }
  std::optional<platform::Terminated> WaitEnd(std::chrono::milliseconds limit);
  std::string Log();

 private:
  std::unique_ptr<platform::ChildHandle> handle_;
  std::shared_ptr<platform::ChildEvents> events_;
  std::thread reader_;
  std::mutex mu_;
  std::string log_;
  std::optional<platform::Terminated> end_;
};

// A TCP socket that a process listens on: its local IPv4 address as dotted text, and port.
struct ListeningSocket {
  std::string address;
  int port;
};
// The IPv4 TCP sockets process pid listens on, found through its open sockets.
std::vector<ListeningSocket> ListeningSockets(int pid);

}  // namespace quillfen::shell::testing
