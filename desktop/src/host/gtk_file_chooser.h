// The system's file and folder chooser for the page's open dialog (GTK).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "lib/dialog.h"

namespace quillfen::host {

// Shows a chooser over parent (may be null) and calls done once when the user closes it. Main
// thread only; returns at once.
void ShowFileChooser(GtkWindow* parent, const shell::OpenDialogRequest& request,
                     std::function<void(shell::ChooserResult)> done);

}  // namespace quillfen::host
