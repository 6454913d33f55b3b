// The shell's side of opening things on Windows, shared by the item launcher
// and the main window's links: the default action of a path or address, and
// the command that shows an item selected in Explorer.
#pragma once

#include <optional>
#include <string>

namespace quillet::win32 {

enum class OpenTarget {
  kPath,     // made absolute, with backslashes
  kAddress,  // handed over exactly as given
  kGuess,    // a path when it starts like an absolute one, else an address
};

// Hands `target` to the shell's default action, the one a double click in
// Explorer takes. Nothing on success, otherwise the failure in the system's
// own words. Never shows a dialog.
std::optional<std::string> shell_open(const std::string& target, OpenTarget kind);

// `explorer /select,"<full path>"`, the command line that opens the folder
// holding `path` with the item selected; empty for a path no file can have.
std::wstring explorer_select_command(const std::string& path);

}  // namespace quillet::win32
