// Codecs, digests and drawing taken from the platform's libraries, behind plain
// functions so the icon and image logic above them is written once. Each
// platform supplies one implementation file (GdkPixbuf, cairo and GLib on
// Linux). All functions are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "icons/rgba_image.h"

namespace quillet::icons {

// Decodes a picture file's bytes (PNG, JPEG, ICO, BMP, GIF, and whatever else
// the platform reads); empty when the bytes are not a picture it can read.
// Pictures without transparency come out fully opaque.
RgbaImage decode_image(std::string_view bytes);

// Reads and decodes a picture file; empty when it cannot be read or decoded.
RgbaImage load_image_file(const std::string& path);

// decode_image for a picture about to go through shrink_to_fit(max_w, max_h):
// a JPEG is decoded at 1/2, 1/4 or 1/8 of its size where fit_reduction allows,
// which costs a fraction of the full decode and stands in for the block
// averaging the shrink would start with; other pictures are decoded whole.
RgbaImage decode_image_to_fit(std::string_view bytes, int max_w, int max_h);

// Reads a picture file and decodes it as decode_image_to_fit; empty when it
// cannot be read or decoded.
RgbaImage load_image_file_to_fit(const std::string& path, int max_w, int max_h);

// Encodes as PNG with its alpha channel. Throws std::runtime_error on failure.
std::string encode_png(const RgbaImage& img);

// Encodes as a baseline JPEG of the given quality (1-100), dropping the alpha
// channel. Throws std::runtime_error on failure.
std::string encode_jpeg(const RgbaImage& img, int quality);

// Lower-case hexadecimal MD5 digest of the bytes.
std::string md5_hex(std::string_view bytes);

// Standard Base64 (with padding, no line breaks).
std::string base64_encode(std::string_view bytes);

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
};

// Paints an anti-aliased filled rounded rectangle over `img`, source-over. The
// rectangle covers the pixels (x0, y0) to (x1, y1) inclusive, the way image
// libraries take the corners of a shape.
void fill_rounded_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int radius, Rgba color);

}  // namespace quillet::icons
