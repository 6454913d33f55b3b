// Small text and file helpers shared by the assistant's files.
#pragma once

#include <string>

#include "core/json.h"
#include "core/paths.h"

namespace quillet::assistant {

std::string strip(const std::string& s);
std::string lower(std::string s);
bool is_file(const std::string& path);
// A JSON object from the file; a missing, unreadable or non-object file gives
// an empty object.
Json read_object_or_empty(const std::string& path);
// A settings file about to be changed: an empty object when there is none;
// throws when one is there but cannot be read or is not a JSON object, since
// writing over it would wipe what the user keeps in it.
Json read_object_for_update(const std::string& path);
// For files that hold a key: missing folders are made private, and the file
// is replaced in one step by one that is private from its first byte.
void write_private_json_file(const std::string& path, const Json& obj);
// Text that is not blank, without its surrounding white space; otherwise empty.
std::string nonblank_text(const Json& v);

}  // namespace quillet::assistant
