/*
 * Hands an address to a handler program and judges from the child's events whether it opened.
 * OpenUrl blocks for up to the given wait, so the registered command runs it as a Runtime task and
 * answers the page from that task's thread. The command replies once, whether the task runs or is
 * refused.
 */
#include "lib/opener.h"

#include <algorithm>

namespace quillfen::shell {

std::expected<void, std::string> OpenUrl(const UrlHandlerStarter& start, const std::string& url,
                                         std::chrono::milliseconds wait, std::stop_token stop) {
  // The address is one argument of the handler; control characters have no place in an
  // address and would reach the handler's own parsing.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return std::unexpected(std::string(kOpenFailedText) + "链接含有控制字符");
  }
  auto child = start(url);
  if (!child) return std::unexpected(std::string(kOpenFailedText) + child.error());
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::string lastError;
  // NextUntil yields nothing at the deadline or on a stop request; both leave the loop and count
  // as opened.
  while (auto e = child->events->NextUntil(deadline, stop)) {
    if (auto* line = std::get_if<platform::StderrLine>(&*e)) {
      // Blank lines do not replace the kept one, so an error followed by an empty line still
      // reaches the message.
      if (!line->bytes.empty()) lastError = line->bytes;
    } else if (auto* end = std::get_if<platform::Terminated>(&*e)) {
      // code is empty after a signal, and an empty optional does not equal 0, so a killed handler
      // counts as failed.
      if (end->code == 0) return {};
      std::string why = end->code ? "退出码 " + std::to_string(*end->code)
                                  : "被信号 " + std::to_string(end->signal.value_or(0)) + " 结束";
      if (!lastError.empty()) why += ": " + lastError;
      return std::unexpected(std::string(kOpenFailedText) + why);
    }
  }
  return {};
}

void RegisterOpenerCommands(CommandRegistry& commands, Runtime& runtime, UrlHandlerStarter start,
                            std::chrono::milliseconds wait) {
  commands.Add(std::string(kOpenUrlCommand), {{"url", ArgType::Text, true}},
               [&runtime, start = std::move(start), wait](CommandCall call) {
                 std::string url = call.args.at("url").get<std::string>();
                 auto reply = call.reply;
                 bool started = runtime.Spawn([start, url, wait, reply](std::stop_token stop) {
                   auto opened = OpenUrl(start, url, wait, stop);
                   if (opened) {
                     reply(nlohmann::json());
                   } else {
                     reply(std::unexpected(opened.error()));
                   }
                 });
                 // A refused task is not run, so this is the only reply.
                 if (!started)
                   reply(std::unexpected(std::string(kOpenFailedText) + "程序正在退出"));
               });
}

}  // namespace quillfen::shell
