// Where the user's desktop lives on this platform.
#pragma once

#include <string>
#include <vector>

namespace quillet::platform {

// The folders that together make up the desktop the user sees, in search
// order, read afresh on every call. Linux: XDG_DESKTOP_DIR from
// user-dirs.dirs in $XDG_CONFIG_HOME (default ~/.config) with $HOME expanded,
// else ~/Desktop. Never empty.
std::vector<std::string> user_desktop_dirs();

// Where an item that has no recorded origin goes when it leaves its fence.
// Linux: the first of user_desktop_dirs(). Windows: %USERPROFILE% (else the
// home folder) followed by "Desktop", whatever the known folder says.
std::string desktop_for_items_without_origin();

}  // namespace quillet::platform
