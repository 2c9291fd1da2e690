#include "testkit/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace quillfen::shell::testing {

namespace {

Window FindWindow(Display* d, Window w, const char* title) {
  char* name = nullptr;
  XWindowAttributes attrs{};
  // GDK also names its hidden group-leader window; only the mapped one is the real window.
  bool shown = XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
  if (shown && XFetchName(d, w, &name) && name) {
    bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = FindWindow(d, kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

// Closes the window the way a window manager's close button does.
}  // namespace

bool CloseWindow(const char* title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = FindWindow(d, DefaultRootWindow(d), title);
  if (w) {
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
  return w != 0;
}

}  // namespace quillfen::shell::testing
