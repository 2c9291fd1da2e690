#include "lib/fs_commands.h"

#include <sodium.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

namespace {

// Files open for piecewise writing, by handle.
struct OpenFile {
  std::mutex mu;
  std::optional<platform::FileBeside> file;  // empty once it failed
  uint64_t size = 0;
};

class OpenFiles {
 public:
  uint64_t add(std::shared_ptr<OpenFile> f) {
    std::lock_guard lock(mu_);
    files_[++seq_] = std::move(f);
    return seq_;
  }
  std::shared_ptr<OpenFile> find(uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = files_.find(rid);
    return it == files_.end() ? nullptr : it->second;
  }
  std::shared_ptr<OpenFile> take(uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = files_.find(rid);
    if (it == files_.end()) return nullptr;
    auto f = std::move(it->second);
    files_.erase(it);
    return f;
  }

 private:
  std::mutex mu_;
  uint64_t seq_ = 0;
  std::map<uint64_t, std::shared_ptr<OpenFile>> files_;
};

std::string failedText(const std::string& why) {
  return std::string(kWriteFailedText) + why;
}

void registerPieceCommands(CommandRegistry& commands, Runtime& runtime) {
  auto files = std::make_shared<OpenFiles>();
  commands.Add(std::string(kOpenCommand),
               {{"path", ArgType::Text, true}, {"size", ArgType::Unsigned, true}},
               [files](CommandCall call) {
                 auto resolved = CanonicalPath(call.args.at("path").get<std::string>());
                 if (!resolved) return call.reply(std::unexpected(failedText(resolved.error())));
                 std::error_code ec;
                 if (std::filesystem::is_directory(*resolved, ec))
                   return call.reply(std::unexpected(failedText(*resolved + " 是文件夹")));
                 auto file = platform::FileBeside::Open(*resolved);
                 if (!file) return call.reply(std::unexpected(failedText(file.error())));
                 auto f = std::make_shared<OpenFile>();
                 f->file.emplace(std::move(*file));
                 f->size = call.args.at("size").get<uint64_t>();
                 call.reply(nlohmann::json(files->add(std::move(f))));
               });
  commands.Add(std::string(kWriteCommand),
               {{"rid", ArgType::Unsigned, true}, {"data", ArgType::Text, true}},
               [files, &runtime](CommandCall call) {
                 auto f = files->find(call.args.at("rid").get<uint64_t>());
                 if (!f) return call.reply(std::unexpected(std::string(kUnknownHandleText)));
                 auto data = std::make_shared<std::string>(call.args.at("data").get<std::string>());
                 auto reply = call.reply;
                 bool started = runtime.Spawn([f, data, reply](std::stop_token) {
                   auto bytes = DecodeBase64(*data);
                   data->clear();
                   std::lock_guard lock(f->mu);
                   if (!f->file) return reply(std::unexpected(std::string(kUnknownHandleText)));
                   // A bad piece ends the file: what was written can no longer be whole.
                   if (!bytes) {
                     f->file.reset();
                     return reply(std::unexpected(bytes.error()));
                   }
                   if (f->file->written() + bytes->size() > f->size) {
                     f->file.reset();
                     return reply(std::unexpected(std::string(kTooManyBytesText)));
                   }
                   auto written = f->file->Write(*bytes);
                   if (!written) {
                     f->file.reset();
                     return reply(std::unexpected(failedText(written.error())));
                   }
                   reply(nlohmann::json(f->file->written()));
                 });
                 if (!started) reply(std::unexpected(failedText("程序正在退出")));
               });
  commands.Add(std::string(kCloseCommand), {{"rid", ArgType::Unsigned, true}},
               [files, &runtime](CommandCall call) {
                 auto f = files->take(call.args.at("rid").get<uint64_t>());
                 if (!f) return call.reply(std::unexpected(std::string(kUnknownHandleText)));
                 auto reply = call.reply;
                 bool started = runtime.Spawn([f, reply](std::stop_token) {
                   std::lock_guard lock(f->mu);
                   if (!f->file || f->file->written() != f->size) {
                     f->file.reset();
                     return reply(std::unexpected(std::string(kUnfinishedText)));
                   }
                   auto done = f->file->Commit();
                   f->file.reset();
                   if (!done) return reply(std::unexpected(failedText(done.error())));
                   reply(nlohmann::json());
                 });
                 if (!started) reply(std::unexpected(failedText("程序正在退出")));
               });
}

}  // namespace

void RegisterFsCommands(CommandRegistry& commands, Runtime& runtime) {
  registerPieceCommands(commands, runtime);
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
