// When two spellings of a path name the same place. Records and bridge calls
// spell paths as they were given; the user's home, desktop or Quillet's data
// folder may be reached through links, and Windows ignores letter case while
// Linux does not. Every decision that guards the user's files (is this the
// desktop itself? is it inside the store?) goes through here.
#pragma once

#include <optional>
#include <string>

namespace quillet {

// A text that is equal for two paths exactly when they name the same entry:
// links among its folders resolved (the entry itself is not followed: a link
// is an entry of its own), then folded as the platform compares names.
std::string place_key(const std::string& path);

// The part of `path` below `folder`, "" when it is `folder` itself, or none
// when it lies elsewhere. `folder` counts under every spelling: as written,
// with its folders resolved, and followed to where it really is. The part is
// given with "/" separators, in the path's own letter case.
std::optional<std::string> path_below(const std::string& path, const std::string& folder);

// True when `path` is `folder`, or a folder that holds it, under any of the
// spellings above.
bool holds_or_is(const std::string& path, const std::string& folder);

}  // namespace quillet
