// Where command-line tools live on this platform: the user's home, the
// executable search on PATH, the folders the assistant's CLI is installed in,
// and how it is installed and signed in to. Plain text in, plain text out.
#pragma once

#include <string>
#include <vector>

namespace quillet::platform {

// The user's home folder (HOME on Linux, USERPROFILE on Windows).
std::string home_dir();

// The system's executable search for `name`: each folder of PATH in order (on
// Windows also the current folder and the PATHEXT extensions). Empty when not found.
std::string find_on_path(const std::string& name);

// An existing regular file that this platform would run.
bool is_runnable_file(const std::string& path);

// The names tried on PATH for the assistant's CLI, in order.
std::vector<std::string> claude_exe_names();

// Full paths where the CLI's installers put it, in search order.
std::vector<std::string> claude_install_candidates();

// Folders searched by the executable probe after PATH, in order.
std::vector<std::string> tool_probe_dirs();

// The file name the probe looks for in those folders.
std::string tool_probe_file_name(const std::string& name);

// The command that installs the CLI for this user, and the folders that may
// then hold it, in order.
std::vector<std::string> claude_install_command();
std::vector<std::string> claude_install_bin_dirs();

// A command that opens a terminal window running the sign-in of the CLI at
// `claude_exe` (the path Quillet found, which the terminal's own search might
// not), or empty when the system has no terminal program.
std::vector<std::string> claude_login_command(const std::string& claude_exe);

// Adds the folders that are not yet on this process's PATH to its end, so
// programs started afterwards find what was just installed.
void append_to_process_path(const std::vector<std::string>& dirs);

// Appends each folder of `dirs` that the user's own lasting PATH lacks to it
// (Windows: the "Path" value under HKCU\Environment, compared without regard
// to letter case or form, then announced to running programs off the calling
// thread), and returns that PATH's entries afterwards. Platforms without such
// a setting change nothing and return nothing.
std::vector<std::string> add_to_user_path(const std::vector<std::string>& dirs);

}  // namespace quillet::platform
