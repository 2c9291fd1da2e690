#include "testkit/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace quillfen::shell::testing {

namespace {

long WindowPid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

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
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = FindWindow(d, DefaultRootWindow(d), title, pid);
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

bool WindowShown(const char* title, long pid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window w = FindWindow(d, DefaultRootWindow(d), title, pid);
  XCloseDisplay(d);
  return w != 0;
}

}  // namespace quillfen::shell::testing
