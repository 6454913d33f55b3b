/*
 * Pixel operations on tightly packed RGBA buffers: measuring one channel, finding the visible box,
 * cropping and pasting, choosing shrink sizes and a block-reduction factor, and deriving alpha for
 * bitmaps that carry none. crop is built on paste, by pasting into a fresh transparent picture at
 * a negative offset. alpha_from_mask and nonblank both read the alpha range through
 * channel_extrema, and fit_reduction measures its candidates against fit_within. The functions
 * keep no shared state; each reaches pixels through at(), which does no bounds checking.
 */
#include "icons/rgba_image.h"

#include <algorithm>
#include <cmath>

namespace quillet::icons {

RgbaImage::RgbaImage(int w, int h)
    : width(std::max(w, 0)), height(std::max(h, 0)), pixels(static_cast<std::size_t>(width) * height * 4, 0) {}

Extrema channel_extrema(const RgbaImage& img, Channel channel) {
  if (img.empty()) return {};
  // Starting at {255, 0} lets the first pixel set both ends.
  Extrema e{255, 0};
  // Starts at the channel's byte offset and steps one whole pixel (4 bytes) at a time.
  for (std::size_t i = channel; i < img.pixels.size(); i += 4) {
    e.min = std::min(e.min, img.pixels[i]);
    e.max = std::max(e.max, img.pixels[i]);
  }
  return e;
}

std::optional<Box> alpha_bbox(const RgbaImage& img) {
  // Starts inverted so that visible rows and columns tighten it; an x1 still below 0 afterwards
  // means nothing was visible.
  Box b{img.width, img.height, -1, -1};
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* row = img.at(0, y);
    int first = 0;
    while (first < img.width && row[first * 4 + 3] == 0) ++first;
    if (first == img.width) continue;
    int last = img.width - 1;
    while (row[last * 4 + 3] == 0) --last;
    b.x0 = std::min(b.x0, first);
    b.x1 = std::max(b.x1, last);
    if (b.y1 < 0) b.y0 = y;
    b.y1 = y;
  }
  if (b.x1 < 0) return std::nullopt;
  // Turns the inclusive last column and row into the exclusive ends Box expects.
  ++b.x1;
  ++b.y1;
  return b;
}

RgbaImage crop(const RgbaImage& img, const Box& box) {
  RgbaImage out(box.width(), box.height());
  paste(out, img, -box.x0, -box.y0);
  return out;
}

void paste(RgbaImage& dst, const RgbaImage& src, int x, int y) {
  // The source range that lands inside dst; for example, x = -3 skips the first 3 source columns.
  int sx0 = std::max(0, -x);
  int sy0 = std::max(0, -y);
  int sx1 = std::min(src.width, dst.width - x);
  int sy1 = std::min(src.height, dst.height - y);
  if (sx0 >= sx1) return;
  for (int sy = sy0; sy < sy1; ++sy) {
    std::copy(src.at(sx0, sy), src.at(sx0, sy) + (sx1 - sx0) * 4, dst.at(sx0 + x, sy + y));
  }
}

Size fit_within(int w, int h, int max_w, int max_h) {
  if (w <= 0 || h <= 0 || (w <= max_w && h <= max_h)) return {w, h};
  max_w = std::max(max_w, 1);
  max_h = std::max(max_h, 1);
  const double aspect = static_cast<double>(w) / h;
  // Of the two whole numbers around the exact side, the one whose ratio is
  // closer to the original; the lower one on a tie; never below 1.
  auto round_side = [](double exact, auto error) {
    double lo = std::floor(exact);
    double hi = std::ceil(exact);
    double best = error(hi) < error(lo) ? hi : lo;
    return std::max(static_cast<int>(best), 1);
  };
  // Picks the side that binds. For 300x200 into 100x100, aspect is 1.5 and 1 < 1.5, so the width
  // binds: 66.67 rounds to 67, because |1.5 - 100/67| is smaller than |1.5 - 100/66|, giving {100,
  // 67}.
  if (static_cast<double>(max_w) / max_h >= aspect) {
    int nw = round_side(max_h * aspect, [&](double n) { return std::abs(aspect - n / max_h); });
    return {nw, max_h};
  }
  int nh = round_side(max_w / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - max_w / n); });
  return {max_w, nh};
}

int fit_reduction(int w, int h, int max_w, int max_h) {
  const Size fit = fit_within(w, h, max_w, max_h);
  if (w <= 0 || h <= 0 || fit == Size{w, h}) return 1;
  for (int d : {8, 4, 2}) {
    // For 4000x3000 into 1000x1000 the fit is {1000, 750}. Factor 8 gives 500 wide, which is too
    // small, and factor 4 gives exactly {1000, 750}, so 4 is chosen.
    if ((w + d - 1) / d >= fit.width && (h + d - 1) / d >= fit.height) return d;
  }
  return 1;
}

std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The weights sum to 65536, so the shift divides by it and 0x8000 rounds to nearest; white stays
  // 255.
  return static_cast<std::uint8_t>((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
}

void alpha_from_mask(RgbaImage& color, const RgbaImage* mask) {
  // Any nonzero alpha means the picture already has transparency.
  if (color.empty() || channel_extrema(color, kAlpha).max != 0) return;
  bool use_mask = mask && mask->width == color.width && mask->height == color.height;
  for (std::size_t i = 0; i < color.pixels.size(); i += 4) {
    std::uint8_t alpha = 255;
    if (use_mask) {
      const std::uint8_t* m = mask->pixels.data() + i;
      // Mask pixels brighter than mid-grey become fully transparent and the rest fully opaque.
      alpha = luma(m[0], m[1], m[2]) > 127 ? 0 : 255;
    }
    color.pixels[i + 3] = alpha;
  }
}

bool nonblank(const RgbaImage& img) { return !img.empty() && channel_extrema(img, kAlpha).max > 16; }

}  // namespace quillet::icons
