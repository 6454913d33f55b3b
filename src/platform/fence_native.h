// Window-manager work on fence windows: finding them by title, embedding them in
// the desktop, geometry, rounded clip, opacity, showing without activation, the
// global mouse hook and files dropped from the shell.
//
// No operation throws. Each returns its failure value (false, 0, nothing, or 96
// for DPI) and does nothing for window handle 0. Callbacks run on the hook
// thread or the fence window's own thread and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

using NativeHandle = std::int64_t;  // 0 means no window

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Point {
  int x = 0, y = 0;
};

using DropCallback = std::function<void(const std::string& fence_id, const std::vector<std::string>& paths)>;
using WheelCallback = std::function<void(const std::string& fence_id, int delta)>;
// The fence under the pointer when a button went down, or nothing.
using ClickCallback = std::function<void(const std::optional<std::string>& fence_id)>;

// What happened to the desktop the fences live in.
enum class DesktopChange {
  // The shell restarted (Windows: Explorer, seen as TaskbarCreated): fence
  // windows that lived in the old desktop window are gone with it.
  shell_restarted,
  // Monitors came, went or changed size, or the desktop moved to another
  // host window: fences must be re-attached and brought back on screen.
  displays_changed,
};
using DesktopChangeCallback = std::function<void(DesktopChange)>;
// A fence window moved, changed size, was minimised or went away.
using WindowChangeCallback = std::function<void()>;

class FenceNative {
 public:
  virtual ~FenceNative() = default;

  virtual NativeHandle find_hwnd(const std::string& title) = 0;
  virtual std::optional<Rect> get_rect(NativeHandle hwnd) = 0;
  virtual bool set_desktop_exstyle(NativeHandle hwnd) = 0;
  virtual bool show_no_activate(NativeHandle hwnd) = 0;
  virtual bool hide(NativeHandle hwnd) = 0;
  virtual bool attach_to_desktop(NativeHandle hwnd) = 0;
  virtual bool raise_in_parent(NativeHandle hwnd) = 0;
  virtual bool send_to_bottom(NativeHandle hwnd) = 0;
  virtual bool is_minimized(NativeHandle hwnd) = 0;
  virtual bool restore_no_activate(NativeHandle hwnd) = 0;
  virtual bool move_resize(NativeHandle hwnd, int x, int y, int w, int h) = 0;
  virtual bool set_corner_radius(NativeHandle hwnd, int w, int h, int radius) = 0;
  virtual std::optional<Point> get_cursor_pos() = 0;
  virtual int get_dpi(NativeHandle hwnd) = 0;
  virtual bool set_opacity(NativeHandle hwnd, int percent) = 0;

  virtual void set_drop_callback(DropCallback cb) = 0;
  virtual void set_wheel_callback(WheelCallback cb) = 0;
  virtual void set_click_callback(ClickCallback cb) = 0;
  virtual void install_wheel_scroll() = 0;
  virtual bool enable_drop(NativeHandle hwnd, const std::string& fence_id) = 0;
  virtual void release(NativeHandle hwnd) = 0;

  // Whether the handle still names a live window (a fence window can die with
  // the desktop window it was embedded in).
  virtual bool is_window(NativeHandle hwnd) { return hwnd != 0; }
  // The work areas of the monitors present now, in the coordinates
  // move_resize and get_rect use. Empty: not known (no clamping is done).
  virtual std::vector<Rect> work_areas() { return {}; }
  // Told of shell restarts and display changes, on a thread of the layer's
  // own; the callback must only hand the news on.
  virtual void set_desktop_change_callback(DesktopChangeCallback cb) {}
  // Told, on a thread of the layer's own, whenever an enabled fence window
  // moves, changes size, is minimised or goes away; the callback must only
  // hand the news on. False: this layer cannot tell, and whoever keeps the
  // records in step with the windows has to look now and then instead.
  virtual bool set_window_change_callback(WindowChangeCallback /*cb*/) { return false; }
  // Paths of files dropped on a fence window's web view, which received them
  // instead of the layer's own drop path; they reach the drop callback when
  // the window (or the one it lies in) is an enabled fence.
  virtual void deliver_drop(NativeHandle window, const std::vector<std::string>& paths) {}
};

// The platform's implementation, from the fence-window library.
std::unique_ptr<FenceNative> make_fence_native();

}  // namespace quillet
