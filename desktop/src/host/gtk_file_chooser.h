// The system's file and folder choosers for the page's open and save dialogs (GTK).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "lib/dialog.h"

namespace quillfen::host {

// Shows a chooser over parent (may be null) and calls done once when the user closes it. Main
// thread only; returns at once.
void ShowFileChooser(GtkWindow* parent, const shell::OpenDialogRequest& request,
                     std::function<void(shell::ChooserResult)> done);

// The save chooser, which asks before a file is replaced; as ShowFileChooser.
void ShowSaveChooser(GtkWindow* parent, const shell::SaveDialogRequest& request,
                     std::function<void(shell::SaveChooserResult)> done);

}  // namespace quillfen::host
