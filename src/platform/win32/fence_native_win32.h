// The fence windows' native layer on Windows: embedding in the desktop, geometry,
// rounded clip and opacity (fence_native_win32.cpp), and the global mouse hook,
// the per-window subclass and shell drops (fence_native_win32_input.cpp).
//
// Operations may be called from any thread. The tables are guarded by one mutex
// that is never held while calling into the system or into a callback. The drop
// callback runs on the fence window's own thread; the wheel and click callbacks
// run on the hook thread and hold up every mouse event of the desktop until they
// return, so they must be quick.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/fence_native.h"

namespace quillet::win32 {

// The entry points that not every Windows has, probed at construction. Tests
// hand in their own to stand for older or high-DPI systems.
struct WindowApi {
  std::function<UINT(HWND)> get_dpi;  // GetDpiForWindow, empty where missing
  std::function<LONG_PTR(HWND, int)> get_long;
  std::function<LONG_PTR(HWND, int, LONG_PTR)> set_long;

  static WindowApi probe();
};

class Win32FenceNative : public FenceNative {
 public:
  Win32FenceNative();
  explicit Win32FenceNative(WindowApi api);
  // Stops the hook thread and gives every subclassed window its own procedure back.
  ~Win32FenceNative() override;
  Win32FenceNative(const Win32FenceNative&) = delete;
  Win32FenceNative& operator=(const Win32FenceNative&) = delete;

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
  void install_wheel_scroll() override;
  bool enable_drop(NativeHandle hwnd, const std::string& fence_id) override;
  void release(NativeHandle hwnd) override;

  // The window that currently hosts the desktop icon view, or null.
  static HWND find_desktop_host();

 private:
  struct Subclass {
    WNDPROC previous = nullptr;
  };

  static LRESULT CALLBACK _proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK _ll_mouse(int code, WPARAM wparam, LPARAM lparam);
  LRESULT proc_for(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;
  LRESULT ll_mouse(int code, WPARAM wparam, LPARAM lparam) noexcept;
  void _handle_drop(HWND hwnd, HDROP hdrop) noexcept;
  void _wheel_thread() noexcept;
  void forget_owner(HWND h) noexcept;
  std::optional<std::string> fence_at(POINT pt);
  std::optional<std::string> fence_of(HWND h);

  WindowApi api_;
  std::mutex mu_;
  std::unordered_map<HWND, HWND> parented_;
  std::unordered_map<HWND, std::string> hwnd_fence_;
  std::unordered_map<HWND, Subclass> subclassed_;
  DropCallback drop_cb_;
  WheelCallback wheel_cb_;
  ClickCallback click_cb_;

  bool wheel_started_ = false;
  std::thread wheel_thread_;
  std::atomic<DWORD> wheel_thread_id_{0};
};

// Ties go to the even neighbour: scale(10, 120) is 12, alpha of 50 % is 128.
int scale_round_half_even(long long value, long long numerator, long long denominator);

}  // namespace quillet::win32
