#include "core/model/item.h"

#include "core/model/keys.h"

namespace quillet {

namespace {

const Json& member(const Json& obj, const char* name) {
  static const Json null_value;
  auto it = obj.find(name);
  return it == obj.end() ? null_value : *it;
}

// Ids, names and paths are text everywhere else; a stored non-text value is
// kept as its text so lookups still find it.
std::string text_or(const Json& v, const std::string& fallback) {
  if (!truthy(v)) return fallback;
  return v.is_string() ? v.get<std::string>() : to_text(v);
}

}  // namespace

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
