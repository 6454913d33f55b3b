// The desktop's icons for paths on Linux: pictures show a scaled copy of
// themselves, launchers (.desktop) their Icon= entry, everything else the icon
// of its content type from the icon theme, at 256 px.
//
// Needs no running GTK main loop and no display: the icon theme is a private
// instance used under a lock, and pictures are loaded outside it.
#pragma once

#include <memory>

#include "icons/icon_source.h"

namespace quillet {

std::unique_ptr<icons::IconSource> make_linux_icon_source();

}  // namespace quillet
