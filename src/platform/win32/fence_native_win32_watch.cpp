// The watch on the desktop the fences live in: a restarted shell, monitors that
// come, go or change, and the icon view moving to another window.
//
// The news arrives as broadcasts to top-level windows, so the watch is a hidden
// top-level window on a thread of its own. Its procedure only works out which
// change it was and hands it to the callback, which only passes it on.
#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "platform/win32/fence_native_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

// Ends the watch thread's loop; only the owner posts it.
constexpr UINT kStopWatch = WM_APP + 7;
// A second look for the icon view a little after a setting changed: the shell
// moves it into a WorkerW while the wallpaper change is still being announced.
constexpr UINT_PTR kHostRecheckTimer = 1;
constexpr UINT kHostRecheckMs = 1000;
// A monitor's scale changed (neither is in every SDK's headers).
constexpr WPARAM kSpiSetLogicalDpiOverride = 0x009F;
constexpr UINT kWmDpiChanged = 0x02E0;

void register_watch_class(WNDPROC proc) {
  static std::once_flag once;
  std::call_once(once, [proc] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kDesktopWatchClass;
    RegisterClassW(&wc);
  });
}

}  // namespace

void Win32FenceNative::set_desktop_change_callback(DesktopChangeCallback cb) {
  {
    std::lock_guard lock(mu_);
    change_cb_ = std::move(cb);
  }
  if (watch_started_.exchange(true)) return;
  try {
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    KernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready) throw std::runtime_error(error_text(GetLastError()));
    HANDLE ready_event = ready.get();
    watch_thread_ = std::thread([this, ready_event] { _watch_thread(ready_event); });
    // A change right after this call must already be heard. The thread sets
    // the event on every path, so this wait ends.
    WaitForSingleObject(ready_event, INFINITE);
  } catch (const std::exception& e) {
    log_line(std::string("[fence] cannot watch the desktop for changes: ") + e.what());
  }
}

void Win32FenceNative::_watch_thread(HANDLE ready) noexcept {
  Window window;
  try {
    register_watch_class(&Win32FenceNative::_watch_proc);
    // Never shown; a tool window stays off the taskbar should anything show it.
    window.reset(CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kDesktopWatchClass, L"", WS_POPUP, 0, 0, 0, 0,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), this));
    if (!window) log_line("[fence] cannot create the desktop watch window: " + error_text(GetLastError()));
  } catch (...) {
    log_caught("[fence] cannot create the desktop watch window");
  }
  if (window) {
    // An elevated program would otherwise never hear the shell come back.
    if (taskbar_created_) ChangeWindowMessageFilterEx(window.get(), taskbar_created_, MSGFLT_ALLOW, nullptr);
    watch_hwnd_ = window.get();
  }
  SetEvent(ready);
  if (!window) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window goes on the thread that made it.
  SetWindowLongPtrW(window.get(), GWLP_USERDATA, 0);
}

void Win32FenceNative::stop_watch() noexcept {
  if (!watch_thread_.joinable()) return;
  if (HWND h = watch_hwnd_.exchange(nullptr)) PostMessageW(h, kStopWatch, 0, 0);
  watch_thread_.join();
}

LRESULT CALLBACK Win32FenceNative::_watch_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(h, msg, wparam, lparam);
  }
  if (msg == kStopWatch) {
    PostQuitMessage(0);
    return 0;
  }
  if (msg == WM_TIMER && wparam == kHostRecheckTimer) KillTimer(h, kHostRecheckTimer);
  if (auto* self = reinterpret_cast<Win32FenceNative*>(GetWindowLongPtrW(h, GWLP_USERDATA)))
    self->on_watch_message(h, msg, wparam);
  return DefWindowProcW(h, msg, wparam, lparam);
}

void Win32FenceNative::on_watch_message(HWND h, UINT msg, WPARAM wparam) noexcept {
  try {
    if (taskbar_created_ && msg == taskbar_created_) {
      report(DesktopChange::shell_restarted);
      return;
    }
    switch (msg) {
      case WM_DISPLAYCHANGE:
      case kWmDpiChanged: report(DesktopChange::displays_changed); return;
      case WM_SETTINGCHANGE:
        if (wparam == SPI_SETWORKAREA || wparam == kSpiSetLogicalDpiOverride || desktop_host_moved()) {
          report(DesktopChange::displays_changed);
        } else {
          SetTimer(h, kHostRecheckTimer, kHostRecheckMs, nullptr);
        }
        return;
      case WM_TIMER:
        if (wparam == kHostRecheckTimer && desktop_host_moved()) report(DesktopChange::displays_changed);
        return;
      default: return;
    }
  } catch (...) {
    log_line("[fence] a desktop change could not be read");
  }
}

bool Win32FenceNative::desktop_host_moved() {
  HWND host = find_desktop_host();
  // Between two shells there is none; TaskbarCreated follows.
  if (!host) return false;
  std::lock_guard lock(mu_);
  for (const auto& [fence, parent] : parented_)
    if (parent != host) return true;
  return false;
}

void Win32FenceNative::report(DesktopChange change) noexcept {
  try {
    DesktopChangeCallback cb;
    {
      std::lock_guard lock(mu_);
      cb = change_cb_;
    }
    if (cb) cb(change);
  } catch (...) {
    log_caught("[fence] the desktop change handler failed");
  }
}

}  // namespace quillet::win32
