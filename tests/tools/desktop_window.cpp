// A stand-in for a desktop's icon window in the test session: one full-screen
// window of type _NET_WM_WINDOW_TYPE_DESKTOP, painted a plain colour, that
// stays until the process is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "desktop_window: no X display\n");
    return 1;
  }
  int screen = DefaultScreen(d);
  unsigned w = static_cast<unsigned>(DisplayWidth(d, screen));
  unsigned h = static_cast<unsigned>(DisplayHeight(d, screen));
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, 0, 0x2d4a5a);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(d, win, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
  XStoreName(d, win, "Desktop");
  XMapWindow(d, win);
  XFlush(d);
  // Ends with the session (SIGTERM's default action).
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
  }
}
