// How many GDI and USER objects this process holds, to show that repeated
// work gives back everything it takes.
//
// Windows reports the counts through GetGuiResources. Wine only stubs that
// call, so there the handle tables are walked instead: a handle of index i with
// no generation bits names table entry i, and an entry is alive when the
// matching query accepts it (GetObjectType for GDI objects, IsWindow for
// this process's windows, a 1 x 1 DrawIconEx for icons and cursors). Each
// count covers the whole table, so it takes a few hundred milliseconds under
// Wine.
#pragma once

#include <windows.h>

#include "platform/win32/unique_handle.h"

namespace quillet::testing {

struct GuiObjects {
  long gdi = 0;
  long user = 0;
};

inline GuiObjects count_gui_objects() {
  SetLastError(0);
  const DWORD gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (gdi != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
    return {static_cast<long>(gdi), static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS))};
  }
  win32::MemoryDc dc(CreateCompatibleDC(nullptr));
  GuiObjects n;
  for (UINT_PTR i = 1; i < 0x10000; ++i) {
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(i))) ++n.gdi;
    DWORD pid = 0;
    if (IsWindow(reinterpret_cast<HWND>(i)) && GetWindowThreadProcessId(reinterpret_cast<HWND>(i), &pid) &&
        pid == GetCurrentProcessId()) {
      ++n.user;
    }
    if (DrawIconEx(dc.get(), 0, 0, reinterpret_cast<HICON>(i), 1, 1, 0, nullptr, DI_NORMAL)) ++n.user;
  }
  return n;
}

// The counts once they are at most `slack` above `before`, or after about two
// seconds: windows and DCs of threads that just ended go away a moment after
// the threads do, while a leak stays.
inline GuiObjects settled_gui_objects(const GuiObjects& before, long slack) {
  GuiObjects now = count_gui_objects();
  for (int i = 0; i < 8 && (now.gdi > before.gdi + slack || now.user > before.user + slack); ++i) {
    Sleep(250);
    now = count_gui_objects();
  }
  return now;
}

}  // namespace quillet::testing
