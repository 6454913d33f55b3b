// JSON values as the program stores and exchanges them. Records keep their keys
// in insertion order, so files and bridge results list keys the way they were built.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

using Json = nlohmann::ordered_json;

// Truthiness as users of the stored files expect it: null, false, 0, "" and
// empty lists or objects are false; everything else is true.
bool truthy(const Json& v);

// Integer conversion for stored numbers and page inputs: integers as they are,
// fractions truncated toward zero, decimal digit strings (optional sign and
// surrounding blanks), booleans as 0/1. Anything else has no integer value.
std::optional<std::int64_t> to_int(const Json& v);
// The same for a string value's text: decimal digits, an optional sign and
// surrounding blanks.
std::optional<std::int64_t> int_from_text(std::string_view text);

// The text form of a value: strings as themselves, other values as compact JSON.
std::string to_text(const Json& v);

// A record's member ("id", "path", "origin"...) as text when it is truthy,
// else empty: an absent and an empty field mean the same in the stored files.
std::string member_text(const Json& record, const char* key);

// `text` as a JSON string appended to `out`, exactly as the library writes it
// with non-ASCII kept: the quote, the backslash and control characters
// escaped (the short forms where JSON has them, else \u00xx in lowercase), all
// else as it is. False, with `out` partly written, for invalid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// Compact JSON on one line, non-ASCII as itself; invalid UTF-8 is replaced so a
// diagnostic or reply can never fail to print.
std::string dump_line(const Json& v);

// Two-space indented JSON with non-ASCII written as itself (the stored files).
std::string dump_pretty(const Json& v);

}  // namespace quillet
