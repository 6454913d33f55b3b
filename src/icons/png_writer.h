// PNG files written straight from pixels. Every icon is encoded once when it
// is extracted, so this is on the path of every first view of a desktop; the
// general-purpose encoders spend most of their time compressing harder than a
// small picture repays.
#pragma once

#include <string>

#include "icons/rgba_image.h"

namespace quillet::icons {

// `img` (not empty) as an 8-bit RGBA PNG. Each row gets the filter libpng
// would choose for it (the smallest sum of the filtered bytes taken as signed),
// and the whole is compressed at libdeflate's fastest level. Throws
// std::runtime_error when out of memory.
std::string write_png(const RgbaImage& img);

}  // namespace quillet::icons
