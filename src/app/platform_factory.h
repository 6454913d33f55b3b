// The only place that names concrete platform classes.
#pragma once

#include "platform/platform.h"

namespace quillet {

// Everything a GUI run needs: windows, tray, native fence layer.
Platform desktop_platform();
// For command-line calls: no windows, no tray, no hooks.
Platform command_line_platform();
// The system's services that need no window (autostart, opening items), in
// the file of each system.
void add_system_services(Platform& p);

}  // namespace quillet
