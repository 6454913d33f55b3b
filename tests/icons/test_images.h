// Pictures for icon tests: deterministic patterns, .ico files assembled by
// hand, and pixel comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "icons/image_codec.h"
#include "icons/rgba_image.h"

namespace quillet::testing {

using icons::RgbaImage;

inline RgbaImage solid(int w, int h, icons::Rgba c) {
  RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = c.r;
    img.pixels[i + 1] = c.g;
    img.pixels[i + 2] = c.b;
    img.pixels[i + 3] = c.a;
  }
  return img;
}

// Paints the box [x0, x1) x [y0, y1) in one colour.
inline void fill_box(RgbaImage& img, int x0, int y0, int x1, int y1, icons::Rgba c) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
}

// Gradients, hard edges and a pseudo-random texture, with soft and hard
// transparency when `with_alpha`: everything a resampler can get wrong.
inline RgbaImage pattern(int w, int h, bool with_alpha, unsigned seed = 1) {
  RgbaImage img(w, h);
  unsigned state = seed * 2654435761u + 12345u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
      p[2] = ((x / 4 + y / 4) % 2) ? static_cast<std::uint8_t>(state >> 24) : 40;
      std::uint8_t a = 255;
      if (with_alpha) {
        int dx = x - w / 2;
        int dy = y - h / 2;
        int r2 = dx * dx + dy * dy;
        int rmax = (std::min(w, h) / 2) * (std::min(w, h) / 2);
        a = r2 > rmax ? 0 : static_cast<std::uint8_t>(255 - r2 * 200 / std::max(rmax, 1));
      }
      p[3] = a;
    }
  }
  return img;
}

// A BMP picture as .ico files store it: a 40-byte header with the height
// doubled, 32-bit BGRA rows bottom-up, then the 1-bit AND mask (all clear).
inline std::string ico_bmp_entry(const RgbaImage& img) {
  std::string out;
  auto le16 = [&](std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
  };
  auto le32 = [&](std::uint32_t v) {
    le16(v & 0xffff);
    le16(v >> 16);
  };
  le32(40);
  le32(static_cast<std::uint32_t>(img.width));
  le32(static_cast<std::uint32_t>(img.height * 2));
  le16(1);
  le16(32);
  le32(0);
  le32(0);
  le32(0);
  le32(0);
  le32(0);
  le32(0);
  for (int y = img.height - 1; y >= 0; --y) {
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.at(x, y);
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  const int mask_row = ((img.width + 31) / 32) * 4;
  out.append(static_cast<std::size_t>(mask_row) * img.height, '\0');
  return out;
}

struct IcoEntry {
  RgbaImage image;
  bool as_png = false;
};

// An .ico file holding the pictures in the given order.
inline std::string make_ico(const std::vector<IcoEntry>& entries) {
  std::string head;
  std::string body;
  auto put16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
  };
  auto put32 = [&](std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
  };
  put16(head, 0);
  put16(head, 1);
  put16(head, static_cast<std::uint32_t>(entries.size()));
  std::size_t offset = 6 + 16 * entries.size();
  for (const auto& e : entries) {
    std::string data = e.as_png ? icons::encode_png(e.image) : ico_bmp_entry(e.image);
    head += static_cast<char>(e.image.width >= 256 ? 0 : e.image.width);
    head += static_cast<char>(e.image.height >= 256 ? 0 : e.image.height);
    head += '\0';
    head += '\0';
    put16(head, 1);
    put16(head, 32);
    put32(head, static_cast<std::uint32_t>(data.size()));
    put32(head, static_cast<std::uint32_t>(offset));
    offset += data.size();
    body += data;
  }
  return head + body;
}

// A picture decoded from a data URI of a PNG; empty when it is not one.
inline RgbaImage decode_png_uri(const std::string& uri) {
  static const std::string prefix = "data:image/png;base64,";
  if (uri.rfind(prefix, 0) != 0) return {};
  std::string b64 = uri.substr(prefix.size());
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    auto v = alphabet.find(c);
    if (v == std::string::npos) return {};
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return icons::decode_image(bytes);
}

inline std::vector<int> pixel(const RgbaImage& img, int x, int y) {
  const std::uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace quillet::testing
