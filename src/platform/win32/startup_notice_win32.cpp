#include <windows.h>

#include <cstdio>

#include "platform/startup_notice.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

void show_startup_notice(const std::string& title, const std::string& text) {
  // No window of ours exists: topmost and foreground, or the box could open
  // behind whatever the user is doing and the program would seem to vanish.
  MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

void use_parent_console() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C streams were set up before there was a console to write to.
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace quillet::platform
