// Acting on a window of the X display, as a window manager would.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillfen::shell::testing {

// Asks the top-level window with this title of process pid to close (WM_DELETE_WINDOW);
// false when there is no display or no such window.
bool CloseWindow(const char* title, long pid);
// The X11 id of that window; 0 when it is not shown.
unsigned long WindowId(const char* title, long pid);
// Whether process pid shows a top-level window with this title.
bool WindowShown(const char* title, long pid);

// Gives that window the keyboard focus, as a window manager does for a new window.
bool FocusWindow(const char* title, long pid);
// Presses and releases the keys of text (letters, digits, '-', '\t' for Tab, '\n' for Enter,
// '\x1b' for Escape)
// through the XTest extension, as real key events to the focused window.
bool TypeText(std::string_view text);
// Presses Ctrl, with Shift when shift is set, around each letter of keys, as shortcut chords.
bool TypeChords(std::string_view keys, bool shift = false);
// The window's pixels, row by row; empty when it is not shown.
std::vector<uint32_t> WindowPixels(const char* title, long pid);

// Holds a connection to the display while it lives: the X server resets when its last client
// leaves, and a program started during that reset cannot open the display.
class DisplayHold {
 public:
  DisplayHold();
  ~DisplayHold();
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;

 private:
  void* display_;
};

}  // namespace quillfen::shell::testing
