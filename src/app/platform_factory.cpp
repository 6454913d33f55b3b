#include "app/platform_factory.h"

#include <cstdlib>

#include "core/desktop_scan.h"
#include "platform/desktop_dirs.h"
#include "platform/headless/headless_services.h"

namespace quillet {

Platform command_line_platform() {
  Platform p;
  p.make_native = [] { return make_fence_native(); };
  p.make_icons = [](const std::string& cache_dir) { return make_icon_extractor(cache_dir); };
  p.make_scanner = [] { return std::make_unique<FolderDesktopScanner>(platform::user_desktop_dirs); };
  p.make_shell = [] { return make_shell_ops(); };
#ifdef QUILLET_HAS_SHELL_LAUNCHER
  p.make_launcher = [] { return make_shell_launcher(); };
#endif
  p.exit_process = [](int code) { std::_Exit(code); };
  return p;
}

Platform desktop_platform() {
  // The desktop host (windows and tray) is not part of this build yet: the
  // program runs its whole lifecycle without windows until interrupted.
  Platform p = command_line_platform();
  p.webview = std::make_shared<HeadlessWebViewHost>();
  return p;
}

}  // namespace quillet
