// The announcement of a changed user Path runs on a thread of its own (see
// add_to_user_path); a program about to end can let it finish first, as Wine
// kills a process whose threads are still inside a broadcast.
#pragma once

#include <windows.h>

namespace quillet::platform {

// Waits up to `ms` milliseconds for every announcement started so far; true
// when none is left.
bool wait_for_path_broadcasts(DWORD ms);

}  // namespace quillet::platform
