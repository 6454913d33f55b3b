// A thread that nobody waits for: short work handed off so the caller (often
// the UI's or a hook's thread) returns at once.
#pragma once

#include <functional>

namespace quillet::platform {

// Runs `body` on a new thread of its own; an exception it throws is dropped.
// Throws std::system_error when no thread can be started.
void run_detached(std::function<void()> body);

}  // namespace quillet::platform
