/*
 * Registers the two update commands and holds the Linux side of installing. Both commands copy
 * what they need from the call and do the work in a runtime task, which builds an Updater from a
 * fresh setup and checks for a release. install_update goes on to download, kill loomhall, run the
 * installer and restart, sending status and progress events on the way. A shared flag keeps a
 * second installation out while one runs.
 */
#include "lib/update_commands.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/self.h"

namespace quillfen::shell {

namespace {

RequestIdentity IdentityOf(const nlohmann::json& args) {
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = args.find(name);
    // An absent key and a value of another type both give nullopt; {"channel": 7} leaves the
    // channel unset.
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  return RequestIdentity{text("installId"), text("accountId"), text("channel")};
}

const std::vector<ArgSpec> kIdentityArgs = {
    {"installId", ArgType::Text, false},
    {"accountId", ArgType::Text, false},
    {"channel", ArgType::Text, false},
};

}  // namespace

nlohmann::ordered_json UpdateInfoJson(const Release& release, std::string_view currentVersion) {
  nlohmann::ordered_json j;
  j["version"] = release.version;
  j["current_version"] = std::string(currentVersion);
  // Missing notes or date become null, so the page finds the key either way.
  j["notes"] = release.notes ? nlohmann::ordered_json(*release.notes) : nullptr;
  j["date"] = release.date ? nlohmann::ordered_json(*release.date) : nullptr;
  return j;
}

std::expected<void, std::string> RunLinuxInstaller(const std::string& package,
                                                   const std::string& installDir) {
  // Executable only now that its signature holds.
  if (auto x = platform::MakeExecutable(package); !x) return x;
  auto child = platform::SpawnChild(package, {"--install-dir", installDir});
  if (!child) return std::unexpected("无法启动安装程序: " + child.error());
  // The installer's output lines are read and dropped; only the Terminated event decides.
  while (auto e = child->events->Next()) {
    auto* end = std::get_if<platform::Terminated>(&*e);
    if (!end) continue;
    // An empty code does not equal 0, so a death by signal falls through to the last text.
    if (end->code == 0) return {};
    if (end->code) return std::unexpected("安装程序退出码 " + std::to_string(*end->code));
    return std::unexpected("安装程序被信号 " + std::to_string(end->signal.value_or(0)) + " 终止");
  }
  // The stream closed without a Terminated event. That is an error, because success cannot be
  // shown.
  return std::unexpected(std::string("安装程序的结束无从得知"));
}

UpdateSystem UpdateSystem::Real(
    std::function<void(std::string_view, const nlohmann::json&)> emitAll,
    StderrWriter writeStderr) {
  UpdateSystem s;
  s.emitAll = std::move(emitAll);
  s.install = [](const std::string& package) -> std::expected<void, std::string> {
    auto dir = platform::ExecutableDir();
    if (!dir) return std::unexpected(dir.error());
    return RunLinuxInstaller(package, *dir);
  };
  s.writeStderr = std::move(writeStderr);
  // The writer is copied from s.writeStderr, so this must come after the assignment above or the
  // failure would go unreported.
  s.restart = [write = s.writeStderr] {
    std::string why = platform::RestartProgram();
    // No way back: loomhall is gone and the old program must not go on without it.
    if (write) write("[updater] restart failed: " + why);
    std::_Exit(1);
  };
  return s;
}

void RegisterUpdateCommands(CommandRegistry& commands, Runtime& runtime, Sidecar& sidecar,
                            std::function<UpdaterSetup()> setup, UpdateSystem system) {
  // One installation at a time.
  auto installing = std::make_shared<std::atomic<bool>>(false);
  // Shared, because the command handlers and their tasks go on using the flag and the system after
  // this function has returned.
  auto sys = std::make_shared<UpdateSystem>(std::move(system));

  commands.Add("check_update", kIdentityArgs, [&runtime, setup](CommandCall call) {
    RequestIdentity identity = IdentityOf(call.args);
    auto reply = call.reply;
    bool started = runtime.Spawn([setup, identity, reply](std::stop_token stop) {
      UpdaterSetup s = setup();
      auto updater = Updater::Build(s, identity);
      if (!updater) return reply(std::unexpected(updater.error()));
      auto release = updater->Check(stop);
      if (!release) return reply(std::unexpected(release.error()));
      // A check without error but without a release answers null, which the page can tell from a
      // failure.
      if (!*release) return reply(Answer(nullptr));
      reply(Answer(UpdateInfoJson(**release, s.currentVersion)));
    });
    // A refused task never runs, so the reply has to be given here or the caller would wait for
    // nothing.
    if (!started) reply(std::unexpected(std::string("程序正在退出")));
  });

  commands.Add(
      "install_update", kIdentityArgs,
      [&runtime, &sidecar, setup, installing, sys](CommandCall call) {
        auto reply = call.reply;
        // A second installation is refused before it asks anything of the server.
        if (installing->exchange(true))
          return reply(std::unexpected(std::string(kInstallBusyText)));
        RequestIdentity identity = IdentityOf(call.args);
        auto task = [&sidecar, setup, identity, reply, installing, sys](std::stop_token stop) {
          // Clears the flag before replying, so that a caller who tries again on the reply is not
          // refused as busy. Every return before the kill must clear it, here or by hand.
          auto fail = [&](std::string text) {
            *installing = false;
            reply(std::unexpected(std::move(text)));
          };
          auto updater = Updater::Build(setup(), identity);
          if (!updater) return fail(updater.error());
          auto release = updater->Check(stop);
          if (!release) return fail(release.error());
          if (!*release) {
            *installing = false;
            return reply(Answer(false));
          }
          const Release& r = **release;
          sys->emitAll(kStatusEvent, nlohmann::json("发现新版本 " + r.version + "，开始下载…"));
          auto package = updater->Download(
              r,
              [&](uint64_t downloaded, std::optional<uint64_t> total) {
                // total is null when the download's size is not known.
                nlohmann::json p;
                p["downloaded"] = downloaded;
                p["total"] = total ? nlohmann::json(*total) : nlohmann::json(nullptr);
                sys->emitAll(kProgressEvent, p);
              },
              stop);
          if (!package) return fail(std::string(kDownloadFailedText) + package.error());
          sys->emitAll(kStatusEvent, nlohmann::json("下载完成，正在安装…"));

          // From here there is no way back: the program ends or starts anew.
          KillBackendChild(sidecar);
          // From here on there is no reply and installing stays true. A failed install only goes
          // to standard error, and the restart follows in both cases because loomhall is already
          // gone.
          auto installed = sys->install(package->file());
          if (installed) {
            sys->emitAll(kStatusEvent, nlohmann::json("安装完成，即将重启…"));
          } else if (sys->writeStderr) {
            sys->writeStderr(std::string(kInstallFailedPrefix) + installed.error());
          }
          { auto gone = std::move(*package); }
          // The package is destroyed in the block above because neither an exec nor _Exit runs
          // destructors.
          sys->restart();
        };
        // The task that would clear the flag never runs if Spawn refuses it, so it is cleared
        // here.
        if (!runtime.Spawn(std::move(task))) {
          *installing = false;
          reply(std::unexpected(std::string("程序正在退出")));
        }
      });
}

}  // namespace quillfen::shell
