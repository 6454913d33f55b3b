// Embedding, geometry, clip and opacity of fence windows.
#include "platform/win32/fence_native_win32.h"

#include <algorithm>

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

template <typename Fn>
Fn user32_entry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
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
  } catch (...) {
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
  } catch (...) {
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
  if (!hwnd || !api_.get_dpi) return 96;
  try {
    UINT dpi = api_.get_dpi(as_hwnd(hwnd));
    return dpi ? static_cast<int>(dpi) : 96;
  } catch (...) {
    return 96;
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
  } catch (...) {
    return false;
  }
}

}  // namespace quillet::win32
