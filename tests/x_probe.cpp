/*
 * Test helpers that inspect and drive an X session through Xlib, the way a user or window manager
 * would. Each query or action opens its own short-lived Conn. The queries put in an error handler
 * that swallows X errors and call XSync before restoring the old handler, so a window that
 * vanishes mid-query yields empty or missing data instead of Xlib's default fatal error. Actions
 * flush with XSync before their connection closes. Windows the tests create come from one
 * process-wide display, so they outlive these short connections.
 */
#include "x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace quillet::testing {

namespace {

// Opens the display named by DISPLAY. d stays null when that fails, and the destructor then does
// nothing.
struct Conn {
  Display* d = XOpenDisplay(nullptr);
  ~Conn() {
    if (d) XCloseDisplay(d);
  }
};

// Returning 0 tells Xlib the error is handled.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Returns an empty vector when the read fails, the property is missing, its type differs or its
// format is not 32. Xlib hands format-32 data back as an array of C long, so unsigned long is the
// right element width. n counts items, not bytes: two state atoms give n = 2.
std::vector<unsigned long> longs(Display* d, Window w, const char* prop, Atom type) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, prop, False), 0, 1024, False, type, &actual, &format, &n, &after,
                         &data) == Success &&
      data) {
    if (format == 32) out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    XFree(data);
  }
  return out;
}

// Atoms with no name are skipped, so the result can be shorter than the input.
std::vector<std::string> atom_names(Display* d, const std::vector<unsigned long>& atoms) {
  std::vector<std::string> out;
  for (auto a : atoms) {
    char* name = XGetAtomName(d, a);
    if (name) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

// Prefers the UTF-8 _NET_WM_NAME, where n is a byte count. It falls back to legacy WM_NAME and
// returns an empty string if neither is set.
std::string title_of(Display* d, Window w) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &actual, &format, &n, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// Ranges are half-open: a rectangle at 0,0 sized 100x50 holds pixel 99,49 but not 100,49.
bool shape_contains(Display* d, Window w, int px, int py) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  bool inside = false;
  for (int i = 0; i < count; ++i)
    if (px >= rects[i].x && px < rects[i].x + rects[i].width && py >= rects[i].y && py < rects[i].y + rects[i].height)
      inside = true;
  if (rects) XFree(rects);
  return inside;
}

// Returns nullopt when the window's attributes can't be read, for example once it is gone.
std::optional<XWindowInfo> info(Display* d, Window w) {
  XWindowAttributes attr;
  if (!XGetWindowAttributes(d, w, &attr)) return std::nullopt;
  XWindowInfo i;
  i.id = w;
  i.viewable = attr.map_state == IsViewable;
  Window child;
  // Translating the window's own 0,0 gives its root position whatever frame it sits in.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &i.x, &i.y, &child);
  i.w = attr.width;
  i.h = attr.height;
  // For a 200x100 window, this tests pixels 0,0 and 199,99, and the centre test uses 100,50.
  i.corners_cut = !shape_contains(d, w, 0, 0) && !shape_contains(d, w, attr.width - 1, attr.height - 1);
  i.centre_kept = shape_contains(d, w, attr.width / 2, attr.height / 2);
  i.types = atom_names(d, longs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM));
  i.states = atom_names(d, longs(d, w, "_NET_WM_STATE", XA_ATOM));
  auto opacity = longs(d, w, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
  // Only the first cardinal is used.
  if (!opacity.empty()) i.opacity = static_cast<std::uint32_t>(opacity[0]);
  return i;
}

void client_message(Display* d, Window w, const char* type, long a, long b = 0, long c = 0) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a;
  ev.xclient.data.l[1] = b;
  ev.xclient.data.l[2] = c;
  // EWMH requests go to the root with these masks so the window manager receives them.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

std::optional<XWindowInfo> find_window(const std::string& title) {
  Conn c;
  if (!c.d) return std::nullopt;
  auto old = XSetErrorHandler(ignore_errors);
  // Depth-first search with an explicit stack. Root children are depth 1, and only windows below
  // depth 2 are queried for children, so titles are matched down to three levels under the root.
  std::vector<std::pair<Window, int>> pending{{DefaultRootWindow(c.d), 0}};
  // Several windows can share a title (the tray's icon window is named like the
  // program): a window on screen wins over one that is not.
  std::optional<XWindowInfo> found;
  // Stops at the first viewable match. An unviewable match is kept only until a viewable one turns
  // up.
  auto done = [&] { return found && found->viewable; };
  while (!pending.empty() && !done()) {
    auto [w, depth] = pending.back();
    pending.pop_back();
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(c.d, w, &r, &p, &kids, &n)) continue;
    for (unsigned k = 0; k < n && !done(); ++k) {
      XWindowAttributes attr;
      if (title_of(c.d, kids[k]) == title && XGetWindowAttributes(c.d, kids[k], &attr) && attr.c_class != InputOnly) {
        auto candidate = info(c.d, kids[k]);
        if (candidate && (!found || candidate->viewable)) found = candidate;
      }
      if (depth < 2) pending.emplace_back(kids[k], depth + 1);
    }
    if (kids) XFree(kids);
  }
  // Syncing first makes errors from the queued requests reach ignore_errors before the old handler
  // returns.
  XSync(c.d, False);
  XSetErrorHandler(old);
  return found;
}

std::optional<XWindowInfo> window_info(std::uint64_t id) {
  Conn c;
  if (!c.d) return std::nullopt;
  auto old = XSetErrorHandler(ignore_errors);
  auto i = info(c.d, id);
  XSync(c.d, False);
  XSetErrorHandler(old);
  return i;
}

std::vector<std::uint64_t> client_list() {
  Conn c;
  auto l = longs(c.d, DefaultRootWindow(c.d), "_NET_CLIENT_LIST", XA_WINDOW);
  return {l.begin(), l.end()};
}

void send_close_request(std::uint64_t id) {
  Conn c;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  // WM_DELETE_WINDOW goes straight to the client window. With no event mask it reaches the client
  // that created the window.
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.d, id, False, NoEventMask, &ev);
  // Flushes the request before Conn closes the connection.
  XSync(c.d, False);
}

void iconify(std::uint64_t id) {
  Conn c;
  XIconifyWindow(c.d, id, DefaultScreen(c.d));
  XSync(c.d, False);
}

void move_window(std::uint64_t id, int x, int y) {
  Conn c;
  XMoveWindow(c.d, id, x, y);
  XSync(c.d, False);
}

void set_showing_desktop(bool on) {
  Conn c;
  client_message(c.d, DefaultRootWindow(c.d), "_NET_SHOWING_DESKTOP", on ? 1 : 0);
  XSync(c.d, False);
}

bool showing_desktop() {
  Conn c;
  auto v = longs(c.d, DefaultRootWindow(c.d), "_NET_SHOWING_DESKTOP", XA_CARDINAL);
  // Only a value of exactly 1 counts as showing.
  return !v.empty() && v[0] == 1;
}

void set_root_resources(const std::string& text) {
  Conn c;
  XChangeProperty(c.d, DefaultRootWindow(c.d), XInternAtom(c.d, "RESOURCE_MANAGER", False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  XSync(c.d, False);
}

// Windows made here live on one connection kept for the test process.
Display* own_display() {
  // Opened on first call and never closed, so windows created on it live as long as the process.
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

std::uint64_t create_window(const std::string& title, int x, int y, int w, int h) {
  Display* d = own_display();
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, 0, 0x808080);
  Xutf8SetWMProperties(d, win, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
  // Setting _NET_WM_NAME as well lets title_of find the title by its preferred path.
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XSync(d, False);
  return win;
}

void destroy_window(std::uint64_t id) {
  Display* d = own_display();
  XDestroyWindow(d, id);
  XSync(d, False);
}

void click(int x, int y, int button) {
  // Output is discarded and the exit status ignored, so a missing xdotool fails silently.
  std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                    std::to_string(button) + " >/dev/null 2>&1";
  [[maybe_unused]] int rc = std::system(cmd.c_str());
}

}  // namespace quillet::testing
