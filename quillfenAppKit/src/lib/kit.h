// The kit plugin "quillfen-kit": it makes the running program reachable by an outside agent
// through the app card and the loopback server, forwards the agent's tool calls and sign-in
// requests to the main web view as events, and takes the page's replies, tool list and
// signed-in account through its three commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_card.h"
#include "lib/kit_host.h"
#include "pending/pending_table.h"
#include "server/local_server.h"

namespace quillfen::kit {

inline constexpr std::string_view kPluginName = "quillfen-kit";
inline constexpr std::string_view kCallEvent = "quillfen-kit:call";
inline constexpr std::string_view kSignInEvent = "quillfen-kit:sign-in";
inline constexpr std::string_view kMainLabel = "main";

// What the kit needs of the window system; the host implements it. Callable from any thread.
class KitPort {
 public:
  virtual ~KitPort() = default;
  virtual bool HasMainView() = 0;
  // Hands the event to the main web view; false when it cannot be delivered.
  virtual bool EmitToMain(std::string_view event, const nlohmann::json& payload) = 0;
  // Leaves the minimised state, shows the main window and gives it the input focus.
  virtual void FocusMain() = 0;
};

// The plugin's shared state. Three locks, each held only for a copy, a replacement or (card)
// the writing or removal of the card file; never two at once, never while waiting.
struct KitState {
  PendingTable pending;  // its own lock
  std::mutex toolsMu;
  // guarded by toolsMu; replaced whole, so a copy of the pointer is a copy of the list
  std::shared_ptr<const nlohmann::json> tools =
      std::make_shared<const nlohmann::json>(nlohmann::json::array());
  std::mutex cardMu;
  AppCard card;  // guarded by cardMu
};

struct KitTimeouts {
  std::chrono::milliseconds call{30000};
  std::chrono::milliseconds signIn{20000};
};

// Sends one event to the main web view and waits for its reply. On the calling thread.
HostCallResult AskFrontEnd(KitState& state, KitPort& port, std::string_view event,
                           nlohmann::json payload, std::chrono::milliseconds limit);

// The program's KitHost: the state and the window system behind it.
class AppKitHost final : public KitHost {
 public:
  AppKitHost(std::shared_ptr<KitState> state, std::shared_ptr<KitPort> port,
             KitTimeouts timeouts = {})
      : state_(std::move(state)), port_(std::move(port)), timeouts_(timeouts) {}
  std::shared_ptr<const nlohmann::json> Tools() override;
  HostCallResult CallTool(const std::string& name, const nlohmann::json& arguments) override;
  std::string Account() override;
  void Focus() override;
  HostCallResult SignIn(const std::string& token, const std::string& account) override;

 private:
  std::shared_ptr<KitState> state_;
  std::shared_ptr<KitPort> port_;
  KitTimeouts timeouts_;
};

struct KitOptions {
  KitTimeouts timeouts;
  ServerLimits limits;
  // Where the plugin's diagnostics go; standard error by default.
  std::function<void(std::string_view)> log;
  // The card folder; by default the shared folder's "apps" (AppCardDir).
  std::function<std::optional<std::filesystem::path>()> cardDir;
  // Starts the server; StartLocalServer by default.
  std::function<std::expected<std::unique_ptr<LocalServer>, std::string>(std::shared_ptr<KitHost>,
                                                                         std::string, ServerLimits)>
      startServer;
};

class KitPlugin {
 public:
  KitPlugin(std::string appId, std::string displayName, std::uint32_t capabilityVersion,
            KitOptions options = {});
  KitPlugin(const KitPlugin&) = delete;
  KitPlugin& operator=(const KitPlugin&) = delete;
  ~KitPlugin() { Stop(); }

  // Once, on the main thread: secret, state, server, card. Never fails.
  void Setup(std::shared_ptr<KitPort> port, std::string version);

  // The three commands; on the main thread.
  void Register(nlohmann::json tools);
  void Reply(std::uint64_t id, nlohmann::json result);
  std::expected<void, std::string> SetAccount(std::string account);

  // A page load of the web view labelled label; started is true at its start.
  void OnPageLoad(std::string_view label, bool started);
  // The application's exit event.
  void OnExit();
  // At the end of the process: releases every waiting request, then stops the server, so
  // nothing reaches the port afterwards.
  void Stop();

  std::shared_ptr<KitState> state() const { return state_; }
  std::uint16_t port() const;

 private:
  void Log(std::string_view line);

  std::string appId_, displayName_;
  std::uint32_t capabilityVersion_;
  KitOptions options_;
  std::shared_ptr<KitState> state_;
  std::optional<std::filesystem::path> cardDir_;
  std::unique_ptr<LocalServer> server_;
};

}  // namespace quillfen::kit
