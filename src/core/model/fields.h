// One field of a stored or sent record as read, and the tolerant rules that
// make it a value: what the record structs share, whether the record came as
// a JSON value or straight from the text of fences.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"

namespace quillet {

// A missing field and a null one mean the same in the stored files, so both
// are absent. Text is kept apart from other values so a file's strings can go
// into the records without a JSON value around them.
struct Field {
  enum class Kind : std::uint8_t { absent, text, other };
  Kind kind = Kind::absent;
  std::string text;  // when text
  Json other;        // when other: neither null nor a string

  static Field of(const Json& value);
  static Field member(const Json& record, const char* name);
};

// Called for every field of every record loaded, so defined here, inline.
namespace fields {

// As truthy() and to_int() read the value.
inline bool truthy(const Field& f) {
  switch (f.kind) {
    case Field::Kind::text:
      return !f.text.empty();
    case Field::Kind::other:
      return quillet::truthy(f.other);
    default:
      return false;
  }
}

inline std::optional<std::int64_t> to_int(const Field& f) {
  switch (f.kind) {
    case Field::Kind::text:
      return int_from_text(f.text);
    case Field::Kind::other:
      return quillet::to_int(f.other);
    default:
      return std::nullopt;
  }
}

// The value's text (as to_text), moved out of the field.
inline std::string take_text(Field& f) {
  switch (f.kind) {
    case Field::Kind::text:
      return std::move(f.text);
    case Field::Kind::other:
      return to_text(f.other);
    default:
      return to_text(Json());
  }
}

// Ids, titles and paths are text everywhere else; a stored non-text value is
// kept as its text so lookups still find it.
inline std::string take_text_or(Field& f, const std::string& fallback) { return truthy(f) ? take_text(f) : fallback; }

}  // namespace fields
}  // namespace quillet
