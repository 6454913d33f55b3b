/*
 * Draws placeholder icons by looking up a kind in a fixed colour table and painting one rounded
 * square in that colour on a transparent canvas.
 */
#include "icons/placeholder.h"

namespace quillet::icons {

namespace {

struct KindColor {
  std::string_view kind;
  Rgba color;
};
constexpr std::uint8_t kAlpha = 230;
constexpr KindColor kColors[] = {
    {"folder", {79, 140, 255, kAlpha}},
    {"app", {168, 119, 255, kAlpha}},
    {"missing", {255, 94, 108, kAlpha}},
    {"file", {140, 147, 163, kAlpha}},
};

}  // namespace

Rgba placeholder_color(std::string_view kind) {
  for (const auto& entry : kColors) {
    if (entry.kind == kind) return entry.color;
  }
  return kColors[3].color;
}

RgbaImage draw_placeholder(std::string_view kind, int side) {
  // For side 96: pad 9, square from 9 to 87, corner radius 16.
  const int pad = side / 10;
  RgbaImage img(side, side);
  fill_rounded_rect(img, pad, pad, side - pad, side - pad, side / 6, placeholder_color(kind));
  return img;
}

}  // namespace quillet::icons
