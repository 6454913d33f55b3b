// Small helpers shared by the Linux picture code: ownership of GObject and
// GLib memory, and GdkPixbuf pictures as RGBA images.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>

#include <memory>

#include "icons/rgba_image.h"

namespace quillet::gobject {

struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ptr = std::unique_ptr<T, Unref>;

struct Free {
  void operator()(void* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, Free>;

// A pixbuf's pixels as straight RGBA; pictures without alpha come out opaque.
// Empty for layouts other than 8-bit RGB.
inline icons::RgbaImage to_rgba(GdkPixbuf* pb) {
  if (!pb || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8) {
    return {};
  }
  const int w = gdk_pixbuf_get_width(pb);
  const int h = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  if (w <= 0 || h <= 0 || channels < (alpha ? 4 : 3)) return {};
  icons::RgbaImage img(w, h);
  for (int y = 0; y < h; ++y) {
    const guchar* row = src + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = img.at(0, y);
    for (int x = 0; x < w; ++x, row += channels, out += 4) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out[3] = alpha ? row[3] : 255;
    }
  }
  return img;
}

}  // namespace quillet::gobject
