// The system clipboard (GTK's CLIPBOARD selection) for the page's clipboard reads.
#pragma once

#include "lib/clipboard_commands.h"

namespace quillfen::host {

// Reads run on the main thread and answer from GTK's callbacks there.
shell::SystemClipboard GtkSystemClipboard();

}  // namespace quillfen::host
