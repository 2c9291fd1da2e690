/*
 * Holds a child process for a test and finds listening sockets through /proc. A reader thread
 * takes the child's events and stores its error output in log_ and its end in end_; WaitEnd and
 * Log read these from the test's thread, so mu_ guards both.
 */
#include "testkit/running_app.h"

#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include "testkit/testkit.h"

namespace quillfen::shell::testing {

namespace fs = std::filesystem;

RunningApp::RunningApp(const std::string& program, const std::vector<std::string>& args) {
  auto child = platform::SpawnChild(program, args);
  if (!child) throw std::runtime_error(child.error());
  handle_ = std::move(child->handle);
  events_ = child->events;
  reader_ = std::thread([this] {
    while (auto e = events_->Next()) {
      std::lock_guard lock(mu_);
      if (auto* l = std::get_if<platform::StderrLine>(&*e)) log_ += l->bytes + "\n";
      if (auto* t = std::get_if<platform::Terminated>(&*e)) end_ = *t;
    }
  });
}

RunningApp::~RunningApp() {
  (void)handle_->Kill();
  // The reader leaves its loop only when the events run out, so the child is killed before the
  // join.
  reader_.join();
}

std::optional<platform::Terminated> RunningApp::WaitEnd(std::chrono::milliseconds limit) {
  Eventually(
      [&] {
        // Locked inside each check and not around the whole wait, so the reader can store end_ in
        // between.
        std::lock_guard lock(mu_);
        return end_.has_value();
      },
      limit);
  std::lock_guard lock(mu_);
  // Still empty when the child had not ended within the limit.
  return end_;
}

std::string RunningApp::Log() {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<ListeningSocket> ListeningSockets(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::string target = fs::read_symlink(fd.path(), ec).string();
    // Cuts the inode out of the link text: "socket:[12345]" has 14 characters, so 5 are taken from
    // position 8.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<ListeningSocket> out;
  std::istringstream table(ReadFile("/proc/net/tcp"));
  std::string line;
  // The first line of the table holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // 0A is the kernel's code for a listening socket. The table covers more than this process, so
    // the inode decides which rows belong to pid.
    if (state != "0A" || !inodes.contains(inode)) continue;
    // "0100007F:1F90": the address as a little-endian hex word, then the port.
    auto colon = local.find(':');
    unsigned long addr = std::stoul(local.substr(0, colon), nullptr, 16);
    std::string dotted = std::to_string(addr & 0xff) + "." + std::to_string((addr >> 8) & 0xff) +
                         "." + std::to_string((addr >> 16) & 0xff) + "." +
                         std::to_string((addr >> 24) & 0xff);
    out.push_back({dotted, std::stoi(local.substr(colon + 1), nullptr, 16)});
  }
  return out;
}

}  // namespace quillfen::shell::testing
