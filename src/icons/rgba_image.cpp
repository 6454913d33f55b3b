#include "icons/rgba_image.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillet::icons {

RgbaImage::RgbaImage(int w, int h)
    : width(std::max(w, 0)), height(std::max(h, 0)), pixels(static_cast<std::size_t>(width) * height * 4, 0) {}

Extrema channel_extrema(const RgbaImage& img, Channel channel) {
  if (img.empty()) return {};
  Extrema e{255, 0};
  for (std::size_t i = channel; i < img.pixels.size(); i += 4) {
    e.min = std::min(e.min, img.pixels[i]);
    e.max = std::max(e.max, img.pixels[i]);
  }
  return e;
}

std::optional<Box> alpha_bbox(const RgbaImage& img) {
  Box b{img.width, img.height, -1, -1};
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      if (img.at(x, y)[3] == 0) continue;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  }
  if (b.x1 < 0) return std::nullopt;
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
  int sx0 = std::max(0, -x);
  int sy0 = std::max(0, -y);
  int sx1 = std::min(src.width, dst.width - x);
  int sy1 = std::min(src.height, dst.height - y);
  if (sx0 >= sx1) return;
  for (int sy = sy0; sy < sy1; ++sy) {
    std::copy(src.at(sx0, sy), src.at(sx0, sy) + (sx1 - sx0) * 4, dst.at(sx0 + x, sy + y));
  }
}

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return (x > -kLobes && x < kLobes) ? sinc(x) * sinc(x / kLobes) : 0.0; }

// For each output position along one axis: the first input pixel that
// contributes and the normalised weights of it and the following ones.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // out_size * stride
  int stride = 0;
};

Taps compute_taps(int in_size, int out_size) {
  Taps t;
  double scale = static_cast<double>(in_size) / out_size;
  double filter_scale = std::max(scale, 1.0);
  double support = kLobes * filter_scale;
  t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(static_cast<std::size_t>(out_size) * t.stride, 0.0f);
  std::vector<double> w(t.stride);
  for (int o = 0; o < out_size; ++o) {
    double center = (o + 0.5) * scale;
    int lo = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
    int hi = std::min(static_cast<int>(std::floor(center + support + 0.5)), in_size);
    int n = std::min(hi - lo, t.stride);
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      w[i] = lanczos((lo + i - center + 0.5) / filter_scale);
      total += w[i];
    }
    t.first[o] = lo;
    t.count[o] = n;
    for (int i = 0; i < n; ++i) {
      t.weights[static_cast<std::size_t>(o) * t.stride + i] = static_cast<float>(total != 0.0 ? w[i] / total : 0.0);
    }
  }
  return t;
}

std::uint8_t clamp_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

RgbaImage resize_lanczos(const RgbaImage& img, int width, int height) {
  if (img.empty() || width <= 0 || height <= 0) return {};
  const int in_w = img.width;
  const int in_h = img.height;

  // Premultiplied floats, so the filter mixes colour in proportion to coverage.
  std::vector<float> src(static_cast<std::size_t>(in_w) * in_h * 4);
  for (std::size_t i = 0; i < src.size(); i += 4) {
    float a = img.pixels[i + 3];
    src[i] = img.pixels[i] * a / 255.0f;
    src[i + 1] = img.pixels[i + 1] * a / 255.0f;
    src[i + 2] = img.pixels[i + 2] * a / 255.0f;
    src[i + 3] = a;
  }

  Taps h = compute_taps(in_w, width);
  std::vector<float> mid(static_cast<std::size_t>(width) * in_h * 4, 0.0f);
  for (int y = 0; y < in_h; ++y) {
    const float* row = src.data() + static_cast<std::size_t>(y) * in_w * 4;
    float* out = mid.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const float* w = h.weights.data() + static_cast<std::size_t>(x) * h.stride;
      const float* p = row + static_cast<std::size_t>(h.first[x]) * 4;
      float acc[4] = {0, 0, 0, 0};
      for (int i = 0; i < h.count[x]; ++i, p += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += w[i] * p[c];
      }
      // Clamped between the passes (alpha to its range, colour so that it
      // stays within range once divided by alpha), as image libraries keep
      // 8-bit pictures between them: the overshoot of the first pass at hard
      // edges does not feed the second.
      float* o = out + static_cast<std::size_t>(x) * 4;
      o[3] = std::clamp(acc[3], 0.0f, 255.0f);
      for (int c = 0; c < 3; ++c) o[c] = std::clamp(acc[c], 0.0f, o[3]);
    }
  }

  Taps v = compute_taps(in_h, height);
  RgbaImage result(width, height);
  const std::size_t row_len = static_cast<std::size_t>(width) * 4;
  std::vector<float> acc(row_len);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = v.weights.data() + static_cast<std::size_t>(y) * v.stride;
    for (int i = 0; i < v.count[y]; ++i) {
      const float* row = mid.data() + static_cast<std::size_t>(v.first[y] + i) * row_len;
      for (std::size_t k = 0; k < row_len; ++k) acc[k] += w[i] * row[k];
    }
    std::uint8_t* out = result.at(0, y);
    for (std::size_t k = 0; k < row_len; k += 4) {
      float a = acc[k + 3];
      if (a <= 0.0f) {
        out[k] = out[k + 1] = out[k + 2] = out[k + 3] = 0;
        continue;
      }
      // Divide by the unclamped alpha: the colour stays true even where the
      // kernel's ringing pushes alpha past the ends of its range.
      for (int c = 0; c < 3; ++c) out[k + c] = clamp_byte(acc[k + c] * 255.0f / a);
      out[k + 3] = clamp_byte(a);
    }
  }
  return result;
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
  if (static_cast<double>(max_w) / max_h >= aspect) {
    int nw = round_side(max_h * aspect, [&](double n) { return std::abs(aspect - n / max_h); });
    return {nw, max_h};
  }
  int nh = round_side(max_w / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - max_w / n); });
  return {max_w, nh};
}

RgbaImage shrink_to_fit(const RgbaImage& img, int max_w, int max_h) {
  Size s = fit_within(img.width, img.height, max_w, max_h);
  if (s.width == img.width && s.height == img.height) return img;
  return resize_lanczos(img, s.width, s.height);
}

std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
}

void alpha_from_mask(RgbaImage& color, const RgbaImage* mask) {
  if (color.empty() || channel_extrema(color, kAlpha).max != 0) return;
  bool use_mask = mask && mask->width == color.width && mask->height == color.height;
  for (std::size_t i = 0; i < color.pixels.size(); i += 4) {
    std::uint8_t alpha = 255;
    if (use_mask) {
      const std::uint8_t* m = mask->pixels.data() + i;
      alpha = luma(m[0], m[1], m[2]) > 127 ? 0 : 255;
    }
    color.pixels[i + 3] = alpha;
  }
}

bool nonblank(const RgbaImage& img) { return !img.empty() && channel_extrema(img, kAlpha).max > 16; }

RgbaImage finalize_icon(const RgbaImage& input, int side) {
  if (input.empty()) return {};
  RgbaImage img = input;
  if (auto box = alpha_bbox(img)) img = crop(img, *box);
  if (img.empty()) return {};
  if (img.width != img.height) {
    int square = std::max(img.width, img.height);
    RgbaImage canvas(square, square);
    paste(canvas, img, (square - img.width) / 2, (square - img.height) / 2);
    img = std::move(canvas);
  }
  if (img.width != side) img = resize_lanczos(img, side, side);
  return img;
}

}  // namespace quillet::icons
