// Telling the user why the program cannot start when it has no window of its
// own to say it in: a message box on Windows, standard error on Linux. Blocks
// until the user has read it (Windows).
#pragma once

#include <string>

namespace quillet::platform {

void show_startup_notice(const std::string& title, const std::string& text);

}  // namespace quillet::platform
