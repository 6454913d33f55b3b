#include <windows.h>

#include "platform/startup_notice.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

void show_startup_notice(const std::string& title, const std::string& text) {
  // No window of ours exists: topmost and foreground, or the box could open
  // behind whatever the user is doing and the program would seem to vanish.
  MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace quillet::platform
