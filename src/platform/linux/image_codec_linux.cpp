// Picture codecs from GdkPixbuf, drawing from cairo, digests from GLib.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "icons/data_uri.h"
#include "icons/image_codec.h"
#include "platform/linux/gobject_image.h"

namespace quillet::icons {

namespace {

struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error) g_error_free(error);
  }
  std::string message() const { return error ? error->message : "unknown error"; }
};

std::string save_to_buffer(GdkPixbuf* pb, const char* type, const char* key, const char* value) {
  gchar* buffer = nullptr;
  gsize size = 0;
  ErrorGuard err;
  gboolean ok = key ? gdk_pixbuf_save_to_buffer(pb, &buffer, &size, type, &err.error, key, value, nullptr)
                    : gdk_pixbuf_save_to_buffer(pb, &buffer, &size, type, &err.error, nullptr);
  gobject::CharPtr owned(buffer);
  if (!ok) throw std::runtime_error(std::string("cannot encode ") + type + ": " + err.message());
  return std::string(buffer, size);
}

}  // namespace

RgbaImage decode_image(std::string_view bytes) {
  if (bytes.empty()) return {};
  gobject::Ptr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  ErrorGuard err;
  bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err.error);
  // The loader must be closed on every path; a close after a failed write
  // reports the same failure again, which is of no interest.
  ErrorGuard close_err;
  bool closed = gdk_pixbuf_loader_close(loader.get(), &close_err.error);
  if (!written || !closed) return {};
  return gobject::to_rgba(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

RgbaImage load_image_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  return bytes ? decode_image(*bytes) : RgbaImage{};
}

std::string encode_png(const RgbaImage& img) {
  if (img.empty()) throw std::runtime_error("cannot encode an empty picture");
  gobject::Ptr<GdkPixbuf> pb(gdk_pixbuf_new_from_data(img.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, img.width,
                                                      img.height, img.width * 4, nullptr, nullptr));
  if (!pb) throw std::runtime_error("cannot encode png: no memory");
  return save_to_buffer(pb.get(), "png", nullptr, nullptr);
}

std::string encode_jpeg(const RgbaImage& img, int quality) {
  if (img.empty()) throw std::runtime_error("cannot encode an empty picture");
  std::vector<guchar> rgb(static_cast<std::size_t>(img.width) * img.height * 3);
  for (std::size_t i = 0, o = 0; i < img.pixels.size(); i += 4, o += 3) {
    rgb[o] = img.pixels[i];
    rgb[o + 1] = img.pixels[i + 1];
    rgb[o + 2] = img.pixels[i + 2];
  }
  gobject::Ptr<GdkPixbuf> pb(gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, img.width, img.height,
                                                      img.width * 3, nullptr, nullptr));
  if (!pb) throw std::runtime_error("cannot encode jpeg: no memory");
  std::string q = std::to_string(std::clamp(quality, 1, 100));
  return save_to_buffer(pb.get(), "jpeg", "quality", q.c_str());
}

std::string md5_hex(std::string_view bytes) {
  gobject::CharPtr hex(
      g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  if (!hex) throw std::runtime_error("md5 unavailable");
  return hex.get();
}

std::string base64_encode(std::string_view bytes) {
  gobject::CharPtr text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return text ? std::string(text.get()) : std::string();
}

void fill_rounded_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int radius, Rgba color) {
  if (img.empty() || x1 < x0 || y1 < y0) return;
  // cairo only measures how much of each pixel the shape covers; the colour
  // is blended here, so a flat fill keeps its exact values.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, img.width);
  std::vector<unsigned char> coverage(static_cast<std::size_t>(stride) * img.height, 0);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(coverage.data(), CAIRO_FORMAT_A8, img.width, img.height, stride);
  cairo_t* cr = cairo_create(surface);
  // Inclusive pixel corners become the outer edges of those pixels; the
  // corner arcs follow the same half-pixel growth.
  const double left = x0, top = y0, right = x1 + 1.0, bottom = y1 + 1.0;
  const double r = std::min({radius + 0.5, (right - left) / 2, (bottom - top) / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, right - r, top + r, r, -G_PI / 2, 0);
  cairo_arc(cr, right - r, bottom - r, r, 0, G_PI / 2);
  cairo_arc(cr, left + r, bottom - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, left + r, top + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));

  const std::uint8_t src[3] = {color.r, color.g, color.b};
  for (int y = 0; y < img.height; ++y) {
    const unsigned char* row = coverage.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < img.width; ++x) {
      if (row[x] == 0) continue;
      std::uint8_t* p = img.at(x, y);
      const double sa = color.a / 255.0 * row[x] / 255.0;
      const double da = p[3] / 255.0;
      const double oa = sa + da * (1.0 - sa);
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::lround((src[c] * sa + p[c] * da * (1.0 - sa)) / oa));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0));
    }
  }
}

}  // namespace quillet::icons
