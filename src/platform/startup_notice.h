// Telling the user why the program cannot start when it has no window of its
// own to say it in: a message box on Windows, standard error on Linux. Blocks
// until the user has read it (Windows). And where command-line output goes.
#pragma once

#include <string>

namespace quillet::platform {

void show_startup_notice(const std::string& title, const std::string& text);

// For command-line runs of the windowed Windows program: when its output goes
// nowhere, print to the console it was started from, if any. Output already
// sent to a file or pipe stays there. Nothing to do on Linux.
void use_parent_console();

}  // namespace quillet::platform
