// Finding the window another program opened for us: in the test session a text
// file opens in Notepad titled with the file's name, and Explorer's window is
// titled with the folder it shows.
#pragma once

#include <windows.h>

#include <string>

#include "test_windows.h"

namespace quillet::testing {

struct WindowSearch {
  std::wstring cls;
  std::wstring needle;
  HWND hwnd = nullptr;
};

inline BOOL CALLBACK find_other_programs_window(HWND h, LPARAM p) {
  auto* f = reinterpret_cast<WindowSearch*>(p);
  wchar_t title[512] = {}, cls[64] = {};
  GetWindowTextW(h, title, 512);
  GetClassNameW(h, cls, 64);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  // The other program's window, not a message about it from this one.
  if (IsWindowVisible(h) && pid != GetCurrentProcessId() && std::wstring(cls) == f->cls &&
      std::wstring(title).find(f->needle) != std::wstring::npos) {
    f->hwnd = h;
    return FALSE;
  }
  return TRUE;
}

// Another program's window of class `cls` whose title holds `needle`, waited
// for up to `ms`.
inline HWND wait_for_window(const std::wstring& cls, const std::wstring& needle, int ms) {
  WindowSearch f{cls, needle};
  pump_until([&] {
    EnumWindows(find_other_programs_window, reinterpret_cast<LPARAM>(&f));
    return f.hwnd != nullptr;
  }, ms);
  return f.hwnd;
}

inline HWND wait_for_editor_showing(const std::wstring& needle, int ms) {
  return wait_for_window(L"Notepad", needle, ms);
}

inline void close_window(HWND h) {
  PostMessageW(h, WM_CLOSE, 0, 0);
  pump_until([&] { return !IsWindow(h); }, 5000);
}

}  // namespace quillet::testing
