#include "platform/win32/tray_win32.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/win32/wide_text.h"

namespace quillet::win32 {

namespace {

// Sent to the tray window to remove the icon and end its thread.
constexpr UINT kStopMessage = WM_APP + 2;
// How long stop() waits for the tray thread before leaving it to finish alone
// (an entry's action may be stuck waiting on the very thread that stops).
constexpr DWORD kStopWaitMs = 5000;

struct TrayBitmapTraits {
  using type = HBITMAP;
  static HBITMAP empty() { return nullptr; }
  static void close(HBITMAP b) { DeleteObject(b); }
};
using TrayBitmap = UniqueHandle<TrayBitmapTraits>;

struct TrayMenuTraits {
  using type = HMENU;
  static HMENU empty() { return nullptr; }
  static void close(HMENU m) { DestroyMenu(m); }
};
using TrayMenu = UniqueHandle<TrayMenuTraits>;

TrayIcon plain_square_icon() {
  constexpr int kSize = 64;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = kSize;
  bi.bmiHeader.biHeight = -kSize;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  TrayBitmap color(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!color || !bits) return {};
  auto* px = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < kSize * kSize; ++i) px[i] = 0xFF000000u | (15u << 16) | (21u << 8) | 33u;  // BGRA in memory
  std::vector<std::uint8_t> opaque(kSize * kSize / 8, 0);  // an all-zero mask: every pixel drawn
  TrayBitmap mask(CreateBitmap(kSize, kSize, 1, 1, opaque.data()));
  if (!mask) return {};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  // The icon keeps copies of both bitmaps.
  return TrayIcon(CreateIconIndirect(&info));
}

// Everything the tray thread uses. The thread holds it too, so a thread left
// to finish on its own (stopped from inside an action, or stuck) never uses
// freed memory.
struct TrayState {
  std::mutex mu;
  std::vector<TrayEntry> entries;  // guarded by mu
  std::wstring tip;
  TrayIcon icon;
  NotifyIconCall notify;
  UINT taskbar_created = 0;
  // Whether the shell took version 4 for the icon as it is now (tray thread only).
  bool version4 = false;
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> thread_id{0};
  bool menu_open = false;  // tray thread only
  bool stopping = false;   // tray thread only
  KernelHandle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  KernelHandle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

void run_action(const std::function<void()>& action) {
  try {
    if (action) action();
  } catch (const std::exception& e) {
    log_line(std::string("[tray] ") + e.what());
  } catch (...) {
    log_line("[tray] an entry's action failed");
  }
}

NOTIFYICONDATAW icon_data(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kTrayIconId;
  return nid;
}

void add_icon(TrayState& s, HWND hwnd) {
  NOTIFYICONDATAW nid = icon_data(hwnd);
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayCallbackMessage;
  nid.hIcon = s.icon.get();
  std::size_t n = std::min(s.tip.size(), std::size(nid.szTip) - 1);
  if (n > 0 && n < s.tip.size() && IS_HIGH_SURROGATE(s.tip[n - 1])) --n;  // never half a character
  std::wmemcpy(nid.szTip, s.tip.data(), n);
  nid.szTip[n] = L'\0';
  // Without a taskbar yet (early in a session) adding fails; "TaskbarCreated"
  // brings the icon once there is one. The same broadcast also follows a DPI
  // change, after which the taskbar still has the icon and refuses a second one.
  if (!s.notify(NIM_ADD, &nid) && !s.notify(NIM_MODIFY, &nid)) {
    s.version4 = false;
    log_line("[tray] the notification area is not available yet");
    return;
  }
  // The version belongs to the icon: an icon added again starts at version 0.
  nid.uVersion = NOTIFYICON_VERSION_4;
  s.version4 = s.notify(NIM_SETVERSION, &nid) != FALSE;
}

void remove_icon(TrayState& s, HWND hwnd) {
  NOTIFYICONDATAW nid = icon_data(hwnd);
  s.notify(NIM_DELETE, &nid);
}

std::wstring menu_label(const std::string& label) {
  // A lone '&' would underline the next letter instead of showing.
  std::wstring out;
  for (wchar_t c : widen(label)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

// `at`: where the menu opens, in screen coordinates.
void show_menu(TrayState& s, HWND hwnd, POINT at) {
  // The menu and the actions are the ones of this moment: a rebuild while the
  // menu is open changes the next menu, not what this one's choice runs.
  std::vector<TrayEntry> entries;
  {
    std::lock_guard lock(s.mu);
    entries = s.entries;
  }
  if (entries.empty()) return;
  TrayMenu menu(CreatePopupMenu());
  if (!menu) return;
  for (std::size_t i = 0; i < entries.size(); ++i)
    AppendMenuW(menu.get(), MF_STRING, static_cast<UINT_PTR>(i + 1), menu_label(entries[i].label).c_str());
  SetMenuDefaultItem(menu.get(), 1, FALSE);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the message after it lets a second opening work at once.
  SetForegroundWindow(hwnd);
  s.menu_open = true;
  UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr));
  s.menu_open = false;
  PostMessageW(hwnd, WM_NULL, 0, 0);
  menu.reset();
  if (s.stopping || chosen < 1 || chosen > entries.size()) return;
  run_action(entries[chosen - 1].action);
}

void run_default(TrayState& s) {
  std::function<void()> action;
  {
    std::lock_guard lock(s.mu);
    if (s.entries.empty()) return;
    action = s.entries.front().action;
  }
  run_action(action);
}

POINT cursor_pos() {
  POINT pt{};
  GetCursorPos(&pt);
  return pt;
}

// One gesture on the icon reaches the window as several notifications; exactly
// one of them answers it, depending on the protocol the shell speaks.
void on_notification(TrayState& s, HWND hwnd, WPARAM wparam, LPARAM lparam) {
  const UINT event = LOWORD(lparam);
  if (s.version4) {
    switch (event) {
      // A click ends in NIN_SELECT after its button-up, which is left alone.
      case NIN_SELECT:
      case NIN_KEYSELECT: run_default(s); break;
      case WM_CONTEXTMENU: {
        // The anchor is the icon itself when the menu key opened the menu,
        // far from the pointer. Signed: monitors left of the primary one.
        POINT at{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))};
        show_menu(s, hwnd, at);
        break;
      }
      default: break;
    }
    return;
  }
  switch (event) {
    case WM_LBUTTONUP: run_default(s); break;
    case WM_RBUTTONUP: show_menu(s, hwnd, cursor_pos()); break;
    default: break;
  }
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  try {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* s = reinterpret_cast<TrayState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (s) {
      if (msg == kTrayCallbackMessage) {
        on_notification(*s, hwnd, wparam, lparam);
        return 0;
      }
      if (msg == s->taskbar_created && msg != 0) {
        add_icon(*s, hwnd);
        return 0;
      }
      if (msg == kStopMessage) {
        s->stopping = true;
        if (s->menu_open) {
          // Close the menu first; come back once its loop has returned.
          EndMenu();
          PostMessageW(hwnd, kStopMessage, 0, 0);
          return 0;
        }
        DestroyWindow(hwnd);
        return 0;
      }
      if (msg == WM_DESTROY) {
        remove_icon(*s, hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        return 0;
      }
    }
  } catch (const std::exception& e) {
    // Nothing may unwind into the system's code that called us.
    log_line(std::string("[tray] a tray window message failed: ") + e.what());
  } catch (...) {
    log_line("[tray] a tray window message failed");
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void register_class() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = tray_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayWindowClass;
    RegisterClassW(&wc);
  });
}

void tray_thread(std::shared_ptr<TrayState> s) {
  s->thread_id = GetCurrentThreadId();
  // Untitled: the main window is looked up by the same title as the tray's.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, GetModuleHandleW(nullptr), s.get());
  if (!hwnd) log_line("[tray] cannot create the tray window: " + error_text(GetLastError()));
  if (hwnd) {
    // An elevated program would otherwise never hear the broadcast.
    if (s->taskbar_created) ChangeWindowMessageFilterEx(hwnd, s->taskbar_created, MSGFLT_ALLOW, nullptr);
    s->hwnd = hwnd;
    add_icon(*s, hwnd);
  }
  SetEvent(s->ready.get());
  if (hwnd) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  s->hwnd = nullptr;
  SetEvent(s->finished.get());
}

// Waits for `event` while still answering messages other threads send to this
// one, so a tray action waiting on this thread's windows can finish.
bool wait_answering_sent_messages(HANDLE event, DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= ms) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, ms - elapsed, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

class Win32Tray : public Tray {
 public:
  explicit Win32Tray(NotifyIconCall notify) : notify_(std::move(notify)) {}
  ~Win32Tray() override { stop(); }

  void start(const std::string& title, const std::string& icon_path, std::vector<TrayEntry> entries) override {
    std::lock_guard lock(mu_);
    if (state_) return;
    auto s = std::make_shared<TrayState>();
    s->entries = std::move(entries);
    s->tip = widen(title);
    s->icon = load_tray_icon(icon_path);
    s->notify = notify_;
    s->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    register_class();
    worker_ = std::thread(tray_thread, s);
    state_ = s;
    WaitForSingleObject(s->ready.get(), INFINITE);
  }

  void rebuild(std::vector<TrayEntry> entries) override {
    std::lock_guard lock(mu_);
    if (!state_ || stopped_) return;
    // The menu is built each time it opens, so the new entries show next time.
    std::lock_guard entries_lock(state_->mu);
    state_->entries = std::move(entries);
  }

  void stop() override {
    std::shared_ptr<TrayState> s;
    {
      std::lock_guard lock(mu_);
      if (!state_ || stopped_) return;
      stopped_ = true;
      s = state_;
    }
    HWND hwnd = s->hwnd;
    if (GetCurrentThreadId() == s->thread_id) {
      // An entry's action (quit) stops the tray: the icon goes now and the
      // loop ends once the action returns.
      if (hwnd) SendMessageW(hwnd, kStopMessage, 0, 0);
      worker_.detach();
      return;
    }
    if (hwnd) PostMessageW(hwnd, kStopMessage, 0, 0);
    if (wait_answering_sent_messages(s->finished.get(), kStopWaitMs)) {
      worker_.join();
    } else {
      log_line("[tray] the tray thread did not end; leaving it");
      worker_.detach();
    }
  }

 private:
  const NotifyIconCall notify_;
  std::mutex mu_;
  std::shared_ptr<TrayState> state_;
  bool stopped_ = false;
  std::thread worker_;
};

}  // namespace

TrayIcon load_tray_icon(const std::string& path) {
  if (!path.empty()) {
    HANDLE h = LoadImageW(nullptr, widen(path).c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                          GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE);
    if (h) return TrayIcon(static_cast<HICON>(h));
  }
  return plain_square_icon();
}

std::unique_ptr<Tray> make_win32_tray(NotifyIconCall notify) {
  if (!notify) notify = [](DWORD message, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(message, data); };
  return std::make_unique<Win32Tray>(std::move(notify));
}

}  // namespace quillet::win32

namespace quillet {

std::unique_ptr<Tray> make_win32_tray() { return win32::make_win32_tray(nullptr); }

}  // namespace quillet
