// The program's own state files (fences.json, settings.json): written so a
// crash leaves the old or the new file, never half of one, and never
// overwritten while they hold something that could not be read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/recovery_notes.h"

namespace quillet {

// The whole file, in one read into room made for it; throws as read_file
// does ("cannot open ..." or "cannot read ...").
std::string read_state_file(const std::string& path);

// Writes `bytes` to a temporary file beside `path`, forces it to disk and
// renames it over `path`; throws on failure, leaving no temporary behind.
void atomic_write_text(const std::string& path, std::string_view bytes);
// The same for `obj` as two-space indented JSON.
void atomic_write_json(const std::string& path, const Json& obj);

// Keeps a file that could not be read as "<name>.bad-<time>" before anything
// replaces it, and tells the user through `notes`. Throws when it cannot be
// kept, so the save that needed the room fails instead.
void set_aside_unreadable(const std::string& file, const std::string& log_prefix, RecoveryNotes& notes);

// One save of a state file: what the file held that could not be read is set
// aside first (and `unreadable` cleared), then `doc` is written crash-safe.
// The outcome is logged and noted for the bridge call (save_outcome.h); true
// when it reached the disk. Callers hold their own save lock around taking
// `doc` and this call, so saves land in snapshot order.
bool save_state_file(const std::string& file, const std::string& log_prefix, const Json& doc, bool& unreadable,
                     RecoveryNotes& notes);
// The same for a file whose text `make_text` gives, after the set-aside: a
// throw from it fails the save like a failed write.
bool save_state_text(const std::string& file, const std::string& log_prefix,
                     const std::function<std::string()>& make_text, bool& unreadable, RecoveryNotes& notes);

}  // namespace quillet
