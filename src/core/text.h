// Small text helpers for what pages and the clipboard send.
#pragma once

#include <string>

#include "core/json.h"

namespace quillet {

// Removes leading and trailing white space, including the Unicode blanks a
// user can type (no-break space, the ideographic space of CJK input methods).
std::string strip_blanks(const std::string& text);

// A fence or item id as pages send it: text as itself, a number as its digits,
// null as empty (which matches no record).
std::string id_text(const Json& v);

// A display text argument: null or false as empty, text as itself, a number as
// its decimal form. Lists and records are refused with a clear error.
std::string display_text(const Json& v, const char* what);

// A whole number argument (numbers, numeric text, booleans); anything else is
// refused with a clear error naming `what`.
std::int64_t whole_number(const Json& v, const char* what);

}  // namespace quillet

namespace quillet {

// True when the text holds a control character: C0 (NUL, line breaks, tab...),
// DEL, or C1. No name or path a user meant to give contains one.
bool has_control_chars(const std::string& text);

// True for well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): the only text the stored files can hold.
bool valid_utf8(const std::string& text);

// The text with every byte that is not part of well-formed UTF-8 shown as
// U+FFFD, for messages about names that cannot be stored.
std::string printable_utf8(const std::string& text);

// The text as it must be written inside a quoted HTML attribute value, so it
// reads back exactly and can never end the attribute or the tag.
std::string html_attribute(const std::string& text);

}  // namespace quillet
