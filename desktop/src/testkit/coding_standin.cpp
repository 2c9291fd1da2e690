// A stand-in for QuillfenCoding in the shell's tests. Started with no arguments (as the shell
// starts it) it reports itself docked in dock/coding.json and ends, leaving the chat request
// to be seen; with --serve it runs and takes each chat request within 50 ms, as the real
// program does while it runs.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const char* appData = std::getenv("APPDATA");
  if (!appData || !*appData) return 2;
  fs::path shared = fs::path(appData) / "Quillfen";
  if (argc > 1 && std::string(argv[1]) == "--serve") {
    fs::path request = shared / "requests" / "coding.json";
    for (;;) {
      std::error_code ec;
      if (fs::exists(request, ec)) {
        std::ofstream(shared / "taken.log", std::ios::app) << "taken\n";
        fs::remove(request, ec);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  fs::create_directories(shared / "dock");
  std::ofstream(shared / "dock" / "coding.json")
      << R"({"state":"docked","app":"canvas","pid":)" << ::getpid() << "}";
  std::ofstream(shared / "started.log", std::ios::app) << "started\n";
  return 0;
}
