// File primitives whose crash-safety depends on the operating system. The core
// builds its atomic writes and no-replace moves from these.
//
// Every function throws std::runtime_error (with the system's message) on
// failure; callers decide what a failure means.
#pragma once

#include <cstddef>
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

// Replaces `path` in one step with a file holding a secret (an API key):
// written under a temporary name that is created private from the start
// (Linux: mode 0600, or narrower when the file it replaces was narrower; a
// file is never made readable to more people than before), synced, renamed
// over `path`. Windows: the file takes its folder's permissions, which in the
// user's profile and Quillet's data folder admit the user alone.
void write_private_file(const std::string& path, std::string_view bytes);

// Creates the folders of `path` that are missing, each readable by its owner
// only (Linux: 0700); folders that exist keep their mode.
void create_private_folders(const std::string& path);

}  // namespace quillet::platform

// ---- Moving the user's files ---------------------------------------------------
// Every function below refuses to replace anything that already exists at its
// destination: a user's file is never overwritten by a move or a copy.
namespace quillet::platform {

// True when the platform treats paths that differ only in letter case as the
// same file (Windows); Linux does not.
bool path_names_ignore_case();

// True when something (file, folder, or even a dangling link) is at `path`.
bool path_occupied(const std::string& path) noexcept;

// Renames `from` to `to` in one step, failing when `to` exists. Uses the
// kernel's no-replace rename; where the file system lacks it, a file is hard
// linked then unlinked (the link fails if `to` appeared) and a folder is
// renamed after a check (rename refuses to replace a non-empty folder).
// Throws with errno EXDEV in the message's code when the two are on different
// volumes; see move_no_replace for the general case.
void rename_no_replace(const std::string& from, const std::string& to);

// Moves a file or a whole folder to `to`, which must not exist. Within one
// volume this is rename_no_replace. Across volumes the tree is copied with
// its permissions and timestamps into a hidden staging name beside `to`, the
// source is renamed aside to a hidden staging name beside itself, the copy is
// renamed into place, and only then the set-aside source is deleted. A crash
// anywhere in between leaves a state finish_interrupted_move() settles; no
// half copy ever carries the final name. Both folders are synced afterwards.
void move_no_replace(const std::string& from, const std::string& to);

// Settles what an interrupted move_no_replace(from, to) left behind, so that
// the item ends up whole at exactly one of the two places: a finished copy is
// put in place (or the set-aside source back), an unfinished copy is deleted,
// and a file left with both names after a hard link loses its source name.
// Never touches anything that is not one of this move's own staging names.
void finish_interrupted_move(const std::string& from, const std::string& to);

// Copies one file's data, permissions and timestamps to `to` (which must not
// exist) through a staging name, so `to` appears only when complete. A folder
// is refused (EISDIR).
void copy_file_no_replace(const std::string& from, const std::string& to);

// Appends `bytes` to the file at `path` (created if needed) and forces them to
// the disk before returning.
void append_durably(const std::string& path, std::string_view bytes);

// The absolute, normalised form of `path` with every link among the folders
// above its last component resolved (symbolic links on Linux; symbolic links
// and junctions on Windows), so two spellings of one place compare equal. The
// last component is kept as written: a link is an entry of its own, and
// moving it moves the link. Folders that do not exist are kept as written.
// Never throws; "/" separators.
std::string resolve_folders(const std::string& path) noexcept;

// The longest name, in the file system's own units (bytes on Linux, UTF-16
// code units on Windows), that an entry in `folder` may have.
std::size_t max_name_length(const std::string& folder) noexcept;
// The length of a UTF-8 name in those units.
std::size_t name_length(const std::string& utf8_name) noexcept;

}  // namespace quillet::platform
