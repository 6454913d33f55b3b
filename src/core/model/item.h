// An item of a fence: one file, folder or shortcut the fence holds.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/model/fields.h"
#include "core/model/record_defaults.h"

namespace quillet {

// An item record's fields as read, before they are made whole.
struct ItemFields {
  Field id, name, path, type, origin;
};

struct Item {
  std::string id;
  std::string name;
  std::string path;
  std::string type;                   // "folder", "app", "shortcut" or "file"
  std::optional<std::string> origin;  // where a moved item came from

  // A stored or sent record made whole: none for what is no item (not an
  // object, or no path). Missing or empty fields take their defaults.
  static std::optional<Item> from_json(const Json& record, const RecordDefaults& defaults);
  // The same for fields read from the record already; the rules live here.
  static std::optional<Item> from_fields(ItemFields&& fields, const RecordDefaults& defaults);
  // Keys in stored order; "origin" only when there is one.
  Json to_json() const;

  bool operator==(const Item&) const = default;
};

// The last path component after trailing separators: an item's default name.
std::string last_path_component(std::string path);

}  // namespace quillet
