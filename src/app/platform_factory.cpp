// What every run gets, whatever it shows: the command-line platform. The
// desktop platform of each system is in platform_<system>.cpp, the one file
// CMake builds for it.
#include "app/platform_factory.h"

#include <cstdlib>

#include "core/desktop_scan.h"
#include "platform/desktop_dirs.h"
#include "platform/headless/headless_services.h"
#if QUILLET_DESKTOP_LINUX
#include "platform/linux/system_integration_linux.h"
#endif
#if QUILLET_DESKTOP_WIN32
#include "platform/win32/system_integration_win32.h"
#endif

namespace quillet {

Platform command_line_platform() {
  Platform p;
  p.make_native = [] { return std::make_unique<NullFenceNative>(); };
  p.make_icons = [](const std::string& cache_dir) { return make_icon_extractor(cache_dir); };
  p.make_scanner = [] { return std::make_unique<FolderDesktopScanner>(platform::user_desktop_dirs); };
  p.make_shell = [] { return make_shell_ops(); };
  p.make_process_runner = [] { return make_process_runner(); };
  p.make_http_client = [] { return make_http_client(); };
#ifdef QUILLET_HAS_SHELL_LAUNCHER
  p.make_launcher = [] { return make_shell_launcher(); };
#endif
  p.exit_process = [](int code) { std::_Exit(code); };
#if QUILLET_DESKTOP_LINUX
  p.make_system = [] { return make_system_integration(); };
#endif
#if QUILLET_DESKTOP_WIN32
  p.make_system = [] { return make_system_integration(); };
#endif
  return p;
}

}  // namespace quillet
