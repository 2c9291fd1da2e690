/*
 * Carries requests from the local server to the page in the main web view and brings the answers
 * back. AppKitHost turns a tool call or sign-in into AskFrontEnd, which emits an event with an id
 * and blocks until KitPlugin::Reply resolves that id, the time runs out or the request is dropped.
 * Setup comes first: until it has created state_, the page's commands do nothing. Plugin and host
 * share that state, with separate locks for the tool list and the card.
 */
#include "lib/kit.h"

#include <cstdio>

namespace quillfen::kit {

// Must not run on the main thread: Reply arrives there, so the wait would block its own answer.
// The error holds true only for a timeout, and false when the page could not be reached or the
// request was dropped.
HostCallResult AskFrontEnd(KitState& state, KitPort& port, std::string_view event,
                           nlohmann::json payload, std::chrono::milliseconds limit) {
  if (!port.HasMainView()) return std::unexpected(HostCallError{false});
  // Registered before the event goes out, so even an immediate reply finds its id.
  auto pending = state.pending.CreatePending();
  payload["id"] = pending.id;
  if (!port.EmitToMain(event, payload)) {
    state.pending.RemovePending(pending.id);
    return std::unexpected(HostCallError{false});
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  auto now = std::chrono::steady_clock::now();
  // Adding a huge limit, such as milliseconds::max(), to now would overflow the clock. The limit
  // is therefore compared with the room left, and without a deadline the wait has no time limit.
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now);
  if (limit < room) deadline = now + limit;  // else no deadline can be represented
  nlohmann::json value;
  WaitEnd end = pending.receiver.Wait(deadline, value);
  // Runs however the wait ended, so a request that timed out leaves no entry behind.
  state.pending.RemovePending(pending.id);
  switch (end) {
    case WaitEnd::Value:
      return value;
    case WaitEnd::TimedOut:
      return std::unexpected(HostCallError{true});
    case WaitEnd::SenderGone:
      break;
  }
  return std::unexpected(HostCallError{false});
}

std::shared_ptr<const nlohmann::json> AppKitHost::Tools() {
  // Only the pointer is copied under the lock; the caller's list stays intact when Register
  // installs another.
  std::lock_guard lock(state_->toolsMu);
  return state_->tools;
}

HostCallResult AppKitHost::CallTool(const std::string& name, const nlohmann::json& arguments) {
  return AskFrontEnd(*state_, *port_, kCallEvent, {{"name", name}, {"arguments", arguments}},
                     timeouts_.call);
}

std::string AppKitHost::Account() {
  std::lock_guard lock(state_->cardMu);
  return state_->card.account;
}

void AppKitHost::Focus() {
  port_->FocusMain();
}

HostCallResult AppKitHost::SignIn(const std::string& token, const std::string& account) {
  return AskFrontEnd(*state_, *port_, kSignInEvent, {{"token", token}, {"account", account}},
                     timeouts_.signIn);
}

KitPlugin::KitPlugin(std::string appId, std::string displayName, std::uint32_t capabilityVersion,
                     KitOptions options)
    : appId_(std::move(appId)),
      displayName_(std::move(displayName)),
      capabilityVersion_(capabilityVersion),
      options_(std::move(options)) {
  // The lambda is needed because AppCardDir is overloaded and its bare name would be ambiguous.
  if (!options_.cardDir) options_.cardDir = [] { return AppCardDir(); };
  if (!options_.startServer) options_.startServer = StartLocalServer;
}

void KitPlugin::Stop() {
  // Closing the table first wakes requests blocked in AskFrontEnd, which could otherwise wait up
  // to their full limit during the stop. Both checks matter because the destructor calls this even
  // without Setup.
  if (state_) state_->pending.Close();
  if (server_) server_->Stop();
}

void KitPlugin::Log(std::string_view line) {
  if (options_.log) return options_.log(line);
  // A string_view need not end in a null character, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void KitPlugin::Setup(std::shared_ptr<KitPort> port, std::string version) {
  std::string secret = GenerateSecret();
  state_ = std::make_shared<KitState>();
  // Filled in before the server starts, since a request may ask for the account at once. Port 0
  // marks that no server runs yet.
  state_->card =
      AppCard{appId_, displayName_, std::move(version), secret, "", capabilityVersion_, 0};
  cardDir_ = options_.cardDir();
  auto host = std::make_shared<AppKitHost>(state_, std::move(port), options_.timeouts);
  auto server = options_.startServer(std::move(host), secret, options_.limits);
  if (!server) {
    Log("[quillfen-kit] cannot start the local server: " + server.error());
    // A card left by an earlier run would send agents to a server that is gone.
    if (cardDir_) RemoveStaleAppCard(*cardDir_, appId_);
    return;
  }
  server_ = std::move(*server);
  // From here the server's threads may read the card too.
  std::lock_guard lock(state_->cardMu);
  state_->card.port = server_->port();
  if (cardDir_) {
    if (auto written = WriteAppCard(*cardDir_, state_->card); !written)
      Log("[quillfen-kit] cannot write the app card: " + written.error());
  }
}

void KitPlugin::Register(nlohmann::json tools) {
  if (!state_) return;
  auto list = std::make_shared<const nlohmann::json>(std::move(tools));
  std::lock_guard lock(state_->toolsMu);
  state_->tools = std::move(list);
}

void KitPlugin::Reply(std::uint64_t id, nlohmann::json result) {
  if (state_) state_->pending.ResolvePending(id, std::move(result));
}

std::expected<void, std::string> KitPlugin::SetAccount(std::string account) {
  if (!state_) return {};
  std::lock_guard lock(state_->cardMu);
  state_->card.account = std::move(account);
  // Without a server or folder there is no card to update; the account is still kept for Account()
  // and the call counts as a success.
  if (state_->card.port == 0 || !cardDir_) return {};
  return WriteAppCard(*cardDir_, state_->card);
}

void KitPlugin::OnPageLoad(std::string_view label, bool started) {
  // Only the start of a load in the main view counts: the old page's tools and waiting requests go
  // with it, and the new page must register again.
  if (!state_ || label != kMainLabel || !started) return;
  auto none = std::make_shared<const nlohmann::json>(nlohmann::json::array());
  {
    std::lock_guard lock(state_->toolsMu);
    state_->tools = std::move(none);
  }
  // Called after toolsMu is released, so two locks are never held together.
  state_->pending.ClearPending();
}

void KitPlugin::OnExit() {
  if (!state_) return;
  std::lock_guard lock(state_->cardMu);
  // Another instance of the same app may have replaced the file, and the secret tells the two
  // apart.
  if (cardDir_) RemoveAppCardIfOwned(*cardDir_, appId_, state_->card.secret);
}

std::uint16_t KitPlugin::port() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->cardMu);
  return state_->card.port;
}

}  // namespace quillfen::kit
