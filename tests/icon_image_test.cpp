// Pixel work on icons and pictures: cropping, centring, resampling against an
// independent implementation, transparency rules, codecs and .ico files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>

#include "fakes/temp_dir.h"
#include "icons/data_uri.h"
#include "icons/ico_file.h"
#include "icons/image_codec.h"
#include "icons/placeholder.h"
#include "icons/rgba_image.h"
#include "icons/test_images.h"

namespace quillet::icons {
namespace {

using testing::fill_box;
using testing::pattern;
using testing::pixel;
using testing::solid;

TEST(IconImage, FinalizeCropsCentresAndScalesToTheIconSide) {
  // A 32 x 16 picture whose visible part is 20 x 10 at (6, 3): cropped to
  // 20 x 10, centred on a 20 x 20 square (rows 5-14), scaled by 4.8.
  RgbaImage img(32, 16);
  fill_box(img, 6, 3, 26, 13, {200, 30, 30, 255});
  RgbaImage out = finalize_icon(img, 96);
  ASSERT_EQ(out.width, 96);
  ASSERT_EQ(out.height, 96);
  // The visible band (ignoring the faint ringing of the filter beyond it) is
  // rows 24 to 71 across the whole width.
  int first_row = -1, last_row = -1;
  // Scans column 48 for rows with alpha of at least 128, a threshold that ignores the filter's
  // faint ringing. Rows 5 to 14 of the square, scaled by 4.8, cover 24 up to 72, so the last full
  // row is 71.
  for (int y = 0; y < 96; ++y) {
    if (out.at(48, y)[3] < 128) continue;
    if (first_row < 0) first_row = y;
    last_row = y;
  }
  EXPECT_EQ(first_row, 24);
  EXPECT_EQ(last_row, 71);
  // The 20 px wide content fills the 20 px square's width, so both outer columns are visible.
  EXPECT_GE(out.at(0, 48)[3], 128);
  EXPECT_GE(out.at(95, 48)[3], 128);
  EXPECT_EQ(pixel(out, 48, 48), (std::vector<int>{200, 30, 30, 255}));
  EXPECT_EQ(out.at(48, 10)[3], 0) << "above the content stays transparent";
  EXPECT_EQ(out.at(48, 85)[3], 0) << "below the content stays transparent";
}

TEST(IconImage, FinalizeEdgeCases) {
  struct Case {
    const char* name;
    RgbaImage in;
    int width;
    int height;
  };
  RgbaImage tall(10, 30);
  fill_box(tall, 0, 0, 10, 30, {1, 2, 3, 255});
  // An empty picture stays 0 x 0. One with no visible pixel has no box, so all 48 x 48 of it is
  // scaled. A 10 x 30 picture goes into a 30 x 30 square at columns 10 to 19.
  const Case cases[] = {
      {"empty stays empty", RgbaImage{}, 0, 0},
      {"fully transparent is kept whole and scaled", RgbaImage(48, 48), 96, 96},
      {"taller than wide is centred too", tall, 96, 96},
      {"already the right size", solid(96, 96, {9, 9, 9, 255}), 96, 96},
  };
  for (const auto& c : cases) {
    RgbaImage out = finalize_icon(c.in, 96);
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
  }
  RgbaImage out = finalize_icon(tall, 96);
  // Scaled by 3.2, those columns become 32 to 64, so x = 2 is in the clear margin and x = 48 is in
  // the content.
  EXPECT_EQ(out.at(2, 48)[3], 0) << "left margin of a tall picture";
  EXPECT_EQ(out.at(48, 48)[3], 255);
}

TEST(IconImage, AlphaBoundingBoxAndExtrema) {
  RgbaImage img(8, 6);
  // A picture whose alpha is zero everywhere has no box.
  EXPECT_FALSE(alpha_bbox(img));
  img.at(2, 1)[3] = 1;
  img.at(5, 4)[3] = 200;
  // The box is half-open: pixels at (2, 1) and (5, 4) give right 6 and bottom 5. Alpha as low as 1
  // counts as visible here.
  EXPECT_EQ(alpha_bbox(img), (Box{2, 1, 6, 5}));
  EXPECT_EQ(channel_extrema(img, kAlpha).min, 0);
  EXPECT_EQ(channel_extrema(img, kAlpha).max, 200);
  // Cropping to that box gives a 4 x 4 picture, with the two set pixels in opposite corners.
  RgbaImage part = crop(img, Box{2, 1, 6, 5});
  EXPECT_EQ(part.width, 4);
  EXPECT_EQ(part.at(0, 0)[3], 1);
  EXPECT_EQ(part.at(3, 3)[3], 200);
}

TEST(IconImage, NonblankNeedsAlphaAboveSixteen) {
  struct Case {
    const char* name;
    RgbaImage img;
    bool expected;
  };
  // A picture counts as nonblank only once its alpha reaches 17. An empty picture and a
  // transparent one are blank.
  const Case cases[] = {
      {"empty", RgbaImage{}, false},
      {"transparent", RgbaImage(4, 4), false},
      {"alpha 16 at most", solid(4, 4, {255, 255, 255, 16}), false},
      {"alpha 17", solid(4, 4, {0, 0, 0, 17}), true},
      {"opaque", solid(4, 4, {0, 0, 0, 255}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(nonblank(c.img), c.expected) << c.name;
}

TEST(IconImage, AlphaFromMask) {
  // The mask's left pixel is white and its right pixel is black.
  RgbaImage mask = solid(2, 1, {255, 255, 255, 255});
  fill_box(mask, 1, 0, 2, 1, {0, 0, 0, 255});
  struct Case {
    const char* name;
    RgbaImage color;
    const RgbaImage* mask;
    int alpha_left;
    int alpha_right;
  };
  // Mask pixels with a luma of 128 or more make the pixel transparent, and 127 or less make it
  // opaque.
  RgbaImage grey_mask = solid(2, 1, {128, 128, 128, 255});  // luma 128: transparent
  fill_box(grey_mask, 1, 0, 2, 1, {127, 127, 127, 255});    // luma 127: opaque
  RgbaImage wrong_size = solid(3, 1, {255, 255, 255, 255});
  // The mask is used only when the colour picture's alpha is zero throughout. A missing mask, or
  // one of another size, makes every pixel opaque, and a picture with its own alpha of 7 is left
  // as it is.
  const Case cases[] = {
      {"bright mask pixels are transparent", solid(2, 1, {9, 9, 9, 0}), &mask, 0, 255},
      {"the threshold is above 127", solid(2, 1, {9, 9, 9, 0}), &grey_mask, 0, 255},
      {"no mask makes it opaque", solid(2, 1, {9, 9, 9, 0}), nullptr, 255, 255},
      {"a mask of another size is unusable", solid(2, 1, {9, 9, 9, 0}), &wrong_size, 255, 255},
      {"a picture with alpha is left alone", solid(2, 1, {9, 9, 9, 7}), &mask, 7, 7},
  };
  // Each case is copied, because alpha_from_mask changes the picture in place.
  for (auto c : cases) {
    alpha_from_mask(c.color, c.mask);
    EXPECT_EQ(c.color.at(0, 0)[3], c.alpha_left) << c.name;
    EXPECT_EQ(c.color.at(1, 0)[3], c.alpha_right) << c.name;
    EXPECT_EQ(c.color.at(0, 0)[0], 9) << c.name << ": colour kept";
  }
}

TEST(IconImage, FitWithinKeepsAspectAndNeverEnlarges) {
  struct Case {
    int w, h, max_w, max_h;
    Size expected;
  };
  // Traced: 4000 x 3000 scaled by 1080 / 3000 = 0.36 gives 1440 x 1080. 5000 x 1000 scaled by 1920
  // / 5000 = 0.384 gives 1920 x 384. For 1921 x 1081 the height ratio is the smaller, and 1921 x
  // 1080 / 1081 is 1919.2, which becomes 1919. 3000 x 1 at 0.64 would round to 0 and is held at 1.
  const Case cases[] = {
      {1000, 500, 1920, 1080, {1000, 500}},                                            // fits already
      {1920, 1080, 1920, 1080, {1920, 1080}},                                          // exactly
      {3840, 2160, 1920, 1080, {1920, 1080}}, {4000, 3000, 1920, 1080, {1440, 1080}},  // height binds
      {5000, 1000, 1920, 1080, {1920, 384}},                                           // width binds
      {1921, 1081, 1920, 1080, {1919, 1080}},                                          // rounds to the closer ratio
      {3000, 1, 1920, 1080, {1920, 1}},                                                // never below one pixel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h, c.max_w, c.max_h), c.expected) << c.w << "x" << c.h;
  }
  // A 400 x 100 picture fitted into 200 x 200 becomes 200 x 50. Fitting it again into a larger box
  // leaves its pixels unchanged, since shrink_to_fit never enlarges.
  RgbaImage big = pattern(400, 100, false);
  RgbaImage small = shrink_to_fit(big, 200, 200);
  EXPECT_EQ(small.width, 200);
  EXPECT_EQ(small.height, 50);
  EXPECT_EQ(shrink_to_fit(small, 300, 300).pixels, small.pixels);
}

// Largest difference between two pictures over alpha and alpha-weighted
// colour, so the colour of nearly invisible pixels does not count.
int max_difference(const RgbaImage& a, const RgbaImage& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    int aa = a.pixels[i + 3];
    int ab = b.pixels[i + 3];
    worst = std::max(worst, std::abs(aa - ab));
    for (int c = 0; c < 3; ++c) {
      int va = (a.pixels[i + c] * aa + 127) / 255;
      int vb = (b.pixels[i + c] * ab + 127) / 255;
      worst = std::max(worst, std::abs(va - vb));
    }
  }
  return worst;
}

// ImageMagick's Lanczos, one axis at a time, across first: the order our
// resampler (and Pillow) uses. Both keep 8-bit values between the passes, so
// at hard edges the result depends on which axis goes first, and ImageMagick
// picks its own order when asked for both at once.
RgbaImage magick_lanczos(const testing::TempDir& dir, const RgbaImage& in, int w, int h) {
  // The input is written as PNG, then resized twice: across first, keeping the input height, then
  // down to the target height. The "!" forces the exact size whatever the aspect, and PNG32 forces
  // 8-bit RGBA output.
  const std::string src = dir.file("in.png");
  const std::string mid = dir.file("mid.png");
  const std::string dst = dir.file("out.png");
  std::ofstream(src, std::ios::binary) << encode_png(in);
  auto resize = [](const std::string& from, const std::string& to, int rw, int rh) {
    std::string cmd = std::string("'") + QUILLET_MAGICK + "' '" + from + "' -filter Lanczos -resize " +
                      std::to_string(rw) + "x" + std::to_string(rh) + "! -depth 8 'PNG32:" + to + "'";
    // QUILLET_MAGICK and both file names are single-quoted for the shell; any failing run gives an
    // empty picture, which the size checks in the test report.
    return std::system(cmd.c_str()) == 0;
  };
  if (!resize(src, mid, w, in.height) || !resize(mid, dst, w, h)) return {};
  return load_image_file(dst);
}

TEST(IconImage, LanczosMatchesAnIndependentImplementation) {
  struct Case {
    const char* name;
    RgbaImage in;
    int w, h;
  };
  // The last case is finalize_icon's 48 px square output, which has hard edges, enlarged to 96.
  // The tolerance is 3 over alpha and alpha-weighted colour.
  const Case cases[] = {
      {"256 px icon shrunk to 96", pattern(256, 256, true, 1), 96, 96},
      {"32 px icon enlarged to 96", pattern(32, 32, true, 2), 96, 96},
      {"odd factor, opaque", pattern(150, 100, false, 3), 96, 64},
      {"non-square shrink with alpha", pattern(300, 77, true, 4), 96, 25},
      {"hard-edged square enlarged", finalize_icon(pattern(48, 20, true, 5), 48), 96, 96},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    RgbaImage ours = resize_lanczos(c.in, c.w, c.h);
    RgbaImage theirs = magick_lanczos(dir, c.in, c.w, c.h);
    ASSERT_EQ(theirs.width, c.w) << c.name << ": ImageMagick did not run";
    ASSERT_EQ(theirs.height, c.h) << c.name;
    EXPECT_LE(max_difference(ours, theirs), 3) << c.name;
  }
}

// The same filter written the plain way: every output a sum over the input
// pixels, in doubles, across first, clamped between the passes as ours is.
RgbaImage plain_lanczos(const RgbaImage& in, int w, int h) {
  // The Lanczos-3 kernel: sinc(x) times sinc(x / 3), 1 at x = 0 and 0 from |x| = 3 outward.
  auto kernel = [](double x) {
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
  };
  // Weights of every input pixel for output `o` of `out` from `in_size`.
  auto weights = [&](int in_size, int out, int o) {
    // When shrinking, the kernel is widened by the scale, so it covers 3 x scale input pixels on
    // each side; when enlarging its width stays 1. Input pixel i is taken at its centre, i + 0.5.
    // Example, 256 to 96: the scale is 2.667, output 0 is centred at 1.333, and the taps run from
    // 0 to 8. The weights are divided by their sum, so a flat colour stays flat.
    const double scale = static_cast<double>(in_size) / out;
    const double widen = std::max(scale, 1.0);
    const double center = (o + 0.5) * scale;
    std::vector<double> k(in_size, 0.0);
    double total = 0.0;
    const int lo = std::max(static_cast<int>(std::floor(center - 3.0 * widen + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(center + 3.0 * widen + 0.5)), in_size);
    for (int i = lo; i < hi; ++i) total += k[i] = kernel((i - center + 0.5) / widen);
    for (double& v : k) v /= total;
    return k;
  };
  std::vector<double> mid(static_cast<std::size_t>(w) * in.height * 4);
  for (int x = 0; x < w; ++x) {
    const std::vector<double> k = weights(in.width, w, x);
    for (int y = 0; y < in.height; ++y) {
      double acc[4] = {0, 0, 0, 0};
      for (int i = 0; i < in.width; ++i) {
        const std::uint8_t* p = in.at(i, y);
        // The first pass adds colour weighted by alpha. Between passes alpha is clamped to 0..255,
        // and colour to 0..alpha, as doubles without rounding.
        for (int c = 0; c < 3; ++c) acc[c] += k[i] * p[c] * p[3] / 255.0;
        acc[3] += k[i] * p[3];
      }
      double* m = &mid[(static_cast<std::size_t>(y) * w + x) * 4];
      m[3] = std::clamp(acc[3], 0.0, 255.0);
      for (int c = 0; c < 3; ++c) m[c] = std::clamp(acc[c], 0.0, m[3]);
    }
  }
  RgbaImage out(w, h);
  for (int y = 0; y < h; ++y) {
    const std::vector<double> k = weights(in.height, h, y);
    for (int x = 0; x < w; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (int i = 0; i < in.height; ++i) {
        for (int c = 0; c < 4; ++c) acc[c] += k[i] * mid[(static_cast<std::size_t>(i) * w + x) * 4 + c];
      }
      std::uint8_t* o = out.at(x, y);
      // Where the summed alpha is 0 or less the pixel keeps its starting value. Elsewhere the
      // colour is divided back by alpha and both are rounded.
      if (acc[3] <= 0.0) continue;
      for (int c = 0; c < 3; ++c)
        o[c] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[c] * 255.0 / acc[3], 0.0, 255.0)));
      o[3] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[3], 0.0, 255.0)));
    }
  }
  return out;
}

TEST(IconImage, LanczosMatchesThePlainSumToWithinRounding) {
  struct Case {
    const char* name;
    RgbaImage in;
    int w, h;
  };
  // A 240 x 216 pattern pasted 12 rows down, leaving 12 clear rows above and below, then shrunk by
  // 2.5.
  RgbaImage icon_square(240, 240);  // clear bands above and below, as squared icons have
  paste(icon_square, pattern(240, 216, true, 1), 0, 12);
  RgbaImage banded = pattern(61, 50, true, 6);
  // Rows 10 to 19 are clear but keep a colour of 90. Weighting by alpha must keep that colour out
  // of the neighbouring rows.
  fill_box(banded, 0, 10, 61, 20, {90, 90, 90, 0});  // clear rows, colour left in them
  const Case cases[] = {
      {"an icon's square shrunk by 2.5", icon_square, 96, 96},
      {"factors whose taps fall on the kernel's centre", pattern(300, 77, true, 4), 96, 25},
      {"enlarged", pattern(32, 32, true, 2), 96, 96},
      {"the same size", pattern(40, 30, true, 7), 40, 30},
      {"sides that are no multiple of four", pattern(13, 7, true, 8), 31, 29},
      {"a single pixel", pattern(1, 1, true, 5), 7, 3},
      {"a single column", pattern(1, 90, true, 3), 1, 31},
      {"rows with nothing visible", banded, 23, 19},
  };
  // The plain version uses doubles throughout, so ours must land within 1 of it everywhere,
  // including the 1 px inputs and the sides that are no multiple of four.
  for (const auto& c : cases) {
    RgbaImage ours = resize_lanczos(c.in, c.w, c.h);
    ASSERT_EQ(ours.width, c.w) << c.name;
    ASSERT_EQ(ours.height, c.h) << c.name;
    EXPECT_LE(max_difference(ours, plain_lanczos(c.in, c.w, c.h)), 1) << c.name;
  }
}

TEST(IconImage, FinalizeGivesTheResizedSquareOfTheVisiblePixels) {
  // finalize_icon resizes straight from the picture; it must come out as the
  // box of visible pixels, centred on a square, resized.
  struct Case {
    const char* name;
    RgbaImage in;
    int side;
  };
  // A 70 x 40 picture that is clear apart from a 51 x 17 textured block at (9, 11), whose outer
  // columns have alpha 200. Its colour under alpha 0 is magenta, which must not show.
  RgbaImage wide = solid(70, 40, {250, 0, 250, 0});  // visible pixels: 51 x 17 at (9, 11)
  const RgbaImage texture = pattern(70, 40, true, 3);
  for (int y = 11; y < 28; ++y) {
    for (int x = 9; x < 60; ++x) std::copy_n(texture.at(x, y), 4, wide.at(x, y));
    wide.at(9, y)[3] = wide.at(59, y)[3] = 200;
  }
  RgbaImage tall(20, 45);
  fill_box(tall, 3, 0, 16, 45, {10, 120, 240, 255});
  const Case cases[] = {
      {"wider than tall, shrunk", wide, 24},
      {"wider than tall, enlarged", wide, 96},
      {"taller than wide", tall, 32},
      {"square already", pattern(64, 64, true, 2), 48},
  };
  // The expected result is built by hand: a square as large as the longer side of the box, with
  // the crop pasted at offsets halved downward. For the wide picture that is a 51 px square with
  // the block 17 rows down, and for the tall one a 45 px square with the block 16 columns in. The
  // comparison is exact, pixel for pixel.
  for (const auto& c : cases) {
    const Box box = *alpha_bbox(c.in);
    const int square = std::max(box.width(), box.height());
    RgbaImage canvas(square, square);
    paste(canvas, crop(c.in, box), (square - box.width()) / 2, (square - box.height()) / 2);
    EXPECT_EQ(finalize_icon(c.in, c.side).pixels, resize_lanczos(canvas, c.side, c.side).pixels) << c.name;
  }
}

// Each block's mean, colour weighted by alpha, written the plain way.
RgbaImage plain_box_reduce(const RgbaImage& img, int factor) {
  // Output sides round up, so the last row and column of blocks may be partial. Colour is the
  // alpha-weighted mean, or 0 where the block is clear. Alpha is the mean over the pixels the
  // block actually has.
  RgbaImage out((img.width + factor - 1) / factor, (img.height + factor - 1) / factor);
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      double colour[3] = {0, 0, 0}, alpha = 0;
      int n = 0;
      for (int y = oy * factor; y < std::min((oy + 1) * factor, img.height); ++y) {
        for (int x = ox * factor; x < std::min((ox + 1) * factor, img.width); ++x, ++n) {
          const std::uint8_t* p = img.at(x, y);
          for (int c = 0; c < 3; ++c) colour[c] += p[c] * p[3];
          alpha += p[3];
        }
      }
      std::uint8_t* o = out.at(ox, oy);
      for (int c = 0; c < 3; ++c) o[c] = alpha > 0 ? static_cast<std::uint8_t>(std::lround(colour[c] / alpha)) : 0;
      o[3] = static_cast<std::uint8_t>(std::lround(alpha / n));
    }
  }
  return out;
}

TEST(IconImage, BoxReduceAveragesBlocksWeightedByAlpha) {
  // Two 2 x 2 blocks and one cut to a column by the edge: four opaque colours;
  // one opaque red among clear pixels whose colour must not bleed in; and
  // what is left at the right edge.
  RgbaImage img(5, 2);
  const Rgba pixels[2][5] = {
      {{255, 0, 0, 255}, {0, 0, 255, 255}, {200, 0, 0, 255}, {0, 255, 0, 0}, {10, 20, 30, 255}},
      {{0, 255, 0, 255}, {0, 0, 0, 255}, {0, 255, 0, 0}, {0, 255, 0, 0}, {30, 40, 50, 128}},
  };
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) fill_box(img, x, y, x + 1, y + 1, pixels[y][x]);
  }
  RgbaImage out = box_reduce(img, 2);
  ASSERT_EQ(out.width, 3);
  ASSERT_EQ(out.height, 1);
  // First block, four opaque colours: each channel is 255 / 4 = 63.75, which rounds to 64.
  EXPECT_EQ(pixel(out, 0, 0), (std::vector<int>{64, 64, 64, 255}));
  // Second block: only the red pixel is visible, so its colour stays 200, 0, 0 while alpha is 255
  // / 4, rounded to 64.
  EXPECT_EQ(pixel(out, 1, 0), (std::vector<int>{200, 0, 0, 64}));
  // Edge block, one column of two pixels: red (10 x 255 + 30 x 128) / 383 = 16.7 gives 17, and
  // likewise 27 and 37. Alpha (255 + 128) / 2 = 191.5 gives 192.
  EXPECT_EQ(pixel(out, 2, 0), (std::vector<int>{17, 27, 37, 192}));

  struct Case {
    const char* name;
    RgbaImage in;
    int factor;
  };
  RgbaImage clear = pattern(9, 9, true, 5);
  fill_box(clear, 0, 0, 9, 9, {1, 2, 3, 0});
  const Case cases[] = {
      {"soft alpha, sides no multiple of the factor", pattern(37, 21, true, 1), 2},
      {"factor three", pattern(40, 33, true, 2), 3},
      {"factor five, opaque", pattern(61, 18, false, 3), 5},
      {"a factor larger than the picture", pattern(6, 4, true, 4), 8},
      {"nothing visible", clear, 2},
  };
  for (const auto& c : cases) {
    RgbaImage ours = box_reduce(c.in, c.factor);
    RgbaImage plain = plain_box_reduce(c.in, c.factor);
    ASSERT_EQ(ours.width, plain.width) << c.name;
    ASSERT_EQ(ours.height, plain.height) << c.name;
    int worst = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i)
      worst = std::max(worst, std::abs(ours.pixels[i] - plain.pixels[i]));
    EXPECT_LE(worst, 1) << c.name << ": more than rounding apart";
  }
  // A factor of 1 leaves the picture unchanged.
  EXPECT_EQ(box_reduce(img, 1).pixels, img.pixels);
}

TEST(IconImage, ShrinkToFitKeepsSmoothPicturesAsTheFullFilterDoes) {
  // Averaging blocks first changes the look of fine detail, not of what
  // varies smoothly; a block average that went astray (the wrong blocks, or
  // the filter after it mapping the edges wrongly) would show here.
  RgbaImage smooth(1000, 600);
  for (int y = 0; y < smooth.height; ++y) {
    for (int x = 0; x < smooth.width; ++x) {
      std::uint8_t* p = smooth.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / 999);
      p[1] = static_cast<std::uint8_t>(y * 255 / 599);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
      p[3] = 255;
    }
  }
  struct Case {
    int max_w, max_h;
  };
  // The fitted sizes are 500 x 300, 300 x 180 and 130 x 78. Each must be within 1 of a direct
  // Lanczos resize to that size.
  for (const Case& c : {Case{500, 300}, Case{300, 300}, Case{130, 100}}) {
    const Size s = fit_within(smooth.width, smooth.height, c.max_w, c.max_h);
    RgbaImage fitted = shrink_to_fit(smooth, c.max_w, c.max_h);
    ASSERT_EQ(fitted.width, s.width);
    ASSERT_EQ(fitted.height, s.height);
    EXPECT_LE(max_difference(fitted, resize_lanczos(smooth, s.width, s.height)), 1) << c.max_w << "x" << c.max_h;
  }
}

TEST(IconImage, FitReductionKeepsTheFittedSize) {
  struct Case {
    int w, h, max_w, max_h, expected;
  };
  // The factor is the one whose sides, rounded up, still cover the size fit_within gives, capped
  // at 8. For 3840 x 2160 in 1921 x 1081 the fit is 1921 wide, and half would be 1920, so no
  // reduction is made. An image with zero-size sides gives 1.
  const Case cases[] = {
      {3840, 2160, 1920, 1080, 2},  // exactly half
      {3840, 2160, 1921, 1081, 1},  // half would be a pixel short
      {4000, 3000, 1920, 1080, 2},  // 2000 x 1500 covers 1440 x 1080
      {3841, 2161, 1920, 1080, 2},  // sides rounded up: 1921 x 1081
      {8000, 6000, 100, 100, 8},    // never more than an eighth
      {800, 600, 1920, 1080, 1},    // fits already
      {1, 1, 1920, 1080, 1},       {0, 0, 100, 100, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_reduction(c.w, c.h, c.max_w, c.max_h), c.expected)
        << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
  }
}

TEST(IconImage, LanczosKeepsFlatColourAndTransparency) {
  // Ringing must not tint a flat colour, nor make clear pixels visible.
  RgbaImage flat = solid(256, 256, {12, 200, 99, 255});
  RgbaImage out = resize_lanczos(flat, 96, 96);
  // Every output pixel of a flat opaque picture keeps red exactly 12 and alpha 255: the normalised
  // weights add up to one colour, with no ringing.
  EXPECT_EQ(channel_extrema(out, kRed).min, 12);
  EXPECT_EQ(channel_extrema(out, kRed).max, 12);
  EXPECT_EQ(channel_extrema(out, kAlpha).min, 255);
  // A fully transparent picture stays fully transparent after enlarging.
  EXPECT_EQ(channel_extrema(resize_lanczos(RgbaImage(40, 40), 96, 96), kAlpha).max, 0);
}

TEST(ImageCodec, PngRoundTripsExactlyAndJpegDropsAlpha) {
  RgbaImage img = pattern(37, 21, true);
  std::string png = encode_png(img);
  EXPECT_TRUE(looks_like_complete_png(png));
  // Losing one final byte is enough for looks_like_complete_png to refuse the data.
  EXPECT_FALSE(looks_like_complete_png(png.substr(0, png.size() - 1)));
  RgbaImage back = decode_image(png);
  EXPECT_EQ(back.width, 37);
  EXPECT_EQ(back.pixels, img.pixels);

  // A JPEG has no alpha: a colour stored under alpha 0 comes back opaque, with its red within 3 of
  // 200, not darkened by the alpha.
  RgbaImage photo = solid(64, 48, {200, 100, 50, 0});
  std::string jpeg = encode_jpeg(photo, 82);
  ASSERT_GE(jpeg.size(), 3u);
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  RgbaImage decoded = decode_image(jpeg);
  ASSERT_EQ(decoded.width, 64);
  EXPECT_EQ(channel_extrema(decoded, kAlpha).min, 255) << "JPEG pictures are opaque";
  EXPECT_NEAR(decoded.at(10, 10)[0], 200, 3);

  // Bytes that are no picture, and empty input, decode to an empty picture; encoding an empty
  // picture to PNG throws.
  EXPECT_TRUE(decode_image("not a picture").empty());
  EXPECT_TRUE(decode_image("").empty());
  EXPECT_THROW(encode_png(RgbaImage{}), std::runtime_error);
}

TEST(ImageCodec, PngKeepsEveryPixelWhateverTheRowsHold) {
  // Pictures at the ends of what the row filters take (one pixel, one column,
  // long rows, noise, nothing visible), read back by the system's decoder.
  RgbaImage noise(33, 17);
  // Bytes that change irregularly from one byte to the next, which the row filters cannot predict.
  for (std::size_t i = 0; i < noise.pixels.size(); ++i) {
    noise.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  }
  struct Case {
    const char* name;
    RgbaImage img;
  };
  const Case cases[] = {
      {"one pixel", pattern(1, 1, true, 3)},
      {"one column", pattern(1, 40, true, 4)},
      {"rows of 4096 pixels", pattern(4096, 3, true, 5)},
      {"noise", noise},
      {"nothing visible", RgbaImage(20, 20)},
  };
  for (const auto& c : cases) {
    std::string png = encode_png(c.img);
    EXPECT_TRUE(looks_like_complete_png(png)) << c.name;
    RgbaImage back = decode_image(png);
    EXPECT_EQ(back.width, c.img.width) << c.name;
    EXPECT_EQ(back.pixels, c.img.pixels) << c.name;
  }
  // Compressed, not merely wrapped: a flat icon takes a small fraction of its
  // 36 KB, and so does a shaded one, whose rows must be filtered for that.
  EXPECT_LT(encode_png(solid(96, 96, {40, 90, 200, 255})).size(), 1000u);
  RgbaImage shaded(96, 96);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      std::uint8_t* p = shaded.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 2);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 255;
    }
  }
  // The gradient must also stay under 2000 bytes.
  EXPECT_LT(encode_png(shaded).size(), 2000u);
}

TEST(ImageCodec, JpegFailuresAreErrorsNotTheEndOfTheProcess) {
  // libjpeg's own answer to a picture it cannot take is to exit.
  EXPECT_THROW(encode_jpeg(RgbaImage(70000, 1), 82), std::runtime_error);
  EXPECT_THROW(encode_jpeg(RgbaImage{}, 82), std::runtime_error);
  // A normal picture encodes correctly after the two failures.
  EXPECT_EQ(encode_jpeg(solid(8, 8, {1, 2, 3, 255}), 82).substr(0, 3), "\xFF\xD8\xFF") << "usable again after";
}

TEST(ImageCodec, JpegsDecodeAtTheSmallestScaleThatStillCoversTheFit) {
  // Four coloured quarters, so a scaled decode that lost its place shows.
  RgbaImage quarters = solid(400, 300, {200, 30, 30, 255});
  fill_box(quarters, 200, 0, 400, 150, {30, 200, 30, 255});
  fill_box(quarters, 0, 150, 200, 300, {30, 30, 200, 255});
  fill_box(quarters, 200, 150, 400, 300, {230, 230, 230, 255});
  const std::string jpeg = encode_jpeg(quarters, 95);
  const std::string png = encode_png(quarters);
  struct Case {
    const char* name;
    const std::string& bytes;
    int max_w, max_h, w, h;
  };
  // Traced: 100 x 100 fits 100 x 75, which a quarter gives exactly. 10 x 10 would need more than
  // an eighth, so it stops at 50 x 38, where 300 / 8 = 37.5 rounds up. 201 x 151 fits 201 x 151,
  // and half, 200 wide, is a pixel short, so the picture decodes whole. A PNG always decodes
  // whole.
  const Case cases[] = {
      {"fits already", jpeg, 400, 300, 400, 300},
      {"half", jpeg, 200, 150, 200, 150},
      {"a quarter covers 100 x 75", jpeg, 100, 100, 100, 75},
      {"never below an eighth", jpeg, 10, 10, 50, 38},
      {"half would be a pixel short", jpeg, 201, 151, 400, 300},
      {"other pictures are decoded whole", png, 100, 100, 400, 300},
  };
#ifdef _WIN32
  // A WIC decoder that offers no scaled decode (Wine's) gives the whole
  // picture, and the shrink after it does all the work.
  const bool whole_is_fine = true;
#else
  const bool whole_is_fine = false;
#endif
  // Only where whole_is_fine is set does a full 400 x 300 result pass in place of the scaled size.
  auto whole = [&](const RgbaImage& img) { return whole_is_fine && img.width == 400 && img.height == 300; };
  for (const auto& c : cases) {
    RgbaImage img = decode_image_to_fit(c.bytes, c.max_w, c.max_h);
    if (!whole(img)) {
      ASSERT_EQ(img.width, c.w) << c.name;
      ASSERT_EQ(img.height, c.h) << c.name;
    }
    // q % 2 picks the left or right quarter and q / 2 the top or bottom. The centre of each
    // quarter must keep its colour within 12, allowing for JPEG loss.
    for (int q = 0; q < 4; ++q) {
      const std::vector<int> expected = pixel(quarters, 100 + q % 2 * 200, 75 + q / 2 * 150);
      const std::vector<int> got =
          pixel(img, img.width / 4 + q % 2 * img.width / 2, img.height / 4 + q / 2 * img.height / 2);
      for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], expected[ch], 12) << c.name << ", quarter " << q;
    }
  }
  testing::TempDir dir;
  std::ofstream(dir.file("q.jpg"), std::ios::binary) << jpeg;
  const RgbaImage from_file = load_image_file_to_fit(dir.file("q.jpg"), 200, 150);
  EXPECT_TRUE(from_file.width == 200 || whole(from_file)) << from_file.width;
  // A missing file and bytes that are no picture both give an empty picture, not an exception.
  EXPECT_TRUE(load_image_file_to_fit(dir.file("absent.jpg"), 200, 150).empty());
  EXPECT_TRUE(decode_image_to_fit("not a picture", 200, 150).empty());
}

TEST(ImageCodec, DigestAndBase64FollowThePublishedVectors) {
  struct Case {
    std::string in, md5, b64;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", ""},
      {"a", "0cc175b9c0f1b6a831c399e269772661", "YQ=="},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "YWJj"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "bWVzc2FnZSBkaWdlc3Q="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(md5_hex(c.in), c.md5) << c.in;
    EXPECT_EQ(base64_encode(c.in), c.b64) << c.in;
  }
  // Input bytes that include a zero byte are encoded like any other.
  EXPECT_EQ(base64_encode(std::string("\xff\x00\x10", 3)), "/wAQ");
  EXPECT_EQ(data_uri("image/png", "abc"), "data:image/png;base64,YWJj");
}

TEST(ImageCodec, ImageFileDataUriTakesItsTypeFromTheExtension) {
  testing::TempDir dir;
  dir.write("logo.PNG", "P");
  dir.write("logo.ico", "I");
  dir.write("photo.jpeg", "J");
  struct Case {
    std::string name, expected;
  };
  // The MIME type comes from the extension whatever its case; the file's bytes go in unchanged,
  // "P" becoming "UA==". A missing file gives an empty string.
  const Case cases[] = {
      {"logo.PNG", "data:image/png;base64,UA=="},
      {"logo.ico", "data:image/x-icon;base64,SQ=="},
      {"photo.jpeg", "data:image/jpeg;base64,Sg=="},
      {"absent.png", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(image_file_data_uri(dir.file(c.name)), c.expected) << c.name;
}

TEST(ImageCodec, WallpapersShrinkToFitTheScreenAsJpeg) {
  testing::TempDir dir;
  std::ofstream(dir.file("wide.png"), std::ios::binary) << encode_png(pattern(1500, 500, true));
  std::ofstream(dir.file("small.jpg"), std::ios::binary) << encode_jpeg(pattern(320, 240, false), 90);
  std::ofstream(dir.file("photo.jpg"), std::ios::binary) << encode_jpeg(pattern(1920, 1080, false), 90);
  dir.write("broken.png", "\x89PNG but not really");
  struct Case {
    const char* name;
    int w, h;
  };
  // 1500 x 500 in 960 x 540 becomes 960 x 320. 320 x 240 already fits and is not enlarged. 1920 x
  // 1080 halves to 960 x 540.
  const Case cases[] = {{"wide.png", 960, 320}, {"small.jpg", 320, 240}, {"photo.jpg", 960, 540}};
  for (const auto& c : cases) {
    std::string uri = fitted_jpeg_data_uri(dir.file(c.name), 960, 540, 82);
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(uri.rfind(prefix, 0), 0u) << c.name;
    // Turn the JPEG URI into a PNG one only to reuse the test decoder.
    RgbaImage img = testing::decode_png_uri("data:image/png;base64," + uri.substr(prefix.size()));
    EXPECT_EQ(img.width, c.w) << c.name;
    EXPECT_EQ(img.height, c.h) << c.name;
    // Every result is JPEG, so even the PNG with alpha comes back fully opaque.
    EXPECT_EQ(channel_extrema(img, kAlpha).min, 255) << c.name;
  }
  // Unlike image_file_data_uri, a damaged or missing file throws instead of giving an empty
  // string.
  EXPECT_THROW(fitted_jpeg_data_uri(dir.file("broken.png"), 1920, 1080, 82), std::runtime_error);
  EXPECT_THROW(fitted_jpeg_data_uri(dir.file("absent.png"), 1920, 1080, 82), std::runtime_error);
}

TEST(Placeholder, KindsHaveTheirColoursAndUnknownKindsLookLikeFiles) {
  struct Case {
    const char* kind;
    std::vector<int> centre;
  };
  // An unknown kind, and the empty kind, are drawn like a file.
  const Case cases[] = {
      {"folder", {79, 140, 255, 230}}, {"app", {168, 119, 255, 230}},     {"missing", {255, 94, 108, 230}},
      {"file", {140, 147, 163, 230}},  {"printer", {140, 147, 163, 230}}, {"", {140, 147, 163, 230}},
  };
  for (const auto& c : cases) {
    RgbaImage img = draw_placeholder(c.kind, 96);
    ASSERT_EQ(img.width, 96);
    EXPECT_EQ(pixel(img, 48, 48), c.centre) << c.kind;
    // The body has alpha 230 from 9 through 87 on a 96 px side, leaving 9 px clear on each edge.
    // The corner at (10, 10) falls outside the rounding, while (14, 14) is inside it.
    EXPECT_EQ(img.at(48, 8)[3], 0) << c.kind << ": the pad of 9 stays clear";
    EXPECT_EQ(img.at(48, 9)[3], 230) << c.kind << ": the edge starts at 9";
    EXPECT_EQ(img.at(87, 48)[3], 230) << c.kind << ": the far edge is 96 - 9";
    EXPECT_EQ(img.at(88, 48)[3], 0) << c.kind;
    EXPECT_EQ(img.at(10, 10)[3], 0) << c.kind << ": the corner is rounded";
    EXPECT_GT(img.at(14, 14)[3], 0) << c.kind;
  }
}

TEST(IcoFile, TheLargestPictureWins) {
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  struct Case {
    const char* name;
    std::vector<testing::IcoEntry> entries;
    int side;
    std::vector<int> colour;
  };
  // The second field of an entry marks it as stored as PNG instead of as a bitmap. The largest
  // side wins whatever the order and whatever the mix of PNG and bitmap entries.
  const std::vector<Case> cases = {
      {"largest in the middle, all bitmaps",
       {{solid(16, 16, red)}, {solid(48, 48, green)}, {solid(32, 32, blue)}},
       48,
       {0, 255, 0, 255}},
      {"a 256 px PNG among bitmaps",
       {{solid(32, 32, red)}, {solid(256, 256, blue), true}, {solid(48, 48, green)}},
       256,
       {0, 0, 255, 255}},
      {"PNG pictures only", {{solid(64, 64, green), true}, {solid(24, 24, red), true}}, 64, {0, 255, 0, 255}},
      {"a single picture", {{solid(20, 20, red)}}, 20, {255, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    RgbaImage img = decode_largest_ico_picture(testing::make_ico(c.entries));
    ASSERT_EQ(img.width, c.side) << c.name;
    EXPECT_EQ(pixel(img, c.side / 2, c.side / 2), c.colour) << c.name;
  }
}

TEST(IcoFile, DamagedFilesGiveNothing) {
  std::string good = testing::make_ico({{solid(16, 16, {1, 2, 3, 255})}});
  // Cutting 100 bytes leaves the directory pointing past the end of the file.
  std::string truncated = good.substr(0, good.size() - 100);
  std::string wrong_type = good;
  // Byte 2 holds the file's type; 2 marks a cursor, which is refused.
  wrong_type[2] = 2;  // a cursor file
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 6)},
      {"picture past the end of the file", truncated},
      {"not an icon", "PK\3\4 zip"},
      {"cursor", wrong_type},
  };
  // Each damaged input gives no picture instead of throwing.
  for (const auto& c : cases) EXPECT_FALSE(largest_ico_picture(c.bytes)) << c.name;
}

}  // namespace
}  // namespace quillet::icons
