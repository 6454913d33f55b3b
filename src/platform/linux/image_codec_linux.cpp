// Picture decoding from GdkPixbuf, JPEG encoding from libjpeg, PNG encoding
// from our own writer, drawing from cairo, digests from GLib. The encoders are
// called directly rather than through GdkPixbuf, which copies every picture
// into a pixbuf of its own layout and compresses PNG harder than icons repay.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "icons/data_uri.h"
#include "icons/image_codec.h"
#include "icons/png_writer.h"
#include "platform/linux/gobject_image.h"

// Pictures are handed to libjpeg as they are held, four bytes a pixel.
#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's extended colour spaces are needed"
#endif

namespace quillet::icons {

namespace {

struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error) g_error_free(error);
  }
  std::string message() const { return error ? error->message : "unknown error"; }
};

struct FitBox {
  int max_w;
  int max_h;
};

// "size-prepared": once the loader knows the picture's size, a JPEG is asked
// for at exactly 1/2, 1/4 or 1/8 of it, which its loader decodes at that scale
// directly; any other size would have the loader scale the result again.
void reduce_jpeg(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  const gobject::CharPtr name(format ? gdk_pixbuf_format_get_name(format) : nullptr);
  if (!name || std::string_view(name.get()) != "jpeg") return;
  const auto* box = static_cast<const FitBox*>(data);
  const int d = fit_reduction(width, height, box->max_w, box->max_h);
  if (d > 1) gdk_pixbuf_loader_set_size(loader, (width + d - 1) / d, (height + d - 1) / d);
}

RgbaImage decode(std::string_view bytes, const FitBox* fit) {
  if (bytes.empty()) return {};
  gobject::Ptr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  if (fit) g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(reduce_jpeg), const_cast<FitBox*>(fit));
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

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's default reaction to an error is to end the process. Its error
// callback must not return, and an exception must not unwind through libjpeg's
// C frames, so the way back is the one libjpeg documents: longjmp.
[[noreturn]] void jump_out(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);  // NOLINT(cert-err52-cpp): see above
}

// libjpeg's compressor and the buffer it writes into (grown with malloc).
class JpegWriter {
 public:
  JpegWriter() {
    info_.err = jpeg_std_error(&error_.mgr);
    error_.mgr.error_exit = jump_out;
  }
  ~JpegWriter() {
    jpeg_destroy_compress(&info_);
    std::free(buffer_);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Settings as GdkPixbuf's JPEG saver makes them, so the bytes are the ones
  // it wrote. An error jumps back here, so nothing with a destructor may live
  // in this function.
  bool write(const RgbaImage& img, int quality) {
    if (setjmp(error_.jump)) return false;  // NOLINT(cert-err52-cpp): libjpeg's errors land here
    jpeg_create_compress(&info_);
    jpeg_mem_dest(&info_, &buffer_, &size_);
    info_.image_width = static_cast<JDIMENSION>(img.width);
    info_.image_height = static_cast<JDIMENSION>(img.height);
    info_.input_components = 4;
    info_.in_color_space = JCS_EXT_RGBX;  // the fourth byte, alpha, is skipped
    jpeg_set_defaults(&info_);
    jpeg_set_quality(&info_, quality, TRUE);
    jpeg_start_compress(&info_, TRUE);
    while (info_.next_scanline < info_.image_height) {
      auto row = const_cast<JSAMPROW>(img.at(0, static_cast<int>(info_.next_scanline)));
      jpeg_write_scanlines(&info_, &row, 1);
    }
    jpeg_finish_compress(&info_);
    return true;
  }

  std::string bytes() const { return std::string(reinterpret_cast<const char*>(buffer_), size_); }
  std::string error() const { return error_.message; }

 private:
  JpegError error_{};
  jpeg_compress_struct info_{};
  unsigned char* buffer_ = nullptr;
  unsigned long size_ = 0;
};

}  // namespace

RgbaImage decode_image(std::string_view bytes) { return decode(bytes, nullptr); }

RgbaImage decode_image_to_fit(std::string_view bytes, int max_w, int max_h) {
  const FitBox box{max_w, max_h};
  return decode(bytes, &box);
}

RgbaImage load_image_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  return bytes ? decode_image(*bytes) : RgbaImage{};
}

RgbaImage load_image_file_to_fit(const std::string& path, int max_w, int max_h) {
  auto bytes = read_file_bytes(path);
  return bytes ? decode_image_to_fit(*bytes, max_w, max_h) : RgbaImage{};
}

std::string encode_png(const RgbaImage& img) {
  if (img.empty()) throw std::runtime_error("cannot encode an empty picture");
  return write_png(img);
}

std::string encode_jpeg(const RgbaImage& img, int quality) {
  if (img.empty()) throw std::runtime_error("cannot encode an empty picture");
  JpegWriter writer;
  if (!writer.write(img, std::clamp(quality, 1, 100)))
    throw std::runtime_error("cannot encode jpeg: " + writer.error());
  return writer.bytes();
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
