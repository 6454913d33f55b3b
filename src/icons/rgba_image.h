// An RGBA picture in memory and the pixel work icons and the wallpaper need.
// Pixels are straight (not premultiplied) 8-bit red, green, blue, alpha, rows
// top to bottom without padding. Plain values, safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::icons {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4

  RgbaImage() = default;
  // A fully transparent picture.
  RgbaImage(int w, int h);

  bool empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* at(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
  const std::uint8_t* at(int x, int y) const { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

enum Channel { kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3 };

struct Extrema {
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};

// Smallest and largest value of one channel; {0, 0} for an empty picture.
Extrema channel_extrema(const RgbaImage& img, Channel channel);

// Half-open box: pixels x0 <= x < x1, y0 <= y < y1.
struct Box {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool operator==(const Box&) const = default;
};

// The smallest box holding every pixel whose alpha is not zero; nothing when
// the picture is empty or fully transparent.
std::optional<Box> alpha_bbox(const RgbaImage& img);

// The part of `img` inside `box`; parts of the box outside the picture come
// out transparent.
RgbaImage crop(const RgbaImage& img, const Box& box);

// Copies `src` onto `dst` with its top-left corner at (x, y), replacing the
// pixels underneath (no blending); whatever falls outside `dst` is dropped.
void paste(RgbaImage& dst, const RgbaImage& src, int x, int y);

// Lanczos resampling with three lobes. When shrinking, the kernel is widened by
// the scale factor so every source pixel contributes (the way image libraries
// define their Lanczos filter); colours are weighted by alpha so transparent
// pixels do not bleed their colour into the edges.
RgbaImage resize_lanczos(const RgbaImage& img, int width, int height);

// The size a picture of w x h shrinks to, keeping its aspect ratio, to fit in
// max_w x max_h; a picture that already fits keeps its size (never enlarged).
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
Size fit_within(int w, int h, int max_w, int max_h);

// The largest of 8, 4 and 2 that a w x h picture can be divided by (the sides
// rounded up, as JPEG decoders round their scaled sizes) while staying no
// smaller than fit_within(w, h, max_w, max_h); 1 when there is none.
int fit_reduction(int w, int h, int max_w, int max_h);

// Each factor x factor block of `img` averaged into one pixel, colour weighted
// by alpha; blocks cut short by the right and bottom edges average the pixels
// they hold. Factors above 128 count as 128.
RgbaImage box_reduce(const RgbaImage& img, int factor);

// `img` shrunk to fit_within(max_w, max_h); unchanged if it fits. A shrink by
// a factor of two or more first averages blocks of the largest whole factor
// that keeps the picture no smaller than the result (Pillow's reduce), then
// finishes with Lanczos; a smaller shrink is Lanczos alone.
RgbaImage shrink_to_fit(const RgbaImage& img, int max_w, int max_h);

// Luma of an RGB triple, ITU-R 601-2, rounded as image libraries round it.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Gives a picture that carries no alpha (every alpha value 0, as icon colour
// bitmaps without transparency come) its transparency: from `mask` when there
// is one of the same size (bright mask pixels are transparent), else fully
// opaque. A picture with any alpha is left alone.
void alpha_from_mask(RgbaImage& color, const RgbaImage* mask);

// True when `img` shows something: not empty and some alpha above 16.
bool nonblank(const RgbaImage& img);

// An icon ready to show: cropped to its visible pixels, centred on a
// transparent square and scaled to side x side. Empty in, empty out.
RgbaImage finalize_icon(const RgbaImage& img, int side);

}  // namespace quillet::icons
