// The page's open dialog: which files or folders the user picks with the system's chooser.
// The chooser itself is the host's; this unit reads the call and shapes the answer.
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

}  // namespace quillfen::shell
