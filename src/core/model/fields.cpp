/*
 * Turns one JSON value into a Field. A string becomes text, null stays absent and anything else is
 * kept as other; a missing member also reads as absent.
 */
#include "core/model/fields.h"

namespace quillet {

Field Field::of(const Json& value) {
  Field f;
  if (value.is_string()) {
    f.kind = Kind::text;
    f.text = value.get_ref<const std::string&>();
  } else if (!value.is_null()) {
    f.kind = Kind::other;
    f.other = value;
  }
  return f;
}

Field Field::member(const Json& record, const char* name) {
  auto it = record.find(name);
  return it == record.end() ? Field() : of(*it);
}

}  // namespace quillet
