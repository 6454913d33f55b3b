// The drawn icons shown when a path has no picture of its own: a rounded
// square in a colour that tells what the path is.
#pragma once

#include <string_view>

#include "icons/image_codec.h"
#include "icons/rgba_image.h"

namespace quillet::icons {

// Fill colour for a kind ("folder", "app", "missing", "file"); any other kind
// gets the "file" colour.
Rgba placeholder_color(std::string_view kind);

// A transparent side x side picture with a filled rounded rectangle inset by
// side / 10, corner radius side / 6, in the kind's colour at alpha 230.
RgbaImage draw_placeholder(std::string_view kind, int side);

}  // namespace quillet::icons
