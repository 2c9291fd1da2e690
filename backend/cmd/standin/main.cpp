// loomhall-standin --addr 127.0.0.1:0
// Serves on loopback only and prints "STANDIN_READY http://HOST:PORT" once it accepts.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"

namespace {

bool loopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

int usage(const std::string& why) {
  std::cerr << "loomhall-standin: " << why << "\nusage: loomhall-standin --addr 127.0.0.1:0\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:0";
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.starts_with("--")) a.erase(0, 1);
    if (a == "-addr" && i + 1 < args.size()) {
      addr = args[++i];
    } else if (a.starts_with("-addr=")) {
      addr = a.substr(6);
    } else {
      return usage("unknown argument " + args[i]);
    }
  }
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return usage("addr must be host:port");
  std::string host = addr.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    port = std::stoi(addr.substr(colon + 1));
  } catch (...) {
    return usage("bad port in " + addr);
  }
  if (!loopbackHost(host)) return usage("only loopback addresses are served");

  // Signals are taken by one waiting thread, so serving threads never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  loomhall::standin::Routes routes;
  loomhall::standin::AddAccountRoutes(routes);
  loomhall::standin::AddMarketRoutes(routes);
  loomhall::standin::Server server(loomhall::standin::DemoWorld(), std::move(routes));
  int bound = server.bind(host, port);
  if (bound <= 0) {
    std::cerr << "loomhall-standin: cannot listen on " << addr << "\n";
    return 1;
  }
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
  });
  waiter.detach();
  std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::printf("STANDIN_READY http://%s:%d\n", shownHost.c_str(), bound);
  std::fflush(stdout);
  server.serve();
  return 0;
}
