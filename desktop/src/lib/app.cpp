/*
 * Builds the access rules from the configuration and ties the backend process, the command table
 * and the host's windows and events together in one App. The constructor creates the ready
 * channel, leaves its receiver in the sidecar state, keeps the sender for Setup and registers the
 * commands. Build must come before Setup, because starting the backend reads the identifier and
 * executable from the context. Invoke passes calls on once Build has made the dispatcher, and
 * waiting for the backend's address happens on the runtime.
 */
#include "lib/app.h"

#include "lib/coding_commands.h"
#include "lib/update_commands.h"

namespace quillfen::shell {

namespace {

constexpr std::string_view kNoWindowsText = "窗口不可用";

}  // namespace

AccessRules BuildAccessRules(const std::map<std::string, std::string>& folders) {
  // Commands in pathCommands and urlCommands need more than the grant: their path or url argument
  // must also fit the matching scope. plugin:fs|write is left out because it carries the id of an
  // opened file, not a path.
  AccessRules rules{
      .granted = {},
      .windows = {std::string(Config().window.label)},
      .localOrigins = {std::string(Config().localOrigin)},
      .fsScope = FileScope(FsScopeAllow(), {}, folders),
      .openerScope = UrlScope(OpenerScopeAllow()),
      .pathCommands = {"plugin:fs|open", "plugin:fs|read_file", "plugin:fs|stat",
                       "plugin:fs|write_file"},
      .urlCommands = {"plugin:opener|open_url"},
  };
  for (auto c : GrantedCommands()) rules.granted.emplace(c);
  return rules;
}

std::expected<AppContext, std::string> BuildAppContext(
    const std::map<std::string, std::string>& folders, std::string frontendDir) {
  if (frontendDir.empty()) return std::unexpected(std::string("前端目录未知"));
  return AppContext{&Config(), AccessControl(BuildAccessRules(folders)), std::move(frontendDir)};
}

App::App(SidecarSystem system, ShellTimeouts timeouts)
    : system_(std::move(system)), timeouts_(timeouts) {
  auto channel = BackendReadyChannel::Create();
  sender_ = std::move(channel.sender);
  sidecar_.base = std::move(channel.receiver);
  RegisterAppCommands();
}

// Runs before any member is destroyed, because runtime tasks use this object through a captured
// pointer. The host may have called OnExit already, so its steps have to stand a second call.
App::~App() {
  OnExit();
}

void App::RegisterAppCommands() {
  // The program's own commands.
  commands_.Add("server_base", {}, [this](CommandCall call) {
    auto wait = timeouts_.serverBaseWait;
    auto reply = call.reply;
    // The wait can last as long as serverBaseWait, so it must not block the thread that made the
    // call. The task takes its own copy of reply, which leaves one here for the case where it
    // cannot be started.
    bool started = runtime_.Spawn([this, wait, reply](std::stop_token stop) {
      auto base = ServerBase(sidecar_, wait, stop);
      if (base) {
        reply(nlohmann::json(*base));
      } else {
        reply(std::unexpected(base.error()));
      }
    });
    // Without a started task nobody else would answer, and the page's call would stay open.
    if (!started) reply(std::unexpected(std::string(kBackendGoneText)));
  });
  // The framework's queries that the page makes of the program and of its calling window.
  commands_.Add("plugin:app|version", {}, [this](CommandCall call) {
    call.reply(Answer(std::string(context_->config->identity.version)));
  });
  commands_.Add("plugin:window|is_fullscreen", {}, [this](CommandCall call) {
    if (!windows_) return call.reply(std::unexpected(std::string(kNoWindowsText)));
    auto fullscreen = windows_->IsFullscreen(call.origin.windowLabel);
    if (!fullscreen) return call.reply(std::unexpected(fullscreen.error()));
    call.reply(Answer(*fullscreen));
  });
  // Passed as a function because context_ is still empty while the constructor registers commands;
  // it must not be called before Build.
  auto updaterSetup = [this] { return ResolveUpdaterSetup(*context_->config, system_.getEnv); };
  RegisterUpdateCommands(
      commands_, runtime_, sidecar_, updaterSetup,
      UpdateSystem::Real(
          [this](std::string_view event, const nlohmann::json& p) { EmitToAll(event, p); },
          system_.writeStderr));
  auto geometry =
      [this](std::string_view label) -> std::expected<dock::WindowGeometry, std::string> {
    if (!windows_) return std::unexpected(std::string(kNoWindowsText));
    return windows_->Geometry(label);
  };
  coding::ChatSystem chat = coding::ChatSystem::Real(system_.getEnv, system_.writeStderr);
  chat.pid = static_cast<uint32_t>(system_.processId ? system_.processId() : 0);
  RegisterCodingCommands(commands_, runtime_, geometry, std::move(chat));
}

void App::Build(AppContext context) {
  // Filled before the dispatcher is made, which takes the acl from context_ because the argument
  // has been moved from.
  context_.emplace(std::move(context));
  dispatcher_ = std::make_unique<Dispatcher>(context_->acl, commands_);
}

void App::Setup() {
  // The sender is moved away here, so a second Setup would have none to hand over.
  StartBackendSidecar(sidecar_, std::move(sender_), runtime_, system_,
                      context_->config->identity.identifier, context_->config->backendExecutable);
}

void App::Invoke(std::string_view command, const nlohmann::json& args, const CallOrigin& origin,
                 Reply reply, Body body) {
  if (!dispatcher_) return reply(std::unexpected(NotFoundText(command)));
  dispatcher_->Invoke(command, args, origin, std::move(reply), std::move(body));
}

bool App::EmitTo(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  // Loaded once, so that the null check and the call use the same pointer even if the host clears
  // the sink in between.
  EventSink* sink = sink_.load();
  return sink && sink->EmitTo(label, event, payload);
}

void App::EmitToAll(std::string_view event, const nlohmann::json& payload) {
  if (EventSink* sink = sink_.load()) sink->EmitToAll(event, payload);
}

void App::OnExit() {
  KillBackendChild(sidecar_);
  runtime_.Shutdown();
}

}  // namespace quillfen::shell
