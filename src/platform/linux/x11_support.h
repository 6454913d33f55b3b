// Small X11 helpers for the fence window layer: an owned connection, a scoped
// error trap, interned atoms and property readers. X memory is freed right
// after use.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillet::x11 {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};

// Catches X errors raised on one connection while it is alive; errors on any
// other connection (GTK's) go on to the handler that was installed before.
// The handler is process-wide, so traps never overlap.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to answer everything sent so far; true when no
  // request of this trap failed.
  bool ok();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_;
};

struct Atoms {
  Atom net_wm_name, utf8_string, net_wm_pid, net_client_list, net_wm_window_type, net_wm_window_type_desktop,
      net_wm_state, net_wm_state_hidden, net_wm_state_below, net_wm_state_sticky, net_wm_state_skip_taskbar,
      net_wm_state_skip_pager, net_wm_desktop, net_restack_window, net_wm_window_opacity, wm_state,
      resource_manager, net_showing_desktop, net_client_list_stacking;
  void intern(Display* d);
};

std::vector<unsigned long> get_cardinals(Display* d, Window w, Atom prop, Atom type);
std::optional<std::string> get_text(Display* d, Window w, Atom prop, Atom type);
// _NET_WM_NAME, or WM_NAME when the window has none.
std::optional<std::string> window_title(Display* d, Window w, const Atoms& a);

// Adds or removes _NET_WM_STATE flags: a property before the window manager
// manages the window, a client message once it does.
void change_wm_state(Display* d, Window w, const Atoms& a, bool add, Atom first, Atom second = 0);

}  // namespace quillet::x11
