#include "core/model/fence.h"

#include <algorithm>

#include "core/model/fields.h"
#include "core/model/ids.h"
#include "core/model/keys.h"

namespace quillet {

using fields::member;
using fields::text_or;

namespace {

std::int64_t int_or(const Json& v, std::int64_t fallback) {
  auto n = to_int(v);
  return n ? *n : fallback;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_fence_color(const Json& color) {
  if (!color.is_string()) return false;
  const auto& text = color.get_ref<const std::string&>();
  if (text == "none") return true;
  return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

std::optional<Fence> Fence::from_json(const Json& record, const RecordDefaults& defaults) {
  if (!record.is_object()) return std::nullopt;
  Fence f;
  f.id = text_or(member(record, key::id), "");
  if (!is_plain_id(f.id)) f.id = defaults.new_id();
  f.title = text_or(member(record, key::title), defaults.fence_title);
  f.x = int_or(member(record, key::x), FENCE_DEFAULT_X);
  f.y = int_or(member(record, key::y), FENCE_DEFAULT_Y);
  f.w = std::max<std::int64_t>(int_or(member(record, key::w), FENCE_DEFAULT_W), FENCE_MIN_W);
  f.h = std::max<std::int64_t>(int_or(member(record, key::h), FENCE_DEFAULT_H), FENCE_MIN_H);
  f.color = text_or(member(record, key::color), FENCE_DEFAULT_COLOR);
  f.opacity = std::clamp<std::int64_t>(int_or(member(record, key::opacity), FENCE_MAX_OPACITY), FENCE_MIN_OPACITY,
                                       FENCE_MAX_OPACITY);
  f.radius = std::clamp<std::int64_t>(int_or(member(record, key::radius), FENCE_DEFAULT_RADIUS), 0, FENCE_MAX_RADIUS);
  f.rolled = truthy(member(record, key::rolled));
  f.hidden = truthy(member(record, key::hidden));
  if (const Json& items = member(record, key::items); items.is_array()) {
    f.items.reserve(items.size());
    for (const auto& entry : items)
      if (auto item = Item::from_json(entry, defaults)) f.items.push_back(std::move(*item));
  }
  return f;
}

Json Fence::to_json() const {
  Json out = Json::object();
  out[key::id] = id;
  out[key::title] = title;
  out[key::x] = x;
  out[key::y] = y;
  out[key::w] = w;
  out[key::h] = h;
  out[key::color] = color;
  out[key::opacity] = opacity;
  out[key::radius] = radius;
  out[key::rolled] = rolled;
  out[key::hidden] = hidden;
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.to_json());
  out[key::items] = std::move(list);
  return out;
}

Item* Fence::find_item(const std::string& item_id) {
  for (auto& item : items)
    if (item.id == item_id) return &item;
  return nullptr;
}

const Item* Fence::find_item(const std::string& item_id) const {
  for (const auto& item : items)
    if (item.id == item_id) return &item;
  return nullptr;
}

}  // namespace quillet
