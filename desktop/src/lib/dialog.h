// The page's open and save dialogs: which files or folders the user picks, or where a file is
// to be saved, with the system's chooser. The choosers themselves are the host's; this unit
// reads the calls and shapes the answers.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.h"

namespace quillfen::shell {

inline constexpr std::string_view kDialogOpenCommand = "plugin:dialog|open";
inline constexpr std::string_view kDialogSaveCommand = "plugin:dialog|save";
inline constexpr std::string_view kBadPickedPathText = "所选路径含有无法识别的字符";

// What the chooser is asked to show.
struct OpenDialogRequest {
  bool directory = false;  // pick folders instead of files
  bool multiple = false;
  std::string title;        // "" : the chooser's own
  std::string startFolder;  // an existing folder to start in, "" : the chooser's own choice
  std::string selectPath;   // an existing file in startFolder to preselect, or ""

  bool operator==(const OpenDialogRequest&) const = default;
};

// The absolute paths the user chose, or nothing when the chooser was cancelled; an error is
// the system's text.
using ChooserResult = std::expected<std::optional<std::vector<std::string>>, std::string>;
// Shows the chooser and calls done once when it closes. Called on the thread that dispatches
// commands (the host's main thread); done may run later on that thread.
using FileChooser =
    std::function<void(const OpenDialogRequest& request, std::function<void(ChooserResult)> done)>;

// The request for the call's arguments {directory, multiple, title, defaultPath}. A default
// path that is not absolute, or whose folder does not exist, is left to the chooser.
OpenDialogRequest PlanOpenDialog(const nlohmann::json& args);

// null when cancelled (or nothing chosen), an array of paths for a multiple choice, else the
// one path.
Answer OpenDialogAnswer(const OpenDialogRequest& request, const ChooserResult& result);

// plugin:dialog|open {directory?, multiple?, title?, defaultPath?}.
void RegisterDialogCommands(CommandRegistry& commands, FileChooser chooser);

// What the save chooser is asked to show; it asks before replacing an existing file.
struct SaveDialogRequest {
  std::string title;        // "" : the chooser's own
  std::string startFolder;  // an existing folder, "" : the chooser's own choice
  std::string fileName;     // the name proposed in the name field, or ""

  bool operator==(const SaveDialogRequest&) const = default;
};

// The absolute path chosen, or nothing when the chooser was cancelled.
using SaveChooserResult = std::expected<std::optional<std::string>, std::string>;
// As FileChooser, for the save chooser.
using SaveChooser = std::function<void(const SaveDialogRequest& request,
                                       std::function<void(SaveChooserResult)> done)>;

// The request for the call's arguments {title, defaultPath}. An absolute default path names the
// folder (when it exists) and the proposed name; a bare name is proposed in the first of
// startFolders that exists (the user's downloads, documents, home), as is a path whose folder
// does not exist.
SaveDialogRequest PlanSaveDialog(const nlohmann::json& args,
                                 const std::vector<std::string>& startFolders);

// The path, or null when cancelled.
Answer SaveDialogAnswer(const SaveChooserResult& result);

// plugin:dialog|save {title?, defaultPath?}.
void RegisterSaveDialogCommand(CommandRegistry& commands, SaveChooser chooser,
                               std::vector<std::string> startFolders);

}  // namespace quillfen::shell
