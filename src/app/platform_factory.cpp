#include "app/platform_factory.h"

#include <cstdlib>

#include "core/desktop_scan.h"
#include "platform/desktop_dirs.h"
#include "platform/headless/headless_services.h"
#if QUILLET_DESKTOP_LINUX
#include "platform/linux/system_integration_linux.h"
#include "platform/linux/tray_appindicator.h"
#endif

namespace quillet {

Platform command_line_platform() {
  Platform p;
  p.make_native = [] { return make_fence_native(); };
  p.make_icons = [](const std::string& cache_dir) { return make_icon_extractor(cache_dir); };
  p.make_scanner = [] { return std::make_unique<FolderDesktopScanner>(platform::user_desktop_dirs); };
  p.make_shell = [] { return make_shell_ops(); };
  p.exit_process = [](int code) { std::_Exit(code); };
#if QUILLET_DESKTOP_LINUX
  p.make_system = [] { return make_system_integration(); };
#endif
  return p;
}

Platform desktop_platform() {
  // The desktop host (windows) is not part of this build yet: the program
  // runs its whole lifecycle without windows until interrupted.
  Platform p = command_line_platform();
  p.webview = std::make_shared<HeadlessWebViewHost>();
#if QUILLET_DESKTOP_LINUX
  p.make_tray = [] { return make_appindicator_tray(); };
#endif
  return p;
}

}  // namespace quillet
