#include "core/model/item.h"

#include "core/model/fields.h"
#include "core/model/keys.h"

namespace quillet {

using fields::member;
using fields::text_or;

std::string last_path_component(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::optional<Item> Item::from_json(const Json& record, const RecordDefaults& defaults) {
  if (!record.is_object()) return std::nullopt;
  const Json& path = member(record, key::path);
  if (!truthy(path)) return std::nullopt;
  Item item;
  item.path = to_text(path);
  const Json& id = member(record, key::id);
  item.id = truthy(id) ? text_or(id, "") : defaults.new_id();
  const Json& name = member(record, key::name);
  item.name = truthy(name) ? text_or(name, "") : last_path_component(item.path);
  const Json& type = member(record, key::type);
  item.type = truthy(type) ? text_or(type, "") : defaults.item_type(item.path);
  if (const Json& origin = member(record, key::origin); truthy(origin)) item.origin = to_text(origin);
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
