// settings.json as a record: the interface language and the autostart choice,
// which the program itself reads, typed; every other key (the assistant's
// choices, keys another version wrote) kept as it was, so nothing the file
// held is lost by a save.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace quillet {

struct Settings {
  std::string language;
  bool autostart = true;
  // The other keys in stored order. "autostart" is among them as the place it
  // is written back to; its value there is the field above's.
  Json others = Json::object();

  // Tolerant, like every load: a language not in `languages` becomes the
  // first of them, a missing "autostart" true (written last); "window_w" and
  // "window_h" are no longer used and go. `stored` that is no object reads
  // as an empty file.
  static Settings from_json(const Json& stored, const std::vector<std::string>& languages);
  // "language" first, then the other keys in their order.
  Json to_json() const;

  // One setting by its key, as the file holds it (null when absent).
  Json value(const std::string& name) const;
  // Sets one key; "language" and "autostart" go to their fields (a language
  // is taken as given: callers choose among the supported ones).
  void set_value(const std::string& name, Json value);
};

}  // namespace quillet
