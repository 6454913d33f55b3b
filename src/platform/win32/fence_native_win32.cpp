// Embedding, geometry, clip, opacity, monitors and DPI of fence windows.
#include "platform/win32/fence_native_win32.h"

#include <algorithm>
#include <memory>

#include "core/log.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user32_entry.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

constexpr int GWL_EXSTYLE_ = -20;
constexpr int GWL_STYLE_ = -16;
constexpr LONG_PTR WS_EX_NOACTIVATE_ = 0x08000000;
constexpr LONG_PTR WS_EX_TOOLWINDOW_ = 0x00000080;
constexpr LONG_PTR WS_EX_APPWINDOW_ = 0x00040000;
constexpr LONG_PTR WS_EX_LAYERED_ = 0x00080000;
constexpr UINT SWP_RAISE = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;                        // 0x0013
constexpr UINT SWP_LOWER = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;  // 0x0213

HWND as_hwnd(NativeHandle h) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(h)); }

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  try {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info))
      reinterpret_cast<std::vector<MonitorArea>*>(out)->push_back({monitor, info.rcMonitor, info.rcWork});
    return TRUE;
  } catch (const std::exception& e) {
    log_line(std::string("[fence] cannot list the monitors: ") + e.what());
    return FALSE;  // nothing may unwind into the enumeration
  } catch (...) {
    log_line("[fence] cannot list the monitors");
    return FALSE;
  }
}

std::vector<MonitorArea> list_monitors() {
  std::vector<MonitorArea> out;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

// GetDpiForMonitor lives in shcore, which Windows 7 lacks; the library stays
// loaded as long as some copy of the function does.
std::function<UINT(HMONITOR)> monitor_dpi_entry() {
  auto shcore = std::make_shared<Module>(LoadLibraryW(L"shcore.dll"));
  if (!*shcore) return {};
  using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shcore->get(), "GetDpiForMonitor")));
  if (!fn) return {};
  return [shcore, fn](HMONITOR monitor) -> UINT {
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI: the scale the user chose for that monitor
    UINT x = 0, y = 0;
    return SUCCEEDED(fn(monitor, kEffectiveDpi, &x, &y)) ? x : 0;
  };
}

BOOL CALLBACK find_view_owner(HWND h, LPARAM found) {
  if (FindWindowExW(h, nullptr, L"SHELLDLL_DefView", nullptr)) {
    *reinterpret_cast<HWND*>(found) = h;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int scale_round_half_even(long long value, long long numerator, long long denominator) {
  long long n = value * numerator;
  long long q = n / denominator, r = n % denominator;
  if (r < 0) {  // floor division for negative products
    r += denominator;
    --q;
  }
  if (2 * r > denominator || (2 * r == denominator && (q & 1))) ++q;
  return static_cast<int>(q);
}

WindowApi WindowApi::probe() {
  WindowApi api;
  using GetDpiFn = UINT(WINAPI*)(HWND);
  if (auto dpi = user32_entry<GetDpiFn>("GetDpiForWindow")) api.get_dpi = dpi;
  using GetPtrFn = LONG_PTR(WINAPI*)(HWND, int);
  using SetPtrFn = LONG_PTR(WINAPI*)(HWND, int, LONG_PTR);
  auto get_ptr = user32_entry<GetPtrFn>("GetWindowLongPtrW");
  auto set_ptr = user32_entry<SetPtrFn>("SetWindowLongPtrW");
  if (get_ptr && set_ptr) {
    api.get_long = get_ptr;
    api.set_long = set_ptr;
  } else {
    // 32-bit systems export only the LONG forms (there a LONG is pointer-sized).
    api.get_long = [](HWND h, int i) -> LONG_PTR { return GetWindowLongW(h, i); };
    api.set_long = [](HWND h, int i, LONG_PTR v) -> LONG_PTR {
      return SetWindowLongW(h, i, static_cast<LONG>(v));
    };
  }
  api.monitors = list_monitors;
  api.monitor_of = [](HWND h) { return MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST); };
  api.monitor_dpi = monitor_dpi_entry();
  return api;
}

Win32FenceNative::Win32FenceNative() : Win32FenceNative(WindowApi::probe()) {}

Win32FenceNative::Win32FenceNative(WindowApi api) : api_(std::move(api)) {}

NativeHandle Win32FenceNative::find_hwnd(const std::string& title) {
  try {
    return reinterpret_cast<std::intptr_t>(FindWindowW(nullptr, widen(title).c_str()));
  } catch (...) {
    return 0;
  }
}

std::optional<Rect> Win32FenceNative::get_rect(NativeHandle hwnd) {
  if (!hwnd) return std::nullopt;
  RECT r{};
  if (!GetWindowRect(as_hwnd(hwnd), &r)) return std::nullopt;
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool Win32FenceNative::set_desktop_exstyle(NativeHandle hwnd) {
  if (!hwnd) return false;
  try {
    LONG_PTR ex = api_.get_long(as_hwnd(hwnd), GWL_EXSTYLE_);
    ex = (ex | WS_EX_NOACTIVATE_ | WS_EX_TOOLWINDOW_) & ~WS_EX_APPWINDOW_;
    api_.set_long(as_hwnd(hwnd), GWL_EXSTYLE_, ex);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("[fence] cannot keep a fence window off the taskbar: ") + e.what());
    return false;
  } catch (...) {
    log_line("[fence] cannot keep a fence window off the taskbar");
    return false;
  }
}

bool Win32FenceNative::show_no_activate(NativeHandle hwnd) {
  return hwnd && ShowWindow(as_hwnd(hwnd), SW_SHOWNA);
}

bool Win32FenceNative::hide(NativeHandle hwnd) { return hwnd && ShowWindow(as_hwnd(hwnd), SW_HIDE); }

HWND Win32FenceNative::find_desktop_host() {
  HWND progman = FindWindowW(L"Progman", nullptr);
  if (progman && FindWindowExW(progman, nullptr, L"SHELLDLL_DefView", nullptr)) return progman;
  // The icon view moves to a WorkerW when the wallpaper slideshow or a
  // desktop animation has run; follow it wherever it is.
  HWND found = progman;
  EnumWindows(find_view_owner, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool Win32FenceNative::attach_to_desktop(NativeHandle hwnd) {
  if (!hwnd) return false;
  try {
    HWND host = find_desktop_host();
    if (!host) return false;
    HWND h = as_hwnd(hwnd);
    // A pop-up window re-parented as it is gets activated and keeps its pop-up
    // behaviour; a child style first makes it a plain child of the host.
    LONG_PTR style = api_.get_long(h, GWL_STYLE_);
    api_.set_long(h, GWL_STYLE_, (style | WS_CHILD) & ~static_cast<LONG_PTR>(WS_POPUP));
    SetParent(h, host);
    std::lock_guard lock(mu_);
    parented_[h] = host;
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("[fence] cannot embed a fence window in the desktop: ") + e.what());
    return false;
  } catch (...) {
    log_line("[fence] cannot embed a fence window in the desktop");
    return false;
  }
}

bool Win32FenceNative::raise_in_parent(NativeHandle hwnd) {
  return hwnd && SetWindowPos(as_hwnd(hwnd), HWND_TOP, 0, 0, 0, 0, SWP_RAISE);
}

bool Win32FenceNative::send_to_bottom(NativeHandle hwnd) {
  return hwnd && SetWindowPos(as_hwnd(hwnd), HWND_BOTTOM, 0, 0, 0, 0, SWP_LOWER);
}

bool Win32FenceNative::is_minimized(NativeHandle hwnd) { return hwnd && IsIconic(as_hwnd(hwnd)); }

bool Win32FenceNative::restore_no_activate(NativeHandle hwnd) {
  return hwnd && ShowWindow(as_hwnd(hwnd), SW_SHOWNOACTIVATE);
}

bool Win32FenceNative::move_resize(NativeHandle hwnd, int x, int y, int w, int h) {
  if (!hwnd) return false;
  HWND win = as_hwnd(hwnd);
  HWND host = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = parented_.find(win);
    if (it != parented_.end()) host = it->second;
  }
  // Callers speak screen coordinates; a child is placed in its host's client
  // coordinates.
  POINT pt{x, y};
  if (host && ScreenToClient(host, &pt)) {
    x = pt.x;
    y = pt.y;
  }
  return MoveWindow(win, x, y, w, h, TRUE);
}

bool Win32FenceNative::set_corner_radius(NativeHandle hwnd, int w, int h, int radius) {
  if (!hwnd) return false;
  HWND win = as_hwnd(hwnd);
  if (radius > 0) {
    int r = scale_round_half_even(radius, get_dpi(hwnd), 96);
    HRGN region = CreateRoundRectRgn(0, 0, w, h, 2 * r, 2 * r);
    // On success the system owns the region; on failure it is still ours.
    if (region && !SetWindowRgn(win, region, TRUE)) DeleteObject(region);
  } else {
    SetWindowRgn(win, nullptr, TRUE);
  }
  return true;
}

std::optional<Point> Win32FenceNative::get_cursor_pos() {
  POINT pt{};
  if (!GetCursorPos(&pt)) return std::nullopt;
  return Point{pt.x, pt.y};
}

int Win32FenceNative::get_dpi(NativeHandle hwnd) {
  if (!hwnd) return 96;
  try {
    HWND h = as_hwnd(hwnd);
    // A fence embedded in the desktop window is a child, and a child gets the
    // DPI of its top-level window: the desktop's, whose monitor may not be the
    // one the fence sits on. The monitor under the fence is what counts.
    if (api_.monitor_of && api_.monitor_dpi) {
      if (HMONITOR monitor = api_.monitor_of(h)) {
        if (UINT dpi = api_.monitor_dpi(monitor)) return static_cast<int>(dpi);
      }
    }
    if (api_.get_dpi) {
      if (UINT dpi = api_.get_dpi(h)) return static_cast<int>(dpi);
    }
  } catch (...) {
    // nothing to log: asked on every step of a resize, and the usual 96 DPI serves
  }
  return 96;
}

bool Win32FenceNative::is_window(NativeHandle hwnd) { return hwnd && IsWindow(as_hwnd(hwnd)); }

std::vector<Rect> Win32FenceNative::work_areas() {
  if (!api_.monitors) return {};
  try {
    // Monitor rectangles are screen coordinates, the ones get_rect reports and
    // move_resize takes for embedded and free fences alike.
    std::vector<Rect> out;
    for (const MonitorArea& m : api_.monitors()) {
      const RECT& r = m.work;
      if (r.right > r.left && r.bottom > r.top) out.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    return out;
  } catch (const std::exception& e) {
    log_line(std::string("[fence] cannot read the monitors' work areas: ") + e.what());
    return {};
  } catch (...) {
    log_line("[fence] cannot read the monitors' work areas");
    return {};
  }
}

bool Win32FenceNative::set_opacity(NativeHandle hwnd, int percent) {
  if (!hwnd) return false;
  try {
    HWND win = as_hwnd(hwnd);
    percent = std::max(20, std::min(100, percent));
    LONG_PTR ex = api_.get_long(win, GWL_EXSTYLE_);
    if (percent >= 100) {
      if (ex & WS_EX_LAYERED_) api_.set_long(win, GWL_EXSTYLE_, ex & ~WS_EX_LAYERED_);
      return true;
    }
    if (!(ex & WS_EX_LAYERED_)) api_.set_long(win, GWL_EXSTYLE_, ex | WS_EX_LAYERED_);
    auto alpha = static_cast<BYTE>(scale_round_half_even(percent, 255, 100));
    SetLayeredWindowAttributes(win, 0, alpha, LWA_ALPHA);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("[fence] cannot set a fence's opacity: ") + e.what());
    return false;
  } catch (...) {
    log_line("[fence] cannot set a fence's opacity");
    return false;
  }
}

}  // namespace quillet::win32
