// FenceNative on X11. Handles are X window ids of the web-view toplevels (the
// client windows, not the window manager's frames).
//
// Fences live in the desktop layer: when a window of type
// _NET_WM_WINDOW_TYPE_DESKTOP exists, a fence takes that type too, so window
// managers keep it above the desktop's icon window, below every ordinary
// window, on all workspaces, out of the taskbar, and visible while the user
// shows the desktop. Without one a fence is kept below and sticky instead.
// Fences are never reparented into the desktop window: that breaks keyboard
// focus and drops, and the fence would die with the desktop process.
//
// Threads: the operations share one X connection behind a mutex and may be
// called from any thread. A watcher thread with a connection of its own
// restores fences that get iconified and, once install_wheel_scroll() has run,
// reads raw button presses (XInput 2.2) for the click and wheel callbacks.
// Destroying the object stops that thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fence_native.h"

namespace quillet {

class X11FenceNative : public FenceNative {
 public:
  X11FenceNative();  // throws when no X display can be opened
  ~X11FenceNative() override;
  X11FenceNative(const X11FenceNative&) = delete;
  X11FenceNative& operator=(const X11FenceNative&) = delete;

  NativeHandle find_hwnd(const std::string& title) override;
  std::optional<Rect> get_rect(NativeHandle hwnd) override;
  bool set_desktop_exstyle(NativeHandle hwnd) override;
  bool show_no_activate(NativeHandle hwnd) override;
  bool hide(NativeHandle hwnd) override;
  bool attach_to_desktop(NativeHandle hwnd) override;
  bool raise_in_parent(NativeHandle hwnd) override;
  bool send_to_bottom(NativeHandle hwnd) override;
  bool is_minimized(NativeHandle hwnd) override;
  bool restore_no_activate(NativeHandle hwnd) override;
  bool move_resize(NativeHandle hwnd, int x, int y, int w, int h) override;
  bool set_corner_radius(NativeHandle hwnd, int w, int h, int radius) override;
  std::optional<Point> get_cursor_pos() override;
  int get_dpi(NativeHandle hwnd) override;
  bool set_opacity(NativeHandle hwnd, int percent) override;

  void set_drop_callback(DropCallback cb) override;
  void set_wheel_callback(WheelCallback cb) override;
  void set_click_callback(ClickCallback cb) override;
  bool set_window_change_callback(WindowChangeCallback cb) override;
  void install_wheel_scroll() override;
  bool enable_drop(NativeHandle hwnd, const std::string& fence_id) override;
  void release(NativeHandle hwnd) override;

  // Files dropped on a fence window from a file manager. The web-view host
  // takes them from the drag (the page cannot read paths) and hands them here
  // on the window's own thread; they reach the drop callback when the window
  // is an enabled fence.
  void deliver_drop(NativeHandle hwnd, const std::vector<std::string>& paths) override;

  // The X server is gone: from now on every operation answers its failure
  // value without touching the connection.
  void mark_display_lost();

  // The fence id registered for a window by enable_drop, or empty.
  std::string fence_of(NativeHandle hwnd) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Round half to even, as the window layer scales radii and heights by DPI.
int round_half_even(double v);

// Xft.dpi from an X resource database text, or 0 when absent or unusable.
int parse_xft_dpi(const std::string& resources);

}  // namespace quillet
