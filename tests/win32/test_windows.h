// Real windows for the Windows tests: a stand-in desktop (Wine has no shell
// desktop), plain windows that record what reaches their procedure, and a
// message pump for the test's own thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/unique_handle.h"

namespace quillet::testing {

using quillet::win32::Window;

// Messages that reached a recording window's own procedure.
struct Received {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
};
inline std::vector<Received>& received() {
  static std::vector<Received> list;
  return list;
}

inline LRESULT CALLBACK recording_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_MOUSEWHEEL || msg == WM_SYSCOMMAND || msg == WM_DROPFILES) {
    received().push_back({h, msg, wparam});
    return 0;
  }
  return DefWindowProcW(h, msg, wparam, lparam);
}

inline const wchar_t* window_class(const wchar_t* name) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = recording_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&wc);  // a second registration fails harmlessly
  return name;
}

inline Window top_level(const wchar_t* cls, const std::wstring& title, int x, int y, int w, int h,
                        DWORD ex = WS_EX_TOPMOST, bool visible = true) {
  return Window(CreateWindowExW(ex, window_class(cls), title.c_str(), WS_POPUP | (visible ? WS_VISIBLE : 0), x, y,
                                w, h, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
}

// A child filling its parent, as a web view's content window does.
inline HWND filling_child(HWND parent, const wchar_t* cls = L"QuilletTestContent") {
  RECT r{};
  GetClientRect(parent, &r);
  return CreateWindowExW(0, window_class(cls), L"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Handles this thread's messages until `done` holds or `ms` have passed.
inline bool pump_until(const std::function<bool()>& done, int ms) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done && done()) return true;
    if (GetTickCount() - start >= static_cast<DWORD>(ms)) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

inline void pump_for(int ms) { pump_until(nullptr, ms); }

}  // namespace quillet::testing
