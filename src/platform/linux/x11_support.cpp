/*
 * Implements the X11 helpers: a scoped error trap that records errors raised on one connection and
 * passes the rest on, batch interning of the fence layer's atoms, readers for cardinal and text
 * properties, and a _NET_WM_STATE changer. Each ErrorTrap holds g_trap_mu for its whole life, so
 * the trap globals describe one trapped display at a time. The property readers free X's buffer
 * before returning and give an empty result when the read fails.
 */
#include "platform/linux/x11_support.h"

#include <algorithm>

namespace quillet::x11 {

namespace {

// Trap state shared with trap_handler; changed only by an ErrorTrap, while it holds this mutex.
std::mutex g_trap_mu;
Display* g_trap_display = nullptr;
bool g_trap_failed = false;
XErrorHandler g_previous = nullptr;

// Errors on the trapped display only raise the flag that ok() reads; nothing else sees them.
int trap_handler(Display* d, XErrorEvent* e) {
  if (d == g_trap_display) {
    g_trap_failed = true;
    return 0;
  }
  // GDK pushes and pops handlers of its own on its thread, so this one can be
  // left installed after its trap ended, and even be what a later trap found
  // installed: handing the error to itself would spin forever.
  return g_previous && g_previous != trap_handler ? g_previous(d, e) : 0;
}

}  // namespace

// A second trap blocks here until this one's destructor has restored the earlier handler. When the
// handler found installed is already trap_handler, g_previous keeps its earlier value, so it never
// points back at trap_handler.
ErrorTrap::ErrorTrap(Display* d) : lock_(g_trap_mu), display_(d) {
  g_trap_display = d;
  g_trap_failed = false;
  XErrorHandler installed = XSetErrorHandler(trap_handler);
  if (installed != trap_handler) g_previous = installed;
}

// XSync makes the server answer every request sent so far, so their errors reach trap_handler
// before the flag is read.
bool ErrorTrap::ok() {
  XSync(display_, False);
  return !g_trap_failed;
}

// Syncs before restoring the handler, so errors still in flight are caught by the trap; lock_ is
// released only after this body, when the member is destroyed.
ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(g_previous);
  g_trap_display = nullptr;
}

void Atoms::intern(Display* d) {
  const char* names[] = {"_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WM_PID",
                         "_NET_CLIENT_LIST",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_DESKTOP",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_HIDDEN",
                         "_NET_WM_STATE_BELOW",
                         "_NET_WM_STATE_STICKY",
                         "_NET_WM_STATE_SKIP_TASKBAR",
                         "_NET_WM_STATE_SKIP_PAGER",
                         "_NET_WM_DESKTOP",
                         "_NET_RESTACK_WINDOW",
                         "_NET_WM_WINDOW_OPACITY",
                         "WM_STATE",
                         "RESOURCE_MANAGER",
                         "_NET_SHOWING_DESKTOP",
                         "_NET_CLIENT_LIST_STACKING"};
  Atom out[sizeof(names) / sizeof(names[0])];
  // One round trip for every atom; with False, missing atoms are created rather than left as None.
  XInternAtoms(d, const_cast<char**>(names), static_cast<int>(std::size(names)), False, out);
  Atom* fields[] = {&net_wm_name,
                    &utf8_string,
                    &net_wm_pid,
                    &net_client_list,
                    &net_wm_window_type,
                    &net_wm_window_type_desktop,
                    &net_wm_state,
                    &net_wm_state_hidden,
                    &net_wm_state_below,
                    &net_wm_state_sticky,
                    &net_wm_state_skip_taskbar,
                    &net_wm_state_skip_pager,
                    &net_wm_desktop,
                    &net_restack_window,
                    &net_wm_window_opacity,
                    &wm_state,
                    &resource_manager,
                    &net_showing_desktop,
                    &net_client_list_stacking};
  // out[i] goes to *fields[i], so names and fields must list the atoms in the same order.
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = out[i];
}

std::vector<unsigned long> get_cardinals(Display* d, Window w, Atom prop, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Reads up to 4096 32-bit units from offset 0; a missing property or another type or format
  // gives an empty vector.
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) == Success && data) {
    if (format == 32) {
      // 32-bit properties come back as longs whatever the platform's size.
      auto* v = reinterpret_cast<unsigned long*>(data);
      out.assign(v, v + n);
    }
    XFree(data);
  }
  return out;
}

std::optional<std::string> get_text(Display* d, Window w, Atom prop, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  // Up to 1 << 20 32-bit units, about 4 MiB of text; a missing or non-8-bit property gives no
  // value.
  if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, type, &actual, &format, &n, &after, &data) == Success &&
      data) {
    if (format == 8 && actual != None) out = std::string(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

std::optional<std::string> window_title(Display* d, Window w, const Atoms& a) {
  if (auto t = get_text(d, w, a.net_wm_name, a.utf8_string)) return t;
  // AnyPropertyType takes WM_NAME in whatever encoding type it was set, as raw bytes.
  return get_text(d, w, XA_WM_NAME, AnyPropertyType);
}

void change_wm_state(Display* d, Window w, const Atoms& a, bool add, Atom first, Atom second) {
  // WM_STATE exists only while a window manager manages the window.
  bool managed = !get_cardinals(d, w, a.wm_state, a.wm_state).empty();
  // Unmanaged: the property is read, edited and written back. Example: states {A}, add B gives {A,
  // B}; a zero atom is skipped.
  if (!managed) {
    auto states = get_cardinals(d, w, a.net_wm_state, XA_ATOM);
    for (Atom s : {first, second}) {
      if (!s) continue;
      auto it = std::find(states.begin(), states.end(), s);
      if (add && it == states.end()) states.push_back(s);
      if (!add && it != states.end()) states.erase(it);
    }
    // Format-32 data is handed to Xlib as longs.
    std::vector<long> data(states.begin(), states.end());
    XChangeProperty(d, w, a.net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    return;
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = a.net_wm_state;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = add ? 1 : 0;
  ev.xclient.data.l[1] = static_cast<long>(first);
  ev.xclient.data.l[2] = static_cast<long>(second);
  // 2 is the EWMH source indication for pagers and other direct user tools.
  ev.xclient.data.l[3] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace quillet::x11
