/*
 * Reads item records tolerantly into Item and writes them back. from_json pulls the five members
 * into Fields and hands them to from_fields. There a record without a truthy path is dropped, and
 * any other falsy field takes a default.
 */
#include "core/model/item.h"

#include "core/model/fields.h"
#include "core/model/keys.h"

namespace quillet {

using fields::take_text;
using fields::truthy;

std::string last_path_component(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::optional<Item> Item::from_json(const Json& record, const RecordDefaults& defaults) {
  if (!record.is_object()) return std::nullopt;
  return from_fields(
      {Field::member(record, key::id), Field::member(record, key::name), Field::member(record, key::path),
       Field::member(record, key::type), Field::member(record, key::origin)},
      defaults);
}

std::optional<Item> Item::from_fields(ItemFields&& fields, const RecordDefaults& defaults) {
  if (!truthy(fields.path)) return std::nullopt;
  Item item;
  // The path is taken before the other fields because the default name and type are both derived
  // from it.
  item.path = take_text(fields.path);
  // The defaults' functions are called only for a falsy field, so new_id and item_type run only
  // when needed.
  item.id = truthy(fields.id) ? take_text(fields.id) : defaults.new_id();
  item.name = truthy(fields.name) ? take_text(fields.name) : last_path_component(item.path);
  item.type = truthy(fields.type) ? take_text(fields.type) : defaults.item_type(item.path);
  if (truthy(fields.origin)) item.origin = take_text(fields.origin);
  return item;
}

Json Item::to_json() const {
  Json out = Json::object();
  out[key::id] = id;
  out[key::name] = name;
  out[key::path] = path;
  out[key::type] = type;
  if (origin) out[key::origin] = *origin;
  return out;
}

}  // namespace quillet
