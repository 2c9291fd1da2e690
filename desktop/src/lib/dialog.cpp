/*
 * Turns the arguments of the page's two dialog commands into a request, passes it to the chooser
 * supplied at registration, and turns the chooser's result into the command's answer. Planning
 * looks at the disk to find a start folder that exists, so the same arguments can give different
 * requests at different times. The answer is made in the callback given to the chooser, which may
 * run after the command handler has returned, so that callback owns what it needs.
 */
#include "lib/dialog.h"

#include <filesystem>
#include <system_error>

#include "lib/text.h"

namespace quillfen::shell {

namespace {

namespace fs = std::filesystem;

// Absent, null and wrongly typed values all read as false. The type test matters because an
// optional argument may arrive as null, on which get<bool>() would throw.
bool Flag(const nlohmann::json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string Text(const nlohmann::json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The error_code overload keeps a failed lookup, such as a folder that may not be read, from
// throwing; it counts as not a directory.
bool IsDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

OpenDialogRequest PlanOpenDialog(const nlohmann::json& args) {
  OpenDialogRequest request{
      .directory = Flag(args, "directory"),
      .multiple = Flag(args, "multiple"),
      .title = Text(args, "title"),
  };
  // The page passes what the user typed as a location; anything the system cannot take as an
  // absolute path leaves the start to the chooser rather than to the working folder.
  std::string given = Text(args, "defaultPath");
  // System calls end a path at the first NUL, so "/a\0/x" would be looked up as "/a".
  if (given.empty() || given.find('\0') != std::string::npos || !IsValidUtf8(given)) return request;
  // Normalising works on the text alone: "/a/b/./sub/.." becomes "/a/b/" even if sub does not
  // exist. The slash left at the end is dropped below.
  fs::path path = fs::path(given).lexically_normal();
  if (!path.is_absolute()) return request;
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();  // "/a/b/" names the folder "/a/b"
  if (IsDirectory(path)) {
    request.startFolder = path.string();
    return request;
  }
  // The path is a file or does not exist yet, so the chooser starts in the folder that would hold
  // it.
  fs::path parent = path.parent_path();
  if (parent.empty() || !IsDirectory(parent)) return request;
  request.startFolder = parent.string();
  std::error_code ec;
  // A file is preselected only when files are being picked, and startFolder is already its parent,
  // as selectPath requires.
  if (!request.directory && fs::is_regular_file(path, ec)) request.selectPath = path.string();
  return request;
}

// One unreadable path refuses the whole choice, even for a single pick, where just the first path
// would be returned. With multiple set, one picked path still gives an array of one.
Answer OpenDialogAnswer(const OpenDialogRequest& request, const ChooserResult& result) {
  if (!result) return std::unexpected(result.error());
  const auto& picked = *result;
  if (!picked || picked->empty()) return nlohmann::json();
  // The page hands these on to the service as they are: a path whose bytes are not text would
  // reach it altered.
  for (const auto& p : *picked) {
    if (!IsValidUtf8(p)) return std::unexpected(std::string(kBadPickedPathText));
  }
  if (!request.multiple) return nlohmann::json(picked->front());
  return nlohmann::json(*picked);
}

void RegisterDialogCommands(CommandRegistry& commands, FileChooser chooser) {
  commands.Add(std::string(kDialogOpenCommand),
               {{"directory", ArgType::Bool, false},
                {"multiple", ArgType::Bool, false},
                {"title", ArgType::Text, false},
                {"defaultPath", ArgType::Text, false}},
               [chooser = std::move(chooser)](CommandCall call) {
                 OpenDialogRequest request = PlanOpenDialog(call.args);
                 auto reply = call.reply;
                 // The request and reply are captured by value because done may run after this
                 // handler has returned, when its locals are gone.
                 chooser(request, [request, reply](ChooserResult result) {
                   reply(OpenDialogAnswer(request, result));
                 });
               });
}

SaveDialogRequest PlanSaveDialog(const nlohmann::json& args,
                                 const std::vector<std::string>& startFolders) {
  SaveDialogRequest request{.title = Text(args, "title")};
  // Without a folder the chooser opens in the working folder, where the file scope refuses to
  // write: the first of the folders that exists is the start.
  for (const auto& folder : startFolders) {
    if (!folder.empty() && IsDirectory(folder)) {
      request.startFolder = folder;
      break;
    }
  }
  std::string given = Text(args, "defaultPath");
  // By now startFolder may be set, so an unusable default path loses the proposed name but keeps
  // the folder.
  if (given.empty() || given.find('\0') != std::string::npos || !IsValidUtf8(given)) return request;
  fs::path path = fs::path(given).lexically_normal();
  // Tested before the name is split off; otherwise an existing folder "/out" would be proposed as
  // a file called "out".
  if (path.is_absolute() && IsDirectory(path)) {
    request.startFolder = path.string();
    return request;
  }
  // Only the last part of a relative path is kept: "sub/a.png" proposes "a.png". Normalising can
  // leave "." or "..", as "x/.." becomes ".", and neither can name a file.
  std::string name = path.filename().string();
  if (name != "." && name != "..") request.fileName = name;
  // For "/out/gone/a.zip" with no folder gone, the start folder chosen above stays and "a.zip" is
  // still proposed.
  if (path.is_absolute() && IsDirectory(path.parent_path()))
    request.startFolder = path.parent_path().string();
  return request;
}

Answer SaveDialogAnswer(const SaveChooserResult& result) {
  if (!result) return std::unexpected(result.error());
  if (!*result || (*result)->empty()) return nlohmann::json();
  if (!IsValidUtf8(**result)) return std::unexpected(std::string(kBadPickedPathText));
  return nlohmann::json(**result);
}

void RegisterSaveDialogCommand(CommandRegistry& commands, SaveChooser chooser,
                               std::vector<std::string> startFolders) {
  commands.Add(std::string(kDialogSaveCommand),
               {{"title", ArgType::Text, false}, {"defaultPath", ArgType::Text, false}},
               [chooser = std::move(chooser), startFolders](CommandCall call) {
                 // The start folders are looked up on each call, so one created after registration
                 // is found the next time.
                 SaveDialogRequest request = PlanSaveDialog(call.args, startFolders);
                 auto reply = call.reply;
                 chooser(request,
                         [reply](SaveChooserResult result) { reply(SaveDialogAnswer(result)); });
               });
}

}  // namespace quillfen::shell
