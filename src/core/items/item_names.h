// Naming rules for items in the store: what an item is called, how a taken name
// gets a counter, and when two paths name the same item. Pure text functions
// apart from unique_name, which looks at the folder.
#pragma once

#include <string>
#include <utility>

namespace quillet {

// Trailing "\" and "/" stripped, the text after the last separator, without a
// leading drive designation ("C:"). Empty for a drive root or empty text.
std::string item_name(const std::string& path);

// {stem, extension}: the extension runs from the last "." to the end when some
// other character comes before that dot ("a.b.c" -> "a.b" + ".c", "folder." ->
// "folder" + ".", ".profile" -> ".profile" + "").
std::pair<std::string, std::string> split_extension(const std::string& name);

// The absolute, normalised path with "\" as separator, lower-cased only where
// the platform ignores letter case. Equal folded forms name the same item.
std::string folded_path(const std::string& path, bool ignore_case);

// `name` if nothing of that name is in `folder`, else the first free
// "stem (N)extension" for N = 2, 3, ... A counter name that would be longer
// than the file system allows loses characters from the end of its stem, so a
// long name still gets a place. Throws for a name holding a NUL.
std::string unique_name(const std::string& folder, const std::string& name);

// The type an item's record carries: "folder" for a folder, "app" for a
// program or a shortcut to one, "shortcut" for a web link, else "file".
// Looks at the disk only to tell a folder.
std::string item_type_of(const std::string& path);

}  // namespace quillet
