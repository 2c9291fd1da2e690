#include "lib/fs_commands.h"

#include <sodium.h>

#include <filesystem>
#include <system_error>

#include "lib/file_scope.h"
#include "platform/files.h"

namespace quillfen::shell {

std::expected<std::string, std::string> DecodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string(kBadBase64Text));
  }
  out.resize(len);
  return out;
}

std::expected<void, std::string> WriteUserFile(const std::string& path, std::string_view bytes) {
  auto resolved = CanonicalPath(path);
  if (!resolved) return std::unexpected(std::string(kWriteFailedText) + resolved.error());
  std::error_code ec;
  if (std::filesystem::is_directory(*resolved, ec))
    return std::unexpected(std::string(kWriteFailedText) + *resolved + " 是文件夹");
  auto written = platform::WriteFileBeside(*resolved, bytes);
  if (!written) return std::unexpected(std::string(kWriteFailedText) + written.error());
  return {};
}

void RegisterFsCommands(CommandRegistry& commands, Runtime& runtime) {
  commands.Add(std::string(kWriteFileCommand),
               {{"path", ArgType::Text, true}, {"data", ArgType::Text, true}},
               [&runtime](CommandCall call) {
                 std::string path = call.args.at("path").get<std::string>();
                 // Decoded and written off the host's main thread: exports can be large.
                 auto data = std::make_shared<std::string>(call.args.at("data").get<std::string>());
                 auto reply = call.reply;
                 bool started = runtime.Spawn([path, data, reply](std::stop_token) {
                   auto bytes = DecodeBase64(*data);
                   data->clear();
                   if (!bytes) return reply(std::unexpected(bytes.error()));
                   auto written = WriteUserFile(path, *bytes);
                   if (!written) return reply(std::unexpected(written.error()));
                   reply(nlohmann::json());
                 });
                 if (!started)
                   reply(std::unexpected(std::string(kWriteFailedText) + "程序正在退出"));
               });
}

}  // namespace quillfen::shell
