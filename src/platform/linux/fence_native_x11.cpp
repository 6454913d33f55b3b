// Window-manager work on fence windows over X11: finding, desktop layer,
// geometry, stacking, shape, opacity, pointer and DPI.
#include "platform/linux/fence_native_x11.h"

#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "core/log.h"
#include "platform/linux/fence_native_x11_impl.h"

namespace quillet {

int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }

int parse_xft_dpi(const std::string& resources) {
  std::istringstream in(resources);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first line that begins exactly with "Xft.dpi:" is read; a bad value there returns 0
    // rather than trying a later line.
    if (line.rfind("Xft.dpi:", 0) != 0) continue;
    const char* value = line.c_str() + 8;
    char* end = nullptr;
    // strtod skips the blanks after the colon, so "Xft.dpi:\t144" yields 144; "Xft.dpi: abc"
    // leaves end at value and yields 0.
    double dpi = std::strtod(value, &end);
    if (end == value || !std::isfinite(dpi) || dpi < 1 || dpi > 10000) return 0;
    return round_half_even(dpi);
  }
  return 0;
}

namespace {

Window as_window(NativeHandle h) { return static_cast<Window>(h); }

bool is_input_only(Display* d, Window w) {
  XWindowAttributes attr;
  // A window whose attributes can no longer be read, for example one destroyed meanwhile, counts
  // as input-only, so find_hwnd skips it.
  if (!XGetWindowAttributes(d, w, &attr)) return true;
  return attr.c_class == InputOnly;
}

}  // namespace

X11FenceNative::X11FenceNative() : impl_(std::make_unique<Impl>()) {
  // A null name makes Xlib take the display from the DISPLAY environment variable.
  impl_->display.reset(XOpenDisplay(nullptr));
  if (!impl_->display) throw std::runtime_error("cannot open the X display");
  impl_->root = DefaultRootWindow(impl_->display.get());
  impl_->atoms.intern(impl_->display.get());
  int shape_event = 0, shape_error = 0;
  // A missing SHAPE extension is not fatal; the constructor only logs it and carries on.
  if (!XShapeQueryExtension(impl_->display.get(), &shape_event, &shape_error))
    log_line("[fence] the X server has no SHAPE extension: fence corners stay square");
}

X11FenceNative::~X11FenceNative() {
  // The watcher is told to stop and woken before the join, and the wake pipe is closed only after
  // the join, so the thread never sees a closed descriptor.
  impl_->stop = true;
  impl_->wake();
  if (impl_->watcher.joinable()) impl_->watcher.join();
  for (int fd : impl_->wake_pipe)
    if (fd >= 0) ::close(fd);
}

NativeHandle X11FenceNative::find_hwnd(const std::string& title) {
  // An empty title never matches, and a lost display answers 0 without touching the connection.
  if (title.empty() || impl_->lost) return 0;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  const auto& a = impl_->atoms;
  const unsigned long own_pid = static_cast<unsigned long>(::getpid());

  // Unmapped toplevels sit directly under the root; mapped ones one or two
  // levels down inside the window manager's frames.
  Window fallback = 0;
  // Depth-limited search from the root: windows pushed at depth 2 still have their children
  // checked but are not descended further, so titles are matched down to three levels below the
  // root.
  std::vector<std::pair<Window, int>> pending{{impl_->root, 0}};
  while (!pending.empty()) {
    auto [w, depth] = pending.back();
    pending.pop_back();
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root_ret, &parent, &children, &n)) continue;
    // The child list is copied before XFree so the loop does not read freed memory.
    std::vector<Window> kids(children, children + n);
    if (children) XFree(children);
    for (Window c : kids) {
      auto name = x11::window_title(d, c, a);
      if (name && *name == title && !is_input_only(d, c)) {
        auto pid = x11::get_cardinals(d, c, a.net_wm_pid, XA_CARDINAL);
        // A match owned by this process, judged by _NET_WM_PID, wins at once; otherwise the first
        // match seen is kept as the answer.
        if (!pid.empty() && pid[0] == own_pid) return static_cast<NativeHandle>(c);
        if (!fallback) fallback = c;
      }
      if (depth < 2) pending.emplace_back(c, depth + 1);
    }
  }
  return static_cast<NativeHandle>(fallback);
}

std::optional<Rect> X11FenceNative::get_rect(NativeHandle hwnd) {
  if (!hwnd) return std::nullopt;
  if (impl_->lost) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  XWindowAttributes attr;
  if (!XGetWindowAttributes(d, as_window(hwnd), &attr)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The origin is translated into root coordinates so the rectangle is absolute even when the
  // window sits inside a frame; width and height are the window's own, without the frame.
  if (!XTranslateCoordinates(d, as_window(hwnd), impl_->root, 0, 0, &x, &y, &child)) return std::nullopt;
  // Errors may only surface after the requests, so the trap is checked before the values are
  // trusted.
  if (!trap.ok()) return std::nullopt;
  return Rect{x, y, attr.width, attr.height};
}

bool X11FenceNative::set_desktop_exstyle(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  const auto& a = impl_->atoms;
  // Adds the skip-taskbar and skip-pager states, keeping the fence out of taskbars and pagers.
  x11::change_wm_state(d, as_window(hwnd), a, true, a.net_wm_state_skip_taskbar, a.net_wm_state_skip_pager);
  return trap.ok();
}

bool X11FenceNative::show_no_activate(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  XWindowAttributes attr;
  // The return value is whether the window was already viewable before this call, not whether the
  // map request succeeded; the trap's result is discarded.
  bool was_visible = XGetWindowAttributes(d, as_window(hwnd), &attr) && attr.map_state == IsViewable;
  XMapWindow(d, as_window(hwnd));
  trap.ok();
  return was_visible;
}

bool X11FenceNative::hide(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  XWindowAttributes attr;
  // As in show_no_activate, the answer reports visibility before the call.
  bool was_visible = XGetWindowAttributes(d, as_window(hwnd), &attr) && attr.map_state == IsViewable;
  // Withdrawing (not just unmapping) tells the window manager it is gone.
  XWithdrawWindow(d, as_window(hwnd), DefaultScreen(d));
  trap.ok();
  return was_visible;
}

Window X11FenceNative::Impl::find_desktop_window() {
  Display* d = display.get();
  // The first desktop-typed client that is not one of this object's fences is chosen; fences given
  // the desktop type by attach_to_desktop also appear in the client list and must be skipped.
  // Called with mu held, it then takes tables_mu, keeping the mu-then-tables_mu order.
  for (unsigned long c : x11::get_cardinals(d, root, atoms.net_client_list, XA_WINDOW)) {
    auto types = x11::get_cardinals(d, static_cast<Window>(c), atoms.net_wm_window_type, XA_ATOM);
    if (std::find(types.begin(), types.end(), atoms.net_wm_window_type_desktop) == types.end()) continue;
    bool is_fence = false;
    {
      std::lock_guard t(tables_mu);
      is_fence = parented.count(static_cast<Window>(c)) > 0;
    }
    if (!is_fence) return static_cast<Window>(c);
  }
  return 0;
}

bool X11FenceNative::attach_to_desktop(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  const auto& a = impl_->atoms;
  Window w = as_window(hwnd);
  Window desktop = impl_->find_desktop_window();
  if (desktop) {
    // The desktop type puts the fence in the desktop's own layer: shown on
    // every workspace, outside taskbars, and left alone by show-desktop.
    long type = static_cast<long>(a.net_wm_window_type_desktop);
    // PropModeReplace drops any earlier window type, so the desktop type is the only one the
    // window manager sees.
    XChangeProperty(d, w, a.net_wm_window_type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type),
                    1);
    std::lock_guard t(impl_->tables_mu);
    // Remembering the desktop window lets send_to_bottom stack the fence just above it and lets
    // find_desktop_window skip this fence later.
    impl_->parented[w] = desktop;
  } else {
    x11::change_wm_state(d, w, a, true, a.net_wm_state_below, a.net_wm_state_sticky);
    // 0xFFFFFFFF in _NET_WM_DESKTOP means every workspace.
    long all_desktops = 0xFFFFFFFF;
    XChangeProperty(d, w, a.net_wm_desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&all_desktops), 1);
    log_line("[fence] no desktop window found: keeping fence window " + std::to_string(hwnd) +
             " below other windows instead");
  }
  // The fallback path still applies its states yet returns false, so callers learn that no desktop
  // layer was found.
  return trap.ok() && desktop != 0;
}

bool X11FenceNative::Impl::restack(Window w, Window sibling, int detail) {
  Display* d = display.get();
  x11::ErrorTrap trap(d);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atoms.net_restack_window;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // as a pager: window managers honour it without focus rules
  ev.xclient.data.l[1] = static_cast<long>(sibling);
  // With sibling None the request is relative to the whole stack, so Above raises to the top and
  // Below lowers to the bottom of the window's layer; with a sibling it places the window next to
  // that sibling.
  ev.xclient.data.l[2] = detail;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  return trap.ok();
}

bool X11FenceNative::Impl::wait_until_managed(Window w) {
  // A restack request for a window the manager has not taken on yet is
  // dropped; a window just shown is managed within a few milliseconds.
  Display* d = display.get();
  // Up to 30 rounds of 10 ms, roughly 300 ms; callers hold mu throughout, so other operations wait
  // that long at most. WM_STATE on the window is the sign that the window manager has taken it on.
  for (int i = 0; i < 30; ++i) {
    {
      x11::ErrorTrap trap(d);
      XWindowAttributes attr;
      if (!XGetWindowAttributes(d, w, &attr) || attr.map_state == IsUnmapped) return false;
      if (!x11::get_cardinals(d, w, atoms.wm_state, atoms.wm_state).empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool X11FenceNative::raise_in_parent(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  // The result is not checked: the restack is sent even when the wait times out.
  impl_->wait_until_managed(as_window(hwnd));
  return impl_->restack(as_window(hwnd), None, Above);
}

bool X11FenceNative::send_to_bottom(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Window desktop = 0;
  {
    std::lock_guard t(impl_->tables_mu);
    auto it = impl_->parented.find(as_window(hwnd));
    if (it != impl_->parented.end()) desktop = it->second;
  }
  // The bottom of the desktop layer would be under the desktop's own window.
  impl_->wait_until_managed(as_window(hwnd));
  // With a known desktop window the fence goes just above it, which is the bottom of the part of
  // the desktop layer that is visible.
  if (desktop) return impl_->restack(as_window(hwnd), desktop, Above);
  return impl_->restack(as_window(hwnd), None, Below);
}

bool X11FenceNative::is_minimized(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  const auto& a = impl_->atoms;
  Window w = as_window(hwnd);
  auto wm_state = x11::get_cardinals(d, w, a.wm_state, a.wm_state);
  // Either the ICCCM iconic state or the EWMH hidden state counts as minimized.
  bool iconic = !wm_state.empty() && wm_state[0] == IconicState;
  auto states = x11::get_cardinals(d, w, a.net_wm_state, XA_ATOM);
  bool hidden = std::find(states.begin(), states.end(), a.net_wm_state_hidden) != states.end();
  return trap.ok() && (iconic || hidden);
}

bool X11FenceNative::restore_no_activate(NativeHandle hwnd) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  XWindowAttributes attr;
  bool was_visible = XGetWindowAttributes(d, as_window(hwnd), &attr) && attr.map_state == IsViewable;
  // Mapping an iconic window asks the window manager to restore it; unlike
  // _NET_ACTIVE_WINDOW it does not hand it the focus.
  XMapWindow(d, as_window(hwnd));
  trap.ok();
  return was_visible;
}

bool X11FenceNative::move_resize(NativeHandle hwnd, int x, int y, int w, int h) {
  if (!hwnd || w <= 0 || h <= 0) return false;
  if (impl_->lost) return false;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  Window win = as_window(hwnd);
  XWindowAttributes attr;
  // Hints are only touched while the window is unmapped; for a mapped window the plain move-resize
  // suffices.
  if (XGetWindowAttributes(d, win, &attr) && attr.map_state == IsUnmapped) {
    // Placed before it is first shown: without a user-given position the
    // window manager would choose its own place when it maps the window.
    XSizeHints hints{};
    long supplied = 0;
    // Existing hints are read first so fields such as minimum size survive; only the position and
    // size flags and values are overwritten.
    XGetWMNormalHints(d, win, &hints, &supplied);
    hints.flags |= USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(d, win, &hints);
  }
  XMoveResizeWindow(d, win, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  int radius = -1;
  {
    std::lock_guard t(impl_->tables_mu);
    // The radius stored by set_corner_radius, already scaled to pixels; -1 when none is stored.
    if (auto it = impl_->radius.find(win); it != impl_->radius.end()) radius = it->second;
  }
  // A bounding shape does not follow the window's size by itself.
  if (radius > 0) Impl::apply_shape(d, win, w, h, radius);
  return trap.ok();
}

void X11FenceNative::Impl::apply_shape(Display* d, Window w, int width, int height, int r) {
  if (width <= 0 || height <= 0) return;
  // A radius of zero or less removes the bounding shape, making the window rectangular again.
  if (r <= 0) {
    XShapeCombineMask(d, w, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  // The radius is capped at half the shorter side; 100x40 with r 30 becomes r 20.
  r = std::min({r, width / 2, height / 2});
  Pixmap mask = XCreatePixmap(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
  GC gc = XCreateGC(d, mask, 0, nullptr);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, mask, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSetForeground(d, gc, 1);
  const unsigned dia = static_cast<unsigned>(2 * r);
  // The mask is a cross of two rectangles plus four corner circles. For 200x100 and r 12: x
  // 12..188 at full height, y 12..88 at full width, and circles of diameter 24 at (0,0), (176,0),
  // (0,76) and (176,76).
  XFillRectangle(d, mask, gc, r, 0, static_cast<unsigned>(width - 2 * r), static_cast<unsigned>(height));
  XFillRectangle(d, mask, gc, 0, r, static_cast<unsigned>(width), static_cast<unsigned>(height - 2 * r));
  // Arc angles are in 64ths of a degree, so 360 * 64 is a full circle.
  XFillArc(d, mask, gc, 0, 0, dia, dia, 0, 360 * 64);
  XFillArc(d, mask, gc, width - 2 * r, 0, dia, dia, 0, 360 * 64);
  XFillArc(d, mask, gc, 0, height - 2 * r, dia, dia, 0, 360 * 64);
  XFillArc(d, mask, gc, width - 2 * r, height - 2 * r, dia, dia, 0, 360 * 64);
  XShapeCombineMask(d, w, ShapeBounding, 0, 0, mask, ShapeSet);
  // The GC and pixmap are freed once the mask has been combined into the window's shape.
  XFreeGC(d, gc);
  XFreePixmap(d, mask);
}

bool X11FenceNative::set_corner_radius(NativeHandle hwnd, int w, int h, int radius) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  // get_dpi takes mu itself, so it has to run before the lock below is taken.
  int dpi = get_dpi(hwnd);
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  Window win = as_window(hwnd);
  // The radius is given at 96 DPI and scaled: 8 at 144 DPI becomes 12, 5 at 120 DPI gives 6.25,
  // rounded to 6.
  int r = radius > 0 ? round_half_even(static_cast<double>(radius) * dpi / 96.0) : 0;
  {
    std::lock_guard t(impl_->tables_mu);
    // Stored so move_resize can rebuild the shape at the new size; a zero radius erases the entry.
    if (r > 0) impl_->radius[win] = r;
    else impl_->radius.erase(win);
  }
  // The shape uses the caller's width and height, not the window's current size.
  Impl::apply_shape(d, win, w, h, r);
  trap.ok();
  // The answer is true whenever the handle is usable, whatever the trap reports.
  return true;
}

std::optional<Point> X11FenceNative::get_cursor_pos() {
  if (impl_->lost) return std::nullopt;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  Window root_ret = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, impl_->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  if (!trap.ok()) return std::nullopt;
  // rx and ry are relative to the root, so the point is in screen coordinates.
  return Point{rx, ry};
}

int X11FenceNative::get_dpi(NativeHandle hwnd) {
  if (!hwnd) return 96;
  if (impl_->lost) return 96;
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  // The live resource, not the one Xlib cached when the connection opened:
  // desktops change Xft.dpi while programs run.
  auto resources = x11::get_text(d, impl_->root, impl_->atoms.resource_manager, XA_STRING);
  // hwnd is only checked for null; the DPI comes from the root's RESOURCE_MANAGER text, and 96
  // stands in when it is absent or unusable.
  int dpi = resources ? parse_xft_dpi(*resources) : 0;
  return dpi > 0 ? dpi : 96;
}

bool X11FenceNative::set_opacity(NativeHandle hwnd, int percent) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  // The opacity is clamped to 20..100, so a fence never becomes fully transparent.
  percent = std::clamp(percent, 20, 100);
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display.get();
  x11::ErrorTrap trap(d);
  Window w = as_window(hwnd);
  // Compositors read the property on the toplevel they draw: the frame when
  // a window manager reparented the window, the window itself otherwise.
  std::vector<Window> targets{w};
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root_ret, &parent, &children, &n)) {
    if (children) XFree(children);
    // The parent is added only when it is not the root, that is, when a window manager frame holds
    // the window.
    if (parent && parent != impl_->root) targets.push_back(parent);
  }
  for (Window t : targets) {
    if (percent >= 100) {
      // At 100 percent the property is deleted, which compositors treat as fully opaque.
      XDeleteProperty(d, t, impl_->atoms.net_wm_window_opacity);
    } else {
      // The percentage maps onto the full 32-bit range: 50 gives 0.5 * 4294967295 = 2147483647.5,
      // and llround gives 2147483648.
      unsigned long value = static_cast<unsigned long>(std::llround(percent / 100.0 * 0xFFFFFFFFu));
      XChangeProperty(d, t, impl_->atoms.net_wm_window_opacity, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
  }
  trap.ok();
  return true;
}

void X11FenceNative::set_drop_callback(DropCallback cb) {
  std::lock_guard t(impl_->tables_mu);
  // The callbacks are replaced under tables_mu because deliver_drop and the watcher read them
  // under the same lock.
  impl_->drop_cb = std::move(cb);
}

void X11FenceNative::set_wheel_callback(WheelCallback cb) {
  std::lock_guard t(impl_->tables_mu);
  impl_->wheel_cb = std::move(cb);
}

void X11FenceNative::set_click_callback(ClickCallback cb) {
  std::lock_guard t(impl_->tables_mu);
  impl_->click_cb = std::move(cb);
}

bool X11FenceNative::set_window_change_callback(WindowChangeCallback cb) {
  std::lock_guard t(impl_->tables_mu);
  impl_->change_cb = std::move(cb);
  // Always reports success.
  return true;
}

bool X11FenceNative::enable_drop(NativeHandle hwnd, const std::string& fence_id) {
  if (!hwnd) return false;
  if (impl_->lost) return false;
  {
    std::lock_guard t(impl_->tables_mu);
    // A window already registered keeps its first fence id, and the call answers false.
    if (impl_->hwnd_fence.count(as_window(hwnd))) return false;
    impl_->hwnd_fence[as_window(hwnd)] = fence_id;
  }
  {
    std::lock_guard w(impl_->watch_mu);
    // The window is queued for the watcher, which is started if needed and woken so it takes up
    // the new window.
    impl_->to_watch.push_back(as_window(hwnd));
  }
  impl_->start_watcher();
  impl_->wake();
  return true;
}

void X11FenceNative::release(NativeHandle hwnd) {
  if (!hwnd) return;
  std::lock_guard t(impl_->tables_mu);
  // Forgets the fence id, desktop link and stored radius: fence_of then answers empty, drops are
  // ignored and move_resize no longer reshapes the window.
  impl_->hwnd_fence.erase(as_window(hwnd));
  impl_->parented.erase(as_window(hwnd));
  impl_->radius.erase(as_window(hwnd));
}

std::string X11FenceNative::fence_of(NativeHandle hwnd) const {
  std::lock_guard t(impl_->tables_mu);
  auto it = impl_->hwnd_fence.find(as_window(hwnd));
  return it == impl_->hwnd_fence.end() ? std::string() : it->second;
}

void X11FenceNative::deliver_drop(NativeHandle hwnd, const std::vector<std::string>& paths) {
  DropCallback cb;
  std::string fence_id;
  {
    std::lock_guard t(impl_->tables_mu);
    auto it = impl_->hwnd_fence.find(as_window(hwnd));
    if (it != impl_->hwnd_fence.end()) fence_id = it->second;
    // The callback and fence id are copied under the lock and used after it is released, so the
    // handler runs without tables_mu held.
    cb = impl_->drop_cb;
  }
  std::vector<std::string> names;
  for (const auto& p : paths)
    if (!p.empty()) names.push_back(p);
  // Nothing is delivered when no non-empty path remains, the window is not an enabled fence, or no
  // callback is set.
  if (names.empty() || fence_id.empty() || !cb) return;
  try {
    cb(fence_id, names);
  } catch (const std::exception& e) {
    // A failing handler must not unwind into the toolkit's drop handling.
    log_line(std::string("[fence] the drop handler failed: ") + e.what());
  } catch (...) {
    log_line("[fence] the drop handler failed");
  }
}

void X11FenceNative::install_wheel_scroll() {
  // exchange makes only the first call do the work; later calls return at once.
  if (impl_->wheel_started.exchange(true)) return;
  {
    std::lock_guard w(impl_->watch_mu);
    impl_->want_buttons = true;
  }
  impl_->start_watcher();
  impl_->wake();
}

void X11FenceNative::mark_display_lost() {
  // lost makes every operation return its failure value early; stop and wake let the watcher end,
  // though the join happens only in the destructor.
  impl_->lost = true;
  impl_->stop = true;
  impl_->wake();
}

// Throws through the constructor when no X display can be opened.
std::unique_ptr<FenceNative> make_fence_native() { return std::make_unique<X11FenceNative>(); }

}  // namespace quillet
