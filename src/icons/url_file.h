// Internet shortcut (.url) files: an INI-like text whose IconFile and
// IconIndex lines may name the icon the shortcut shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::icons {

struct UrlIcon {
  std::string icon_file;  // as written, environment references not expanded
  int index = 0;
};

// The icon named by a shortcut's text. Keys are matched case-insensitively on
// trimmed lines in any section; a later line overrides an earlier one; an
// index that is not a whole number counts as 0. Nothing without an icon file.
std::optional<UrlIcon> parse_url_icon(std::string_view text);

// Replaces each %NAME% whose variable is set by its value; references to unset
// variables and a lone percent sign stay as written.
std::string expand_env_refs(std::string_view text);

// Bytes as UTF-8 text, each byte that is not part of a valid sequence replaced
// by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

}  // namespace quillet::icons
