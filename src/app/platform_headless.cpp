// What every run gets, whatever it shows: the command-line platform. The
// desktop of each system is in platform_<system>.cpp, the one file CMake
// builds for it.
#include <cstdlib>

#include "app/platform_factory.h"
#include "core/desktop_scan.h"
#include "platform/desktop_dirs.h"
#include "platform/headless/headless_services.h"

namespace quillet {

Platform command_line_platform() {
  Platform p;
  p.make_native = [] { return std::make_unique<NullFenceNative>(); };
  p.make_icons = [](const std::string& cache_dir) { return make_icon_extractor(cache_dir); };
  p.make_scanner = [] { return std::make_unique<FolderDesktopScanner>(platform::user_desktop_dirs); };
  p.make_shell = [] { return make_shell_ops(); };
  p.make_process_runner = [] { return make_process_runner(); };
  p.make_http_client = [] { return make_http_client(); };
  p.exit_process = [](int code) { std::_Exit(code); };
  add_system_services(p);
  return p;
}

}  // namespace quillet
