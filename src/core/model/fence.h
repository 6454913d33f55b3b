// A fence: its place, look and the items it holds, in display order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/model/fields.h"
#include "core/model/item.h"
#include "core/model/record_defaults.h"

namespace quillet {

inline constexpr int FENCE_DEFAULT_X = 200;
inline constexpr int FENCE_DEFAULT_Y = 160;
inline constexpr int FENCE_DEFAULT_W = 340;
inline constexpr int FENCE_DEFAULT_H = 280;
inline constexpr int FENCE_MIN_W = 200;
inline constexpr int FENCE_MIN_H = 120;
inline constexpr const char* FENCE_DEFAULT_COLOR = "#4f8cff";
inline constexpr int FENCE_DEFAULT_RADIUS = 12;
inline constexpr int FENCE_MIN_OPACITY = 20;
inline constexpr int FENCE_MAX_OPACITY = 100;
inline constexpr int FENCE_MAX_RADIUS = 40;

// A fence record's fields as read, but for its items, before they are made
// whole.
struct FenceFields {
  Field id, title, x, y, w, h, color, opacity, radius, rolled, hidden;
};

struct Fence {
  std::string id;
  std::string title;
  std::int64_t x = FENCE_DEFAULT_X;
  std::int64_t y = FENCE_DEFAULT_Y;
  std::int64_t w = FENCE_DEFAULT_W;  // while rolled, still the unrolled size
  std::int64_t h = FENCE_DEFAULT_H;
  std::string color = FENCE_DEFAULT_COLOR;
  std::int64_t opacity = FENCE_MAX_OPACITY;
  std::int64_t radius = FENCE_DEFAULT_RADIUS;
  bool rolled = false;
  bool hidden = false;
  std::vector<Item> items;

  // A stored or sent record made whole and in range: none for what is not an
  // object. Sizes are raised to the minimum, opacity and radius clamped, items
  // without a path dropped, and an id that is not plain text replaced, since
  // the id names the fence's store folder.
  static std::optional<Fence> from_json(const Json& record, const RecordDefaults& defaults);
  // The same for fields read from the record already; the rules live here.
  // The items are the caller's to add, after: a fence's new id is drawn
  // before those of its items.
  static Fence from_fields(FenceFields&& fields, const RecordDefaults& defaults);
  // The twelve keys in stored order.
  Json to_json() const;

  Item* find_item(const std::string& item_id);
  const Item* find_item(const std::string& item_id) const;

  bool operator==(const Fence&) const = default;
};

// "#" and six hexadecimal digits, or "none": the colours a fence takes.
bool is_fence_color(const Json& color);

}  // namespace quillet
