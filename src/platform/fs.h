// File primitives whose crash-safety depends on the operating system. The core
// builds its atomic writes and no-replace moves from these.
//
// Every function throws std::runtime_error (with the system's message) on
// failure; callers decide what a failure means.
#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

// Creates `path` (it must not exist yet), writes `bytes`, and forces the data to
// the disk before closing.
void write_new_file_synced(const std::string& path, std::string_view bytes);

// Renames `from` over `to`, replacing an existing file in one step, and makes
// the rename itself durable (on POSIX by syncing the containing folder).
void replace_file_durably(const std::string& from, const std::string& to);

// Removes a file, ignoring every failure.
void remove_file_quietly(const std::string& path) noexcept;

}  // namespace quillet::platform
