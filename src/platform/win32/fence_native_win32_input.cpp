// The global mouse hook (wheel routing and click reports), the fence windows'
// subclass (shell drops, no minimising), drops the web view received, and the
// object's teardown.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "platform/win32/fence_native_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

constexpr UINT WM_DROPFILES_ = 0x0233;
constexpr UINT WM_SYSCOMMAND_ = 0x0112;
constexpr WPARAM SC_MINIMIZE_ = 0xF020;
constexpr int GWLP_WNDPROC_ = -4;
// The pointer's window and up to seven ancestors: deep enough for the web
// view's content windows, shallow enough to stay cheap on every mouse event.
constexpr int kAncestorWalk = 8;

HWND as_hwnd(NativeHandle h) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(h)); }

// A window procedure has no closure; it finds its object through this table.
std::mutex g_owners_mu;
std::unordered_map<HWND, Win32FenceNative*> g_owners;

Win32FenceNative* owner_of(HWND h) {
  std::lock_guard lock(g_owners_mu);
  auto it = g_owners.find(h);
  return it == g_owners.end() ? nullptr : it->second;
}

// A low-level hook runs on the thread that installed it.
thread_local Win32FenceNative* t_hook_owner = nullptr;

}  // namespace

Win32FenceNative::~Win32FenceNative() {
  // First: its window procedure reads the tables below.
  stop_watch();
  if (wheel_thread_.joinable()) {
    // The id appears once the thread has its queue (or has given up), so the
    // quit message cannot be lost.
    DWORD tid;
    while ((tid = wheel_thread_id_.load()) == 0) Sleep(1);
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    wheel_thread_.join();
  }
  if (events_thread_.joinable()) {
    {
      std::lock_guard lock(events_mu_);
      events_stop_ = true;
    }
    events_cv_.notify_one();
    events_thread_.join();
  }
  std::vector<HWND> windows;
  {
    std::lock_guard lock(mu_);
    for (const auto& [h, _] : subclassed_) windows.push_back(h);
  }
  for (HWND h : windows) release(reinterpret_cast<std::intptr_t>(h));
  std::lock_guard lock(g_owners_mu);
  std::erase_if(g_owners, [this](const auto& entry) { return entry.second == this; });
}

void Win32FenceNative::set_drop_callback(DropCallback cb) {
  std::lock_guard lock(mu_);
  drop_cb_ = std::move(cb);
}

void Win32FenceNative::set_wheel_callback(WheelCallback cb) {
  std::lock_guard lock(mu_);
  wheel_cb_ = std::move(cb);
}

void Win32FenceNative::set_click_callback(ClickCallback cb) {
  std::lock_guard lock(mu_);
  click_cb_ = std::move(cb);
}

bool Win32FenceNative::enable_drop(NativeHandle hwnd, const std::string& fence_id) {
  if (!hwnd) return false;
  HWND h = as_hwnd(hwnd);
  try {
    {
      // Claimed in one step, so two threads cannot both subclass the window.
      std::lock_guard lock(mu_);
      if (!subclassed_.emplace(h, Subclass{}).second) return false;
    }
    DragAcceptFiles(h, TRUE);
    {
      std::lock_guard lock(mu_);
      hwnd_fence_[h] = fence_id;
    }
    {
      std::lock_guard lock(g_owners_mu);
      g_owners[h] = this;
    }
    SetLastError(0);
    LONG_PTR old = api_.set_long(h, GWLP_WNDPROC_, reinterpret_cast<LONG_PTR>(&Win32FenceNative::_proc));
    if (!old && GetLastError() != 0) {
      forget_owner(h);
      std::lock_guard lock(mu_);
      subclassed_.erase(h);
      return false;
    }
    std::lock_guard lock(mu_);
    subclassed_[h].previous = reinterpret_cast<WNDPROC>(old);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("[fence] cannot take drops on a fence window: ") + e.what());
    forget_owner(h);
    std::lock_guard lock(mu_);
    subclassed_.erase(h);
    return false;
  } catch (...) {
    log_line("[fence] cannot take drops on a fence window");
    forget_owner(h);
    std::lock_guard lock(mu_);
    subclassed_.erase(h);
    return false;
  }
}

void Win32FenceNative::release(NativeHandle hwnd) {
  if (!hwnd) return;
  HWND h = as_hwnd(hwnd);
  std::optional<Subclass> removed;
  {
    std::lock_guard lock(mu_);
    if (auto it = subclassed_.find(h); it != subclassed_.end()) {
      removed = it->second;
      subclassed_.erase(it);
    }
    hwnd_fence_.erase(h);
    parented_.erase(h);
  }
  if (!removed) return;
  if (removed->previous && IsWindow(h)) {
    try {
      api_.set_long(h, GWLP_WNDPROC_, reinterpret_cast<LONG_PTR>(removed->previous));
    } catch (...) {
      log_caught("[fence] cannot give a released window its own procedure back");
    }
  }
  // Only now is the window no longer sent to this object.
  forget_owner(h);
}

void Win32FenceNative::forget_owner(HWND h) noexcept {
  std::lock_guard lock(g_owners_mu);
  if (auto it = g_owners.find(h); it != g_owners.end() && it->second == this) g_owners.erase(it);
}

LRESULT CALLBACK Win32FenceNative::_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (Win32FenceNative* self = owner_of(h)) return self->proc_for(h, msg, wparam, lparam);
  return DefWindowProcW(h, msg, wparam, lparam);
}

LRESULT Win32FenceNative::proc_for(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) noexcept {
  if (msg == WM_DROPFILES_) {
    _handle_drop(h, reinterpret_cast<HDROP>(wparam));
    return 0;
  }
  if (msg == WM_SYSCOMMAND_ && (wparam & 0xFFF0) == SC_MINIMIZE_) return 0;
  WNDPROC previous = nullptr;
  {
    std::lock_guard lock(mu_);
    if (auto it = subclassed_.find(h); it != subclassed_.end()) previous = it->second.previous;
  }
  if (previous) return CallWindowProcW(previous, h, msg, wparam, lparam);
  return DefWindowProcW(h, msg, wparam, lparam);
}

void Win32FenceNative::_handle_drop(HWND hwnd, HDROP hdrop) noexcept {
  try {
    std::vector<std::string> paths;
    UINT count = DragQueryFileW(hdrop, 0xFFFFFFFF, nullptr, 0);
    std::wstring buffer(4096, L'\0');
    for (UINT i = 0; i < count; ++i) {
      UINT n = DragQueryFileW(hdrop, i, buffer.data(), static_cast<UINT>(buffer.size()));
      if (n > 0) paths.push_back(narrow(std::wstring_view(buffer.data(), std::min<std::size_t>(n, buffer.size()))));
    }
    DragFinish(hdrop);
    hdrop = nullptr;
    if (auto fid = fence_of(hwnd)) hand_on_drop(*fid, paths);
  } catch (const std::exception& e) {
    log_line(std::string("[fence] handling dropped files failed: ") + e.what());
    // The drop handle is the system's memory: finish it even when reading failed.
    if (hdrop) DragFinish(hdrop);
  } catch (...) {
    log_line("[fence] handling dropped files failed");
    if (hdrop) DragFinish(hdrop);
  }
}

void Win32FenceNative::deliver_drop(NativeHandle hwnd, const std::vector<std::string>& paths) {
  try {
    // The web view reports the window it saw the drop on, which may be one of
    // its own inside the fence window.
    std::optional<std::string> fid = hwnd ? fence_containing(as_hwnd(hwnd)) : std::nullopt;
    if (!fid) {
      log_line("[fence] files dropped on a window that is no fence: ignored");
      return;
    }
    std::vector<std::string> names;
    for (const auto& p : paths)
      if (!p.empty()) names.push_back(p);
    hand_on_drop(*fid, names);
  } catch (const std::exception& e) {
    log_line(std::string("[fence] a drop could not be handed on: ") + e.what());
  }
}

void Win32FenceNative::hand_on_drop(const std::string& fence_id, const std::vector<std::string>& paths) {
  DropCallback cb;
  {
    std::lock_guard lock(mu_);
    cb = drop_cb_;
  }
  if (paths.empty() || fence_id.empty() || !cb) return;
  try {
    cb(fence_id, paths);
  } catch (...) {
    log_caught("[fence] the drop handler failed");
  }
}

void Win32FenceNative::install_wheel_scroll() {
  {
    std::lock_guard lock(mu_);
    if (wheel_started_) return;
    wheel_started_ = true;
  }
  events_thread_ = std::thread([this] { _pointer_events_thread(); });
  wheel_thread_ = std::thread([this] { _wheel_thread(); });
  // Wait until the hook is in place (or its thread has given up), so that
  // input right after this call is already routed.
  for (int i = 0; i < 500 && wheel_thread_id_.load() == 0; ++i) Sleep(10);
}

void Win32FenceNative::_wheel_thread() noexcept {
  try {
    MSG msg;
    // Creates the thread's message queue before anyone may post to it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    t_hook_owner = this;
    Hook hook(SetWindowsHookExW(WH_MOUSE_LL, &Win32FenceNative::_ll_mouse, GetModuleHandleW(nullptr), 0));
    wheel_thread_id_.store(GetCurrentThreadId());
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  } catch (...) {
    log_caught("[fence] the wheel hook's thread failed");
  }
  // Tells a waiting install_wheel_scroll that this thread is done even if it failed.
  if (wheel_thread_id_.load() == 0) wheel_thread_id_.store(GetCurrentThreadId());
}

LRESULT CALLBACK Win32FenceNative::_ll_mouse(int code, WPARAM wparam, LPARAM lparam) {
  if (t_hook_owner) return t_hook_owner->ll_mouse(code, wparam, lparam);
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::optional<std::string> Win32FenceNative::fence_of(HWND h) {
  std::lock_guard lock(mu_);
  auto it = hwnd_fence_.find(h);
  if (it == hwnd_fence_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Win32FenceNative::fence_containing(HWND h) {
  for (int examined = 0; h && examined < kAncestorWalk; ++examined) {
    if (auto fid = fence_of(h)) return fid;
    h = GetAncestor(h, GA_PARENT);
  }
  return std::nullopt;
}

std::optional<std::string> Win32FenceNative::fence_at(POINT pt) { return fence_containing(WindowFromPoint(pt)); }

LRESULT Win32FenceNative::ll_mouse(int code, WPARAM wparam, LPARAM lparam) noexcept {
  try {
    std::optional<PointerEvent> event;
    bool consumed = false;
    if (code == 0 && wparam == WM_MOUSEWHEEL) {
      const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
      if (auto fid = fence_at(info->pt)) {
        event = PointerEvent{true, std::move(fid), static_cast<std::int16_t>((info->mouseData >> 16) & 0xFFFF)};
        consumed = true;  // the fence page scrolls itself
      }
    } else if (code == 0 && (wparam == WM_LBUTTONDOWN || wparam == WM_RBUTTONDOWN)) {
      // Which fence was under the pointer is decided now, while it still is.
      const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
      event = PointerEvent{false, fence_at(info->pt), 0};
    }
    if (event) {
      {
        std::lock_guard lock(events_mu_);
        events_.push_back(std::move(*event));
      }
      events_cv_.notify_one();
    }
    if (consumed) return 1;
  } catch (...) {
    log_caught("[fence] the mouse hook failed");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void Win32FenceNative::_pointer_events_thread() noexcept {
  for (;;) {
    std::deque<PointerEvent> events;
    {
      std::unique_lock lock(events_mu_);
      events_cv_.wait(lock, [this] { return events_stop_ || !events_.empty(); });
      if (events_stop_) return;
      events.swap(events_);
    }
    deliver(events);
  }
}

void Win32FenceNative::deliver(std::deque<PointerEvent>& events) noexcept {
  for (auto& e : events) {
    try {
      if (e.wheel) {
        WheelCallback cb;
        {
          std::lock_guard lock(mu_);
          cb = wheel_cb_;
        }
        if (cb && e.fence) cb(*e.fence, e.delta);
      } else {
        ClickCallback cb;
        {
          std::lock_guard lock(mu_);
          cb = click_cb_;
        }
        if (cb) cb(e.fence);
      }
    } catch (...) {
      log_caught("[fence] the click or wheel handler failed");
    }
  }
}

}  // namespace quillet::win32
