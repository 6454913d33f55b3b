/*
 * Converts fence records between JSON and the Fence struct, normalising every field on the way in.
 * from_json picks out the named fields and hands them to from_fields, where all defaults, minimums
 * and clamps live. Only after that does it read the items, so a fence's replacement id is drawn
 * before any of its items' ids. to_json writes the fields back in a fixed key order, items last.
 */
#include "core/model/fence.h"

#include <algorithm>

#include "core/model/fields.h"
#include "core/model/ids.h"
#include "core/model/keys.h"

namespace quillet {

using fields::take_text_or;
using fields::truthy;

namespace {

// Any field for which fields::to_int yields no integer takes the fallback instead.
std::int64_t int_or(const Field& f, std::int64_t fallback) {
  auto n = fields::to_int(f);
  return n ? *n : fallback;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_fence_color(const Json& color) {
  if (!color.is_string()) return false;
  const auto& text = color.get_ref<const std::string&>();
  if (text == "none") return true;
  // Exactly seven characters, so "#fff" and "#4f8cff00" are refused; the hex digits may be either
  // case.
  return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

std::optional<Fence> Fence::from_json(const Json& record, const RecordDefaults& defaults) {
  if (!record.is_object()) return std::nullopt;
  auto field = [&](const char* name) { return Field::member(record, name); };
  Fence f =
      from_fields({field(key::id), field(key::title), field(key::x), field(key::y), field(key::w), field(key::h),
                   field(key::color), field(key::opacity), field(key::radius), field(key::rolled), field(key::hidden)},
                  defaults);
  if (auto items = record.find(key::items); items != record.end() && items->is_array()) {
    f.items.reserve(items->size());
    for (const auto& entry : *items)
      if (auto item = Item::from_json(entry, defaults)) f.items.push_back(std::move(*item));
  }
  return f;
}

Fence Fence::from_fields(FenceFields&& fields, const RecordDefaults& defaults) {
  Fence f;
  f.id = take_text_or(fields.id, "");
  // An id failing is_plain_id is not cleaned but replaced outright by defaults.new_id; this is the
  // only id drawn for the fence itself.
  if (!is_plain_id(f.id)) f.id = defaults.new_id();
  f.title = take_text_or(fields.title, defaults.fence_title);
  f.x = int_or(fields.x, FENCE_DEFAULT_X);
  f.y = int_or(fields.y, FENCE_DEFAULT_Y);
  // Only a lower bound applies: a stored w of 150 becomes 200, a missing w becomes 340, and 5000
  // stays 5000.
  f.w = std::max<std::int64_t>(int_or(fields.w, FENCE_DEFAULT_W), FENCE_MIN_W);
  f.h = std::max<std::int64_t>(int_or(fields.h, FENCE_DEFAULT_H), FENCE_MIN_H);
  f.color = take_text_or(fields.color, FENCE_DEFAULT_COLOR);
  // A missing opacity means fully opaque. Otherwise 5 becomes 20 and 250 becomes 100; the radius
  // is kept within 0 to 40 the same way.
  f.opacity = std::clamp<std::int64_t>(int_or(fields.opacity, FENCE_MAX_OPACITY), FENCE_MIN_OPACITY, FENCE_MAX_OPACITY);
  f.radius = std::clamp<std::int64_t>(int_or(fields.radius, FENCE_DEFAULT_RADIUS), 0, FENCE_MAX_RADIUS);
  f.rolled = truthy(fields.rolled);
  f.hidden = truthy(fields.hidden);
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

// A linear scan that returns the first item with this id; the pointer stops being valid once items
// reallocates or is cleared.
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
