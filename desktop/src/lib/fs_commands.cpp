/*
 * Carries out the file commands: stat, whole reads and writes, folder lookup, path joining and
 * writing a file in pieces. Quick commands reply from the handler, while reads, writes, pieces and
 * closes run as tasks on the runtime and reply from there; if a task cannot start, the handler
 * replies instead. A piecewise write goes open, write, close: open takes the total size and
 * returns a handle, each piece adds to the count, and close commits only when the count equals
 * that size.
 */
#include "lib/fs_commands.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  // Four characters give three bytes, and the extra 3 covers what the division drops: 10
  // characters get 6 + 3 = 9 bytes, more than they can decode to.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium stops at the first character it can't use and may still report
  // success. "QUJD!" would pass as "ABC" without the comparison of end with the end of the text.
  // No characters are ignored, so line breaks are refused too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string(kBadBase64Text));
  }
  out.resize(len);
  return out;
}

std::expected<void, std::string> WriteUserFile(const std::string& path, std::string_view bytes) {
  // Links are resolved first, so the folder check and the write both work on the final target and
  // not on the link.
  auto resolved = CanonicalPath(path);
  if (!resolved) return std::unexpected(std::string(kWriteFailedText) + resolved.error());
  // With an error code the check does not throw, and a target that does not exist yet counts as no
  // folder and goes on to the write.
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
  // Held while a piece is written or the file is closed, since those tasks may overlap. It is
  // separate from the table's lock, so a slow write does not hold up other handles.
  std::mutex mu;
  std::optional<platform::FileBeside> file;  // empty once it failed
  // The total declared at open, set before the handle is given out and not changed afterwards.
  uint64_t size = 0;
};

// Maps handles to open files. The lock covers the map only; the shared pointer keeps a file alive
// for a task that has already found it, even after close has taken it out of the table.
class OpenFiles {
 public:
  uint64_t add(std::shared_ptr<OpenFile> f) {
    std::lock_guard lock(mu_);
    // The counter goes up before use, so handles start at 1 and a closed handle is not given out
    // again.
    files_[++seq_] = std::move(f);
    return seq_;
  }
  std::shared_ptr<OpenFile> find(uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = files_.find(rid);
    return it == files_.end() ? nullptr : it->second;
  }
  // Finding and erasing happen under one lock, so of two closes for the same handle only one gets
  // the file and the other gets null.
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
  // The three handlers each hold a share of this table, so it lives as long as they do.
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
  // The piece comes as the call's bytes, or as base64 text in data from a bridge without them.
  commands.Add(
      std::string(kWriteCommand),
      {{"rid", ArgType::Unsigned, true}, {"data", ArgType::Text, false}},
      [files, &runtime](CommandCall call) {
        auto given = call.args.find("data");
        const bool hasText = given != call.args.end() && given->is_string();
        // True when both forms are given or neither is, and both cases are refused. An empty data
        // string still counts as given, while a null one does not.
        if (hasText == (call.body != nullptr)) {
          return call.reply(std::unexpected(InvalidArgText(
              kWriteCommand, "data", hasText ? "不能与附带的字节同时给出" : "缺少必需的参数")));
        }
        auto f = files->find(call.args.at("rid").get<uint64_t>());
        if (!f) return call.reply(std::unexpected(std::string(kUnknownHandleText)));
        // Shared so that copying the task does not copy the text, and so that the task can clear
        // it although its captures are const.
        auto data = hasText ? std::make_shared<std::string>(given->get<std::string>()) : nullptr;
        Body body = std::move(call.body);
        auto reply = call.reply;
        // Pieces carry no position and are written in the order in which their tasks take the
        // lock. A caller that needs a fixed order has to wait for each reply before it sends the
        // next piece.
        bool started = runtime.Spawn([f, data, body, reply](std::stop_token) {
          // Starts out as an empty success and is declared outside the branch, because piece may
          // point into it until the write is done.
          std::expected<std::string, std::string> decoded;
          if (data) {
            decoded = DecodeBase64(*data);
            data->clear();
          }
          std::string_view piece = body ? std::string_view(*body) : std::string_view();
          if (data && decoded) piece = *decoded;
          std::lock_guard lock(f->mu);
          // The file is empty after a failed piece or a close. A failed handle stays in the table
          // until it is closed, but further pieces get the same answer as an unknown handle.
          if (!f->file) return reply(std::unexpected(std::string(kUnknownHandleText)));
          // A bad piece ends the file: what was written can no longer be whole.
          if (data && !decoded) {
            f->file.reset();
            return reply(std::unexpected(decoded.error()));
          }
          // With a size of 10 and 8 bytes written, a piece of 2 fits exactly, while a piece of 3
          // makes 11 and ends the file.
          if (f->file->written() + piece.size() > f->size) {
            f->file.reset();
            return reply(std::unexpected(std::string(kTooManyBytesText)));
          }
          auto written = f->file->Write(piece);
          if (!written) {
            f->file.reset();
            return reply(std::unexpected(failedText(written.error())));
          }
          // The reply is the running total, not the length of this piece.
          reply(nlohmann::json(f->file->written()));
        });
        if (!started) reply(std::unexpected(failedText("程序正在退出")));
      },
      /*takesBody=*/true);
  commands.Add(std::string(kCloseCommand), {{"rid", ArgType::Unsigned, true}},
               [files, &runtime](CommandCall call) {
                 // Taken out before the task starts, so later writes no longer find the handle. A
                 // write that found it earlier either finishes before the close gets the lock or
                 // sees an empty file after it.
                 auto f = files->take(call.args.at("rid").get<uint64_t>());
                 if (!f) return call.reply(std::unexpected(std::string(kUnknownHandleText)));
                 auto reply = call.reply;
                 bool started = runtime.Spawn([f, reply](std::stop_token) {
                   std::lock_guard lock(f->mu);
                   // Too many bytes were refused piece by piece, so this catches a file that
                   // failed or is short, such as 7 bytes of a declared 10. It is dropped without a
                   // commit.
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

std::string EncodeBase64(std::string_view bytes) {
  // The length includes sodium's closing NUL: 3 bytes need 4 characters and the NUL, 5 in all.
  // Base64 text holds no NUL of its own, so strlen finds the true end for the resize below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::expected<nlohmann::json, std::string> StatEntry(const std::string& path) {
  struct ::stat st {};
  // lstat describes a link itself and not its target, so for a link isSymlink is true, isFile and
  // isDirectory are false, and size is the length of the stored target path.
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(std::string(kStatFailedText) + std::strerror(errno));
  return nlohmann::json{{"isFile", S_ISREG(st.st_mode)},
                        {"isDirectory", S_ISDIR(st.st_mode)},
                        {"isSymlink", S_ISLNK(st.st_mode)},
                        {"size", static_cast<uint64_t>(st.st_size)}};
}

std::expected<std::string, std::string> ReadUserFile(const std::string& path) {
  // O_NOFOLLOW concerns the last part of the path only; links in the folders above it are still
  // followed. A link at the end fails with ELOOP, which gets its own message.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(std::string(kLinkRefusedText));
    return std::unexpected(std::string(kReadFailedText) + std::strerror(errno));
  }
  struct ::stat st {};
  // A folder can be opened for reading, so the type has to be checked. Asking the open descriptor,
  // not the path, makes sure that the checked file is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(kReadFailedText) + path + " 不是文件");
  }
  std::string out;
  char buf[64 << 10];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(std::string(kReadFailedText) + std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The handlers keep a reference to the runtime, so it must outlive them, while the folder map is
// copied into the one that needs it.
void RegisterFsCommands(CommandRegistry& commands, Runtime& runtime,
                        std::map<std::string, std::string> folders) {
  registerPieceCommands(commands, runtime);
  commands.Add(std::string(kStatCommand), {{"path", ArgType::Text, true}}, [](CommandCall call) {
    auto entry = StatEntry(call.args.at("path").get<std::string>());
    if (!entry) return call.reply(std::unexpected(entry.error()));
    call.reply(*entry);
  });
  commands.Add(std::string(kReadFileCommand), {{"path", ArgType::Text, true}},
               [&runtime](CommandCall call) {
                 std::string path = call.args.at("path").get<std::string>();
                 auto reply = call.reply;
                 bool started = runtime.Spawn([path, reply](std::stop_token) {
                   auto bytes = ReadUserFile(path);
                   if (!bytes) return reply(std::unexpected(bytes.error()));
                   reply(nlohmann::json(EncodeBase64(*bytes)));
                 });
                 if (!started)
                   reply(std::unexpected(std::string(kReadFailedText) + "程序正在退出"));
               });
  commands.Add(std::string(kResolveDirectoryCommand), {{"directory", ArgType::Text, true}},
               [folders](CommandCall call) {
                 static const std::map<std::string, std::string> kVars = {
                     {"home", "HOME"}, {"data", "DATA"}, {"document", "DOCUMENT"}};
                 std::string name = call.args.at("directory").get<std::string>();
                 auto var = kVars.find(name);
                 // Both an unlisted name and a missing folder end up as folders.end(), so one test
                 // covers them. A name outside the three in kVars is refused even if folders has a
                 // matching entry.
                 auto folder = var == kVars.end() ? folders.end() : folders.find(var->second);
                 if (folder == folders.end() || folder->second.empty())
                   return call.reply(std::unexpected(std::string(kUnknownDirectoryText) + name));
                 call.reply(nlohmann::json(folder->second));
               });
  commands.Add(std::string(kJoinCommand), {{"paths", ArgType::List, true}}, [](CommandCall call) {
    std::filesystem::path out;
    for (const auto& part : call.args.at("paths")) {
      if (!part.is_string()) return call.reply(std::unexpected(std::string("paths 只能是文本")));
      std::string text = part.get<std::string>();
      // A later absolute part would replace what came before; it is appended instead.
      std::filesystem::path p(text);
      // The first part that is not empty is taken whole and may be absolute. "/a", "/b" and "../c"
      // build "/a/b/../c", which is then normalised to "/a/c" by its text alone, without looking
      // at the disk or at links.
      out = out.empty() ? p : out / p.relative_path();
    }
    call.reply(nlohmann::json(out.lexically_normal().string()));
  });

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
                   // Bad base64 is reported before the path is touched, so an existing file keeps
                   // its content.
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
