// The shell's icons for paths on Windows: the 256 px picture of the system
// image list, the classic large icon, and pictures inside icon libraries
// (.dll, .exe), turned into straight-alpha RGBA.
//
// Safe from any thread, several at a time: each call sets COM up for its own
// thread and gives back every icon, bitmap and device context it obtains.
#pragma once

#include <windows.h>

#include <memory>

#include "icons/icon_source.h"

namespace quillet {

std::unique_ptr<icons::IconSource> make_win32_icon_source();

namespace win32 {

// An icon's picture as RGBA: its colour bitmap, and when that carries no
// alpha at all, the transparency of its mask (or full opacity without one).
// Empty for an icon without a colour bitmap or one the system cannot read.
// The icon itself stays the caller's.
icons::RgbaImage hicon_to_image(HICON icon);

}  // namespace win32
}  // namespace quillet
