// Windows icon (.ico) files hold several pictures of one icon; shortcuts that
// name an .ico want its largest one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "icons/rgba_image.h"

namespace quillet::icons {

// The largest picture (by width x height; the deepest colour on a tie, then the
// first) of an .ico file's bytes, as bytes the codec decodes: the picture's own
// PNG stream, or an .ico holding only that picture. Nothing when the bytes are
// not an icon file or no entry lies inside them.
std::optional<std::string> largest_ico_picture(std::string_view ico);

// The largest picture decoded; empty when there is none or it does not decode.
RgbaImage decode_largest_ico_picture(std::string_view ico);

}  // namespace quillet::icons
