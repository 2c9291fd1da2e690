// Acting on a window of the X display, as a window manager would.
#pragma once

namespace quillfen::shell::testing {

// Asks the top-level window with this title of process pid to close (WM_DELETE_WINDOW);
// false when there is no display or no such window.
bool CloseWindow(const char* title, long pid);
// Whether process pid shows a top-level window with this title.
bool WindowShown(const char* title, long pid);

}  // namespace quillfen::shell::testing
