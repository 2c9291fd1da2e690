// loomhall-standin --addr 127.0.0.1:0 [--files-addr 127.0.0.2:0] [--provider-addr 127.0.0.1:0]
//                  [--data-dir DIR]
// Serves on loopback only. With a data folder the account tokens it issues are kept there
// (tokens.json, digests only), so a sign-in outlives a restart as with the real service. The result
// files of the gateway and the providers come from a second listener, on another loopback address
// so a test can tell what reaches it; the providers that the page calls directly have a third.
// Prints "STANDIN_FILES http://HOST:PORT", "STANDIN_PROVIDER http://HOST:PORT" and then
// "STANDIN_READY http://HOST:PORT" once all three answer their control routes.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"

namespace {

bool loopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

struct HostPort {
  std::string host;
  int port = 0;
};

std::optional<HostPort> parseAddr(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  HostPort hp;
  hp.host = addr.substr(0, colon);
  if (hp.host.size() > 1 && hp.host.front() == '[' && hp.host.back() == ']')
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  try {
    hp.port = std::stoi(addr.substr(colon + 1));
  } catch (...) {
    return std::nullopt;
  }
  if (!loopbackHost(hp.host)) return std::nullopt;
  return hp;
}

std::string shown(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Whether the listener serves its control routes yet; waits for that as long as a start may take
// on a loaded machine.
bool answers(const std::string& host, int port) {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    httplib::Client c(host, port);
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(30));
    if (auto r = c.Get("/_standin/requests"); r && r->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int usage(const std::string& why) {
  std::cerr << "loomhall-standin: " << why
            << "\nusage: loomhall-standin --addr 127.0.0.1:0 [--files-addr 127.0.0.2:0]"
               " [--provider-addr 127.0.0.1:0] [--data-dir DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:0";
  std::string filesAddr = "127.0.0.2:0";
  std::string providerAddr = "127.0.0.1:0";
  std::string dataDir;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.starts_with("--")) a.erase(0, 1);
    if (a == "-addr" && i + 1 < args.size()) {
      addr = args[++i];
    } else if (a.starts_with("-addr=")) {
      addr = a.substr(6);
    } else if (a == "-files-addr" && i + 1 < args.size()) {
      filesAddr = args[++i];
    } else if (a.starts_with("-files-addr=")) {
      filesAddr = a.substr(12);
    } else if (a == "-provider-addr" && i + 1 < args.size()) {
      providerAddr = args[++i];
    } else if (a.starts_with("-provider-addr=")) {
      providerAddr = a.substr(15);
    } else if (a == "-data-dir" && i + 1 < args.size()) {
      dataDir = args[++i];
    } else if (a.starts_with("-data-dir=")) {
      dataDir = a.substr(10);
    } else {
      return usage("unknown argument " + args[i]);
    }
  }
  auto acct = parseAddr(addr);
  if (!acct) return usage("addr must be a loopback host:port");
  auto files = parseAddr(filesAddr);
  if (!files) return usage("files-addr must be a loopback host:port");
  auto provider = parseAddr(providerAddr);
  if (!provider) return usage("provider-addr must be a loopback host:port");

  // Signals are taken by one waiting thread, so serving threads never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  loomhall::standin::Routes fileRoutes;
  loomhall::standin::AddResultFileRoutes(fileRoutes);
  loomhall::standin::AddTransferRoutes(fileRoutes);
  loomhall::standin::Server fileServer(loomhall::standin::World{}, std::move(fileRoutes));
  // Pages fetch the providers' result files themselves.
  fileServer.allowBrowserOrigins();
  int filesBound = fileServer.bind(files->host, files->port);
  if (filesBound <= 0) {
    std::cerr << "loomhall-standin: cannot listen on " << filesAddr << "\n";
    return 1;
  }

  const std::string filesBase = "http://" + shown(files->host) + ":" + std::to_string(filesBound);
  loomhall::standin::World providerWorld;
  providerWorld.filesBase = filesBase;
  loomhall::standin::Routes providerRoutes;
  loomhall::standin::AddProviderRoutes(providerRoutes);
  loomhall::standin::Server providerServer(std::move(providerWorld), std::move(providerRoutes));
  providerServer.allowBrowserOrigins();
  int providerBound = providerServer.bind(provider->host, provider->port);
  if (providerBound <= 0) {
    std::cerr << "loomhall-standin: cannot listen on " << providerAddr << "\n";
    return 1;
  }

  loomhall::standin::World world = loomhall::standin::DemoWorld();
  world.filesBase = filesBase;
  if (!dataDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    world.tokensFile = (std::filesystem::path(dataDir) / "tokens.json").string();
    if (!world.loadTokens()) {
      std::cerr << "loomhall-standin: cannot read " << world.tokensFile << "\n";
      return 1;
    }
  }
  loomhall::standin::Routes routes;
  loomhall::standin::AddAccountRoutes(routes);
  loomhall::standin::AddUpdateRoutes(routes);
  loomhall::standin::AddGatewayRoutes(routes);
  loomhall::standin::AddVideoRoutes(routes);
  loomhall::standin::AddDriveRoutes(routes);
  loomhall::standin::AddChatRoutes(routes);
  loomhall::standin::AddMarketRoutes(routes);
  loomhall::standin::Server server(std::move(world), std::move(routes));
  int bound = server.bind(acct->host, acct->port);
  if (bound <= 0) {
    std::cerr << "loomhall-standin: cannot listen on " << addr << "\n";
    return 1;
  }
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    fileServer.stop();
    providerServer.stop();
    server.stop();
  });
  waiter.detach();
  std::thread fileThread([&] { fileServer.serve(); });
  std::thread providerThread([&] { providerServer.serve(); });
  std::thread serveThread([&] { server.serve(); });
  // A test scripts the stand-in as soon as it reads the readiness line.
  if (!answers(files->host, filesBound) || !answers(provider->host, providerBound) ||
      !answers(acct->host, bound)) {
    std::cerr << "loomhall-standin: the control routes do not answer\n";
    server.stop();
    fileServer.stop();
    providerServer.stop();
    serveThread.join();
    fileThread.join();
    providerThread.join();
    return 1;
  }
  std::printf("STANDIN_FILES http://%s:%d\n", shown(files->host).c_str(), filesBound);
  std::printf("STANDIN_PROVIDER http://%s:%d\n", shown(provider->host).c_str(), providerBound);
  std::printf("STANDIN_READY http://%s:%d\n", shown(acct->host).c_str(), bound);
  std::fflush(stdout);
  serveThread.join();
  fileServer.stop();
  providerServer.stop();
  fileThread.join();
  providerThread.join();
  loomhall::standin::RemoveDriveObjects();
  return 0;
}
