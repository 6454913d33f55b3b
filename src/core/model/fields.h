// Reading one field of a stored or sent record, tolerantly: what the record
// structs' from_json share.
#pragma once

#include <string>

#include "core/json.h"

namespace quillet::fields {

inline const Json& member(const Json& obj, const char* name) {
  static const Json null_value;
  auto it = obj.find(name);
  return it == obj.end() ? null_value : *it;
}

// Ids, titles and paths are text everywhere else; a stored non-text value is
// kept as its text so lookups still find it.
inline std::string text_or(const Json& v, const std::string& fallback) {
  if (!truthy(v)) return fallback;
  return v.is_string() ? v.get<std::string>() : to_text(v);
}

}  // namespace quillet::fields
