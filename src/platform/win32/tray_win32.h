// The notification-area icon on Windows: Shell_NotifyIconW with a popup menu.
//
// The icon belongs to a hidden top-level window on the tray's own thread, which
// runs that window's message loop; entry actions run there too. The window is
// top-level rather than message-only because only top-level windows hear the
// "TaskbarCreated" broadcast, after which the icon must be added again (the
// taskbar restarted, or it was not up yet when the program started).
//
// The icon speaks the shell's version 4 protocol where the shell accepts it:
// a click ends in NIN_SELECT, Enter or Space on the focused icon in
// NIN_KEYSELECT, and the menu key or a right click in WM_CONTEXTMENU with the
// icon's anchor point. Where the shell refuses it, the plain button-up
// messages are used instead, so no gesture is answered twice.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/tray.h"
#include "platform/win32/unique_handle.h"

namespace quillet {

namespace win32 {

// The hidden window's class (the window has no title), the icon's id on it
// and the message the shell sends it with the event in the low word of lParam.
inline constexpr wchar_t kTrayWindowClass[] = L"QuilletTrayWindow";
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;

struct TrayIconTraits {
  using type = HICON;
  static HICON empty() { return nullptr; }
  static void close(HICON h) { DestroyIcon(h); }
};
using TrayIcon = UniqueHandle<TrayIconTraits>;

// The icon file at `path` at the notification area's size, or, when it cannot
// be read, a plain 64 x 64 square of (15, 21, 33).
TrayIcon load_tray_icon(const std::string& path);

// Shell_NotifyIconW, called on the tray's thread; empty means the real one.
// Tests hand in one that records the calls and can answer for the shell.
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

std::unique_ptr<Tray> make_win32_tray(NotifyIconCall notify);

}  // namespace win32

std::unique_ptr<Tray> make_win32_tray();

}  // namespace quillet
