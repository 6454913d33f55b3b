// Record ids: how new ones are made and which stored ones can be trusted.
#pragma once

#include <string>

namespace quillet {

// Eight random lowercase hexadecimal digits. Not tested for uniqueness.
std::string new_id();

// Whether `id` can name a fence's store folder and sit in a page as text on
// every system: one plain name, no separators, wildcards, quotes, brackets or
// control characters, not "." or "..", no trailing dot or blank.
bool is_plain_id(const std::string& id);

}  // namespace quillet
