// Where the program lives and where its data goes on this platform.
#pragma once

#include <string>

namespace quillet::platform {

// The data folder when the user names none: "C:/Vantrel/Quillet" on Windows,
// $XDG_DATA_HOME/Vantrel/Quillet (default ~/.local/share) on Linux.
std::string default_app_dir();

// The folder that holds the running executable; pages and images sit beside it.
std::string executable_dir();

// The file name of the running program, as the start-up line names it.
std::string executable_name();

// Process-wide settings a GUI process makes before its first window (the
// application identity and DPI awareness on Windows; nothing on Linux).
void prepare_gui_process();

}  // namespace quillet::platform
