// The fence windows' native layer on Windows: embedding in the desktop, geometry,
// rounded clip, opacity, monitors and DPI (fence_native_win32.cpp), the global
// mouse hook, the per-window subclass and drops (fence_native_win32_input.cpp),
// and the watch on the shell and the displays (fence_native_win32_watch.cpp).
//
// Operations may be called from any thread. The tables are guarded by one mutex
// that is never held while calling into the system or into a callback. The drop
// callback runs on the fence window's own thread (or the caller's, through
// deliver_drop); the wheel and click callbacks run on the hook thread and hold
// up every mouse event of the desktop until they return, so they must be quick.
// The desktop-change callback runs on the watch thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fence_native.h"

namespace quillet::win32 {

// The hidden top-level window that hears the shell's and the displays'
// broadcasts (message-only windows hear none).
inline constexpr wchar_t kDesktopWatchClass[] = L"QuilletDesktopWatch";

// One monitor as the system lists it, in screen coordinates.
struct MonitorArea {
  HMONITOR monitor = nullptr;
  RECT bounds{};
  RECT work{};  // without the taskbar and docked bars
};

// The entry points that not every Windows has, probed at construction, and the
// monitor table. Tests hand in their own to stand for older or high-DPI
// systems and for monitors that come and go.
struct WindowApi {
  std::function<UINT(HWND)> get_dpi;  // GetDpiForWindow, empty where missing
  std::function<LONG_PTR(HWND, int)> get_long;
  std::function<LONG_PTR(HWND, int, LONG_PTR)> set_long;
  std::function<std::vector<MonitorArea>()> monitors;  // EnumDisplayMonitors
  std::function<HMONITOR(HWND)> monitor_of;            // MonitorFromWindow, nearest
  std::function<UINT(HMONITOR)> monitor_dpi;           // GetDpiForMonitor, empty where missing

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

  bool is_window(NativeHandle hwnd) override;
  // Screen coordinates, as get_rect and move_resize speak them.
  std::vector<Rect> work_areas() override;
  // The first callback starts the watch thread and returns once its window
  // exists; later calls only replace the callback.
  void set_desktop_change_callback(DesktopChangeCallback cb) override;

  // Paths dropped on a fence window (or a window inside it) that the web view
  // received; they go to the drop callback as a shell drop's do, on the
  // calling thread. A window that is no fence is ignored.
  void deliver_drop(NativeHandle hwnd, const std::vector<std::string>& paths) override;

  // The window that currently hosts the desktop icon view, or null.
  static HWND find_desktop_host();

 private:
  // A wheel turn over a fence or a press anywhere, as the mouse hook saw it.
  struct PointerEvent {
    bool wheel = false;
    std::optional<std::string> fence;
    int delta = 0;
  };
  struct Subclass {
    WNDPROC previous = nullptr;
  };

  static LRESULT CALLBACK _proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK _ll_mouse(int code, WPARAM wparam, LPARAM lparam);
  LRESULT proc_for(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;
  LRESULT ll_mouse(int code, WPARAM wparam, LPARAM lparam) noexcept;
  void _handle_drop(HWND hwnd, HDROP hdrop) noexcept;
  void hand_on_drop(const std::string& fence_id, const std::vector<std::string>& paths);
  void _wheel_thread() noexcept;
  // Runs the callbacks for the events the hook queued, one after the other,
  // until the object goes away.
  void _pointer_events_thread() noexcept;
  void deliver(std::deque<PointerEvent>& events) noexcept;
  void forget_owner(HWND h) noexcept;
  std::optional<std::string> fence_at(POINT pt);
  std::optional<std::string> fence_of(HWND h);
  std::optional<std::string> fence_containing(HWND h);

  static LRESULT CALLBACK _watch_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);
  void _watch_thread(HANDLE ready) noexcept;
  void on_watch_message(HWND h, UINT msg, WPARAM wparam) noexcept;
  bool desktop_host_moved();
  void report(DesktopChange change) noexcept;
  void stop_watch() noexcept;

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
  // What the low-level hook saw: it only queues here and returns, since the
  // system drops a hook that answers late and stalls every pointer move
  // while it runs. A thread of its own hands the events on, so a slow
  // handler never keeps the hook's thread from answering.
  std::mutex events_mu_;
  std::condition_variable events_cv_;
  std::deque<PointerEvent> events_;  // guarded by events_mu_
  bool events_stop_ = false;         // guarded by events_mu_
  std::thread events_thread_;

  DesktopChangeCallback change_cb_;  // guarded by mu_
  std::atomic<bool> watch_started_{false};
  std::thread watch_thread_;
  std::atomic<HWND> watch_hwnd_{nullptr};
  UINT taskbar_created_ = 0;
};

// Ties go to the even neighbour: scale(10, 120) is 12, alpha of 50 % is 128.
int scale_round_half_even(long long value, long long numerator, long long denominator);

}  // namespace quillet::win32
