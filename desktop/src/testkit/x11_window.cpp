/*
 * Finds another process's window by title and process id, then closes it, focuses it or reads its
 * pixels, and sends key presses through XTest. Each window function opens its own display
 * connection, searches from the root with FindWindow, and closes the connection again, so nothing
 * but the process-wide error handler carries over between calls. The typing functions take no
 * window: their events go to whatever has the focus, so call FocusWindow first.
 */
#include "testkit/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cctype>
#include <cstring>

namespace quillfen::shell::testing {

namespace {

// Windows come and go while the tree is walked; an error about one that just went is no fault.
int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

Display* Open() {
  // Xlib's default handler ends the process on a protocol error, so one vanished window would stop
  // the whole test run.
  XSetErrorHandler(IgnoreError);
  return XOpenDisplay(nullptr);
}

// Gives 0 when the window carries no single _NET_WM_PID value.
long WindowPid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    // Xlib returns 32-bit property items as C longs, even where a long has 64 bits, hence the cast
    // to long.
    pid = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

// Searches depth first, a window before its children, and returns the first match or 0. The
// recursion matters because a window manager may put the program's window inside a frame of its
// own, so it need not be a direct child of the root.
Window FindWindow(Display* d, Window w, const char* title, long pid) {
  char* name = nullptr;
  XWindowAttributes attrs{};
  // GDK also names its hidden group-leader window; only the mapped one is the real window.
  bool shown = XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
  if (shown && WindowPid(d, w) == pid && XFetchName(d, w, &name) && name) {
    bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = FindWindow(d, kids[i], title, pid);
    if (kids) XFree(kids);
  }
  return found;
}

}  // namespace

bool CloseWindow(const char* title, long pid) {
  Display* d = Open();
  if (!d) return false;
  Window w = FindWindow(d, DefaultRootWindow(d), title, pid);
  if (w) {
    // WM_DELETE_WINDOW asks the program to close the window itself, so its own close handling
    // runs; destroying the window from here would bypass that.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
  }
  XCloseDisplay(d);
  // True means that the window was found and the request sent, not that the window has closed yet.
  return w != 0;
}

unsigned long WindowId(const char* title, long pid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  Window w = FindWindow(d, DefaultRootWindow(d), title, pid);
  // The id belongs to the other process's window, so it outlives this connection.
  XCloseDisplay(d);
  return w;
}

bool WindowShown(const char* title, long pid) {
  Display* d = Open();
  if (!d) return false;
  Window w = FindWindow(d, DefaultRootWindow(d), title, pid);
  XCloseDisplay(d);
  return w != 0;
}

bool FocusWindow(const char* title, long pid) {
  Display* d = Open();
  if (!d) return false;
  Window w = FindWindow(d, DefaultRootWindow(d), title, pid);
  if (w) {
    XRaiseWindow(d, w);
    // The server refuses focus for a window that is not viewable; FindWindow returns only viewable
    // ones.
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // The pointer rests off the window, so no hover state or tooltip changes what it shows.
    int screen = DefaultScreen(d);
    XTestFakeMotionEvent(d, screen, DisplayWidth(d, screen) - 1, DisplayHeight(d, screen) - 1,
                         CurrentTime);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return w != 0;
}

// Stops at the first character without a key and returns false; the characters before it have
// already been typed.
bool TypeText(std::string_view text) {
  Display* d = Open();
  if (!d) return false;
  bool ok = true;
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char c : text) {
    KeySym sym = NoSymbol;
    if (c == '\t')
      sym = XK_Tab;
    else if (c == '\n')
      sym = XK_Return;
    else if (c == '\x1b')
      sym = XK_Escape;
    else if (c == '-')
      sym = XK_minus;
    else if (std::isalnum(static_cast<unsigned char>(c)))
      sym = static_cast<KeySym>(c);
    // For letters and digits the keysym equals the character code. 'a' and 'A' share one key, so
    // Shift is added below for capitals. Keycode 0 means no key.
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      ok = false;
      break;
    }
    bool upper = std::isupper(static_cast<unsigned char>(c));
    if (upper) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (upper) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    // One key at a time reaches the page, as a typist's would.
    XSync(d, False);
  }
  XCloseDisplay(d);
  return ok;
}

bool TypeChords(std::string_view keys, bool shift) {
  Display* d = Open();
  if (!d) return false;
  bool ok = true;
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);
  for (char c : keys) {
    KeyCode code = std::isalpha(static_cast<unsigned char>(c))
                       ? XKeysymToKeycode(d, static_cast<KeySym>(std::tolower(c)))
                       : 0;
    // Ctrl and Shift must both exist on the keyboard map, even when shift is false. The check
    // comes before any press, so a failure leaves no modifier held down.
    if (!code || !ctrl || !shiftKey) {
      ok = false;
      break;
    }
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftKey, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return ok;
}

std::vector<uint32_t> WindowPixels(const char* title, long pid) {
  std::vector<uint32_t> out;
  Display* d = Open();
  if (!d) return out;
  Window w = FindWindow(d, DefaultRootWindow(d), title, pid);
  XWindowAttributes attrs{};
  if (w && XGetWindowAttributes(d, w, &attrs)) {
    // The result is null when the server refuses the copy, for example when part of the window
    // lies off the screen; out then stays empty.
    if (XImage* img = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
      out.reserve(static_cast<size_t>(attrs.width) * attrs.height);
      // Pixel (x, y) lands at index y * width + x: in a window 100 wide, (5, 2) is element 205.
      for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x)
          out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)));
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return out;
}

// display_ is null when no display can be opened; the destructor then has nothing to close.
DisplayHold::DisplayHold() : display_(Open()) {}

DisplayHold::~DisplayHold() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace quillfen::shell::testing
