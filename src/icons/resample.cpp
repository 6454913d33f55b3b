// Resampling: the Lanczos filter every icon and wallpaper goes through, the
// box average that takes large integer factors off a shrink first, and the
// icon finishing built on them.
//
// Pixels are handled four channels at a time in GCC/Clang vector types, which
// both compilers turn into SIMD code for any target without tying the code to
// one instruction set.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "icons/rgba_image.h"

namespace quillet::icons {

namespace {

using Pixel = float __attribute__((vector_size(16)));  // premultiplied r, g, b, alpha
using Lanes = std::int32_t __attribute__((vector_size(16)));
using Wide = std::uint32_t __attribute__((vector_size(16)));
using Half = std::uint16_t __attribute__((vector_size(16)));

// Four pixels with each channel in a vector of its own: red, green and blue
// times alpha (to 65025), and alpha.
struct Planes {
  Wide r, g, b, a;
};

// Byte order within the 16-bit lanes below.
static_assert(std::endian::native == std::endian::little);

// The four pixels at `src`. Widening bytes one by one compiles to scalar code
// on plain x86-64; masks and shifts on wider lanes stay in vector registers.
Planes weighted_planes(const std::uint8_t* src) {
  Half v;
  std::memcpy(&v, src, sizeof v);
  const Half even = v & 0xff;  // red, blue
  const Half odd = v >> 8;     // green, alpha
  const Wide alpha = reinterpret_cast<Wide>(odd) >> 16;
  const auto rb = reinterpret_cast<Wide>(even * reinterpret_cast<Half>(alpha | (alpha << 16)));
  const auto ga = reinterpret_cast<Wide>(odd * reinterpret_cast<Half>(alpha | 0x10000u));
  return {rb & 0xffff, ga & 0xffff, rb >> 16, ga >> 16};
}

Pixel to_floats(Wide v) { return __builtin_convertvector(reinterpret_cast<Lanes>(v), Pixel); }

// The filter loops are where resizing spends its time. On x86-64 ELF systems
// they are built twice, for the baseline and for AVX2, and the loader picks
// what the processor runs: two pixels to a 32-byte vector, twice the work an
// instruction. Elsewhere the 32-byte vectors compile to pairs of 16-byte ones.
#if defined(__x86_64__) && defined(__ELF__)
#define QUILLET_FILTER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLET_FILTER_CLONES
#endif

using Pair = float __attribute__((vector_size(32)));  // two pixels

// Loads and stores through references, not return values: a 32-byte vector
// returned from code built for the baseline would have a different ABI.
void load(Pair& v, const Pixel* p) { std::memcpy(&v, p, sizeof v); }
void store(Pixel* p, const Pair& v) { std::memcpy(p, &v, sizeof v); }
Pixel fold(const Pair& v) {
  Pixel lo, hi;
  std::memcpy(&lo, &v, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
  return lo + hi;
}

constexpr double kLobes = 3.0;

// Lanczos weights of n taps, the first on input pixel `lo`, around `center`,
// the kernel widened by `scale`: sinc(x) * sinc(x / 3), with sin(pi x) taken
// from sin(pi x / 3) by the triple-angle identity and sin(pi x / 3) carried
// from tap to tap by the angle-sum identities, so a whole run costs one sine
// and cosine rather than two sines a tap.
void lanczos_run(int lo, double center, double scale, int n, double* out) {
  constexpr double kPi = std::numbers::pi;
  const double turn = kPi / (kLobes * scale);
  const double sin_turn = std::sin(turn), cos_turn = std::cos(turn);
  const double first = kPi * (lo - center + 0.5) / scale / kLobes;
  double s = std::sin(first), c = std::cos(first);
  for (int i = 0; i < n; ++i) {
    const double x = (lo + i - center + 0.5) / scale;
    if (std::abs(x) < 1e-6) {
      // 1 to within 2e-12; the carried sine is too coarse this close to 0.
      out[i] = 1.0;
    } else if (x <= -kLobes || x >= kLobes) {
      out[i] = 0.0;
    } else {
      const double px = kPi * x;
      out[i] = (3.0 * s - 4.0 * s * s * s) * s * kLobes / (px * px);
    }
    const double next = s * cos_turn + c * sin_turn;
    c = c * cos_turn - s * sin_turn;
    s = next;
  }
}

// For each output position along one axis: the first input pixel that
// contributes and the normalised weights of it and the following ones.
// Weights are stored as whole pixels (the weight in all four lanes) and each
// output's list is padded with zero weights to a multiple of four, so the
// filter loops run in fixed steps; the inputs they read past the end must be
// zero.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;   // weights that matter
  std::vector<int> padded;  // count rounded up to a multiple of four
  std::vector<Pixel> weights;
  int stride = 0;
  int window = 0;  // input rows that must be at hand at once, going in order
};

// `extent` is how far the input reaches, in its pixels: in_size, or less when
// its last pixel stands for less than a whole one (a block average cut short
// at the edge).
Taps compute_taps(int in_size, double extent, int out_size) {
  Taps t;
  const double scale = extent / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLobes * filter_scale;
  t.stride = (static_cast<int>(std::ceil(support)) * 2 + 1 + 3) & ~3;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.padded.resize(out_size);
  t.weights.assign(static_cast<std::size_t>(out_size) * t.stride, Pixel{});
  std::vector<double> w(t.stride);
  int reach = 0;
  for (int o = 0; o < out_size; ++o) {
    const double center = (o + 0.5) * scale;
    int lo = std::max(static_cast<int>(std::floor(center - support + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(center + support + 0.5)), in_size);
    int n = std::min(hi - lo, t.stride);
    lanczos_run(lo, center, filter_scale, n, w.data());
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += w[i];
    // Taps at the ends that land on the kernel's zeros (all of them but one
    // when the scale is 1) add only work.
    constexpr double kNegligible = 1e-9;
    int skip = 0;
    while (n - skip > 1 && std::abs(w[skip]) < kNegligible * std::abs(total)) ++skip;
    while (n - skip > 1 && std::abs(w[n - 1]) < kNegligible * std::abs(total)) --n;
    Pixel* out = t.weights.data() + static_cast<std::size_t>(o) * t.stride;
    for (int i = skip; i < n; ++i) {
      const auto v = static_cast<float>(total != 0.0 ? w[i] / total : 0.0);
      out[i - skip] = Pixel{v, v, v, v};
    }
    lo += skip;
    n -= skip;
    t.first[o] = lo;
    t.count[o] = n;
    t.padded[o] = (n + 3) & ~3;
    reach = std::max(reach, lo + n);
    t.window = std::max(t.window, reach - lo);
  }
  return t;
}

Pixel clamp(Pixel v, Pixel lo, Pixel hi) {
  v = v < lo ? lo : v;
  return v > hi ? hi : v;
}

// The picture a resize reads: `box` of `img`, with its corner at (x, y) on an
// otherwise transparent canvas of width x height. Icons are resized this way
// straight from the extracted picture, without building the squared copy.
struct Canvas {
  const RgbaImage& img;
  Box box;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double extent_x = 0;
  double extent_y = 0;
};

// Four pixels premultiplied into `out`; their alphas or'ed into `coverage`.
inline void premultiply_quad(const std::uint8_t* src, Pixel* out, Wide& coverage) {
  const Planes p = weighted_planes(src);
  coverage |= p.a;
  constexpr float kUnit = 1.0f / 255.0f;
  const Pixel r = to_floats(p.r) * kUnit;
  const Pixel g = to_floats(p.g) * kUnit;
  const Pixel b = to_floats(p.b) * kUnit;
  const Pixel a = to_floats(p.a);
  // Planes back to pixels: a 4 x 4 transpose.
  const Pixel rg_lo = __builtin_shufflevector(r, g, 0, 4, 1, 5);
  const Pixel ba_lo = __builtin_shufflevector(b, a, 0, 4, 1, 5);
  const Pixel rg_hi = __builtin_shufflevector(r, g, 2, 6, 3, 7);
  const Pixel ba_hi = __builtin_shufflevector(b, a, 2, 6, 3, 7);
  out[0] = __builtin_shufflevector(rg_lo, ba_lo, 0, 1, 4, 5);
  out[1] = __builtin_shufflevector(rg_lo, ba_lo, 2, 3, 6, 7);
  out[2] = __builtin_shufflevector(rg_hi, ba_hi, 0, 1, 4, 5);
  out[3] = __builtin_shufflevector(rg_hi, ba_hi, 2, 3, 6, 7);
}

// Row `row` of the canvas, premultiplied, into `out` (canvas width plus the
// zero padding the taps read). False when the row is wholly transparent.
bool load_row(const Canvas& c, int row, Pixel* out) {
  const int sy = row - c.y + c.box.y0;
  if (sy < c.box.y0 || sy >= c.box.y1) return false;
  const std::uint8_t* src = c.img.at(c.box.x0, sy);
  Pixel* dst = out + c.x;
  const int width = c.box.width();
  Wide coverage{};
  int i = 0;
  for (; i + 4 <= width; i += 4) premultiply_quad(src + static_cast<std::size_t>(i) * 4, dst + i, coverage);
  if (i < width) {
    std::uint8_t tail[16] = {};
    std::memcpy(tail, src + static_cast<std::size_t>(i) * 4, static_cast<std::size_t>(width - i) * 4);
    Pixel quad[4];
    premultiply_quad(tail, quad, coverage);
    std::copy(quad, quad + (width - i), dst + i);
  }
  return (coverage[0] | coverage[1] | coverage[2] | coverage[3]) != 0;
}

// Clamped between the passes (alpha to its range, colour so that it stays
// within range once divided by alpha), as image libraries keep 8-bit pictures
// between them: the overshoot of the first pass at hard edges does not feed
// the second.
Pixel clamp_between(Pixel acc) {
  const Pixel alpha = clamp(__builtin_shufflevector(acc, acc, 3, 3, 3, 3), Pixel{}, Pixel{255, 255, 255, 255});
  return clamp(acc, Pixel{}, alpha);
}

// One canvas row filtered across to the output width, two outputs at a time
// with two sums each in flight, so no addition waits for the one before.
QUILLET_FILTER_CLONES
void filter_across(const Pixel* row, const Taps& h, Pixel* out, int width) {
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    const Pixel* w0 = h.weights.data() + static_cast<std::size_t>(x) * h.stride;
    const Pixel* w1 = w0 + h.stride;
    const Pixel* p0 = row + h.first[x];
    const Pixel* p1 = row + h.first[x + 1];
    // Past its own taps each output's weights are zero.
    const int n = std::max(h.padded[x], h.padded[x + 1]);
    Pair a0{}, a1{}, b0{}, b1{};
    for (int i = 0; i < n; i += 4) {
      Pair w, p;
      load(w, w0 + i);
      load(p, p0 + i);
      a0 += w * p;
      load(w, w0 + i + 2);
      load(p, p0 + i + 2);
      a1 += w * p;
      load(w, w1 + i);
      load(p, p1 + i);
      b0 += w * p;
      load(w, w1 + i + 2);
      load(p, p1 + i + 2);
      b1 += w * p;
    }
    out[x] = clamp_between(fold(a0 + a1));
    out[x + 1] = clamp_between(fold(b0 + b1));
  }
  if (x < width) {
    const Pixel* w = h.weights.data() + static_cast<std::size_t>(x) * h.stride;
    const Pixel* p = row + h.first[x];
    Pixel a{};
    for (int i = 0; i < h.padded[x]; ++i) a += w[i] * p[i];
    out[x] = clamp_between(a);
  }
}

// Four premultiplied pixels as straight 8-bit ones.
Wide unpremultiply_quad(const Pixel* acc) {
  // Pixels to planes: a 4 x 4 transpose.
  const Pixel lo01 = __builtin_shufflevector(acc[0], acc[1], 0, 4, 1, 5);
  const Pixel lo23 = __builtin_shufflevector(acc[2], acc[3], 0, 4, 1, 5);
  const Pixel hi01 = __builtin_shufflevector(acc[0], acc[1], 2, 6, 3, 7);
  const Pixel hi23 = __builtin_shufflevector(acc[2], acc[3], 2, 6, 3, 7);
  const Pixel r = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
  const Pixel g = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
  const Pixel b = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
  const Pixel a = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
  // Divide by the unclamped alpha: the colour stays true even where the
  // kernel's ringing pushes alpha past the ends of its range. No alpha, no
  // colour.
  const Pixel scale = a > 0 ? 255.0f / a : Pixel{};
  const Pixel top = {255, 255, 255, 255};
  auto byte = [&](Pixel v) {
    return reinterpret_cast<Wide>(__builtin_convertvector(clamp(v, Pixel{}, top) + 0.5f, Lanes));
  };
  return byte(r * scale) | byte(g * scale) << 8 | byte(b * scale) << 16 | byte(a) << 24;
}

void store_row(const Pixel* acc, int width, std::uint8_t* out) {
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const Wide v = unpremultiply_quad(acc + x);
    std::memcpy(out + static_cast<std::size_t>(x) * 4, &v, sizeof v);
  }
  if (x < width) {
    Pixel quad[4] = {};
    std::copy(acc + x, acc + width, quad);
    const Wide v = unpremultiply_quad(quad);
    std::memcpy(out + static_cast<std::size_t>(x) * 4, &v, static_cast<std::size_t>(width - x) * 4);
  }
}

// The weighted sum of `count` filtered rows at each of `width` positions,
// eight at a time: each weight and row is fetched once for all eight, and four
// sums are in flight.
QUILLET_FILTER_CLONES
void filter_down(const Pixel* const* rows, const Pixel* w, int count, int width, Pixel* out) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    Pair a0{}, a1{}, a2{}, a3{};
    for (int i = 0; i < count; ++i) {
      const float f = w[i][0];
      const Pair wi = {f, f, f, f, f, f, f, f};
      const Pixel* r = rows[i] + x;
      Pair v;
      load(v, r);
      a0 += wi * v;
      load(v, r + 2);
      a1 += wi * v;
      load(v, r + 4);
      a2 += wi * v;
      load(v, r + 6);
      a3 += wi * v;
    }
    store(out + x, a0);
    store(out + x + 2, a1);
    store(out + x + 4, a2);
    store(out + x + 6, a3);
  }
  for (; x < width; ++x) {
    Pixel a{};
    for (int i = 0; i < count; ++i) a += w[i] * rows[i][x];
    out[x] = a;
  }
}

RgbaImage resample(const Canvas& c, int width, int height) {
  const Taps h = compute_taps(c.width, c.extent_x, width);
  // A square resized to a square, as every icon is, needs the taps once.
  const bool same = c.height == c.width && c.extent_y == c.extent_x && height == width;
  const Taps own_v = same ? Taps{} : compute_taps(c.height, c.extent_y, height);
  const Taps& v = same ? h : own_v;

  std::vector<Pixel> row(static_cast<std::size_t>(c.width) + h.stride);
  // The filtered rows the vertical pass still needs, kept in a ring so the
  // intermediate picture is never held whole.
  const auto ring = static_cast<std::size_t>(v.window);
  std::vector<Pixel> across(ring * width);
  std::vector<const Pixel*> rows(v.stride);
  std::vector<Pixel> acc(width);
  int next = 0;

  RgbaImage result(width, height);
  for (int y = 0; y < height; ++y) {
    for (; next < v.first[y] + v.count[y]; ++next) {
      Pixel* out = across.data() + (next % ring) * width;
      if (load_row(c, next, row.data())) {
        filter_across(row.data(), h, out, width);
      } else {
        std::fill(out, out + width, Pixel{});
      }
    }
    for (int i = 0; i < v.count[y]; ++i) rows[i] = across.data() + ((v.first[y] + i) % ring) * width;
    filter_down(rows.data(), v.weights.data() + static_cast<std::size_t>(y) * v.stride, v.count[y], width, acc.data());
    store_row(acc.data(), width, result.at(0, y));
  }
  return result;
}

// Largest box factor: the sums of a block's colour times alpha stay within
// 31 bits, so they convert to floats as signed integers.
constexpr int kMaxBoxFactor = 128;

void add(Planes& to, const Planes& p) {
  to.r += p.r;
  to.g += p.g;
  to.b += p.b;
  to.a += p.a;
}

// Alpha-weighted sums, one plane per channel, of every column of `rows`
// picture rows from y0: four columns a vector. Each column's sum is built in
// registers and stored once.
void sum_columns(const RgbaImage& img, int y0, int rows, std::vector<Planes>& columns) {
  const int whole = img.width / 4;
  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  const std::uint8_t* top = img.at(0, y0);
  for (int q = 0; q < whole; ++q) {
    const std::uint8_t* src = top + static_cast<std::size_t>(q) * 16;
    Planes sum = weighted_planes(src);
    for (int y = 1; y < rows; ++y) add(sum, weighted_planes(src + y * stride));
    columns[q] = sum;
  }
  for (std::size_t q = whole; q < columns.size(); ++q) columns[q] = Planes{};
  if (img.width % 4 != 0) {
    for (int y = 0; y < rows; ++y) {
      std::uint8_t tail[16] = {};
      std::memcpy(tail, top + y * stride + static_cast<std::size_t>(whole) * 16,
                  static_cast<std::size_t>(img.width % 4) * 4);
      add(columns[whole], weighted_planes(tail));
    }
  }
}

// Column sums added up `factor` at a time: four blocks a vector.
void sum_blocks(const std::vector<Planes>& columns, int width, int factor, std::vector<Planes>& blocks) {
  if (factor == 2) {
    // Neighbouring columns are neighbouring lanes: add the even ones to the odd.
    auto pairs = [](Wide lo, Wide hi) {
      return __builtin_shufflevector(lo, hi, 0, 2, 4, 6) + __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    };
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      const Planes& lo = columns[2 * j];
      const Planes& hi = columns[2 * j + 1];
      blocks[j] = {pairs(lo.r, hi.r), pairs(lo.g, hi.g), pairs(lo.b, hi.b), pairs(lo.a, hi.a)};
    }
    return;
  }
  std::fill(blocks.begin(), blocks.end(), Planes{});
  for (int x = 0; x < width; ++x) {
    const Planes& from = columns[x / 4];
    Planes& to = blocks[x / factor / 4];
    const int i = x % 4;
    const int o = x / factor % 4;
    to.r[o] += from.r[i];
    to.g[o] += from.g[i];
    to.b[o] += from.b[i];
    to.a[o] += from.a[i];
  }
}

}  // namespace

RgbaImage resize_lanczos(const RgbaImage& img, int width, int height) {
  if (img.empty() || width <= 0 || height <= 0) return {};
  const Canvas whole{img,
                     Box{0, 0, img.width, img.height},
                     0,
                     0,
                     img.width,
                     img.height,
                     static_cast<double>(img.width),
                     static_cast<double>(img.height)};
  return resample(whole, width, height);
}

RgbaImage box_reduce(const RgbaImage& img, int factor) {
  if (img.empty() || factor <= 1) return img;
  factor = std::min(factor, kMaxBoxFactor);
  const int out_w = (img.width + factor - 1) / factor;
  const int out_h = (img.height + factor - 1) / factor;
  const auto quads = static_cast<std::size_t>((out_w + 3) / 4);
  // Room for whole quads of blocks, each of `factor` columns.
  std::vector<Planes> columns(quads * factor);
  std::vector<Planes> blocks(quads);
  std::vector<Wide> packed(quads);
  RgbaImage out(out_w, out_h);
  for (int oy = 0; oy < out_h; ++oy) {
    const int y0 = oy * factor;
    const int rows = std::min(factor, img.height - y0);
    sum_columns(img, y0, rows, columns);
    sum_blocks(columns, img.width, factor, blocks);
    // One over the pixels in each block: all alike but in the last quad,
    // where the right edge can leave blocks short of pixels (or empty, past it).
    const Pixel per_pixel = Pixel{} + 1.0f / static_cast<float>(rows * factor);
    for (std::size_t j = 0; j < quads; ++j) {
      Pixel inverse = per_pixel;
      if (j + 1 == quads) {
        const Lanes cols = img.width - (static_cast<int>(j) * 4 + Lanes{0, 1, 2, 3}) * factor;
        const Pixel count = __builtin_convertvector((cols < factor ? cols : factor) * rows, Pixel);
        inverse = count > 0 ? 1.0f / count : Pixel{};
      }
      const Pixel alpha = to_floats(blocks[j].a);
      const Pixel unweight = alpha > 0 ? 1.0f / alpha : Pixel{};
      auto byte = [](Pixel v) { return reinterpret_cast<Wide>(__builtin_convertvector(v + 0.5f, Lanes)); };
      packed[j] = byte(to_floats(blocks[j].r) * unweight) | byte(to_floats(blocks[j].g) * unweight) << 8 |
                  byte(to_floats(blocks[j].b) * unweight) << 16 | byte(alpha * inverse) << 24;
    }
    std::memcpy(out.at(0, oy), packed.data(), static_cast<std::size_t>(out_w) * 4);
  }
  return out;
}

RgbaImage shrink_to_fit(const RgbaImage& img, int max_w, int max_h) {
  const Size s = fit_within(img.width, img.height, max_w, max_h);
  if (s.width == img.width && s.height == img.height) return img;
  // Averaging whole blocks first does most of a large shrink for a fraction of
  // the filter's cost; the filter then takes the rest, from a picture still at
  // least as large as the result.
  const int factor = std::min({img.width / s.width, img.height / s.height, kMaxBoxFactor});
  if (factor < 2) return resize_lanczos(img, s.width, s.height);
  RgbaImage reduced = box_reduce(img, factor);
  if (reduced.width == s.width && reduced.height == s.height) return reduced;
  // A block cut short at the edge stands for less than a whole pixel's width
  // of the picture, so the filter maps by the exact extent, not the pixel count.
  const Canvas whole{reduced,
                     Box{0, 0, reduced.width, reduced.height},
                     0,
                     0,
                     reduced.width,
                     reduced.height,
                     static_cast<double>(img.width) / factor,
                     static_cast<double>(img.height) / factor};
  return resample(whole, s.width, s.height);
}

RgbaImage finalize_icon(const RgbaImage& input, int side) {
  if (input.empty() || side <= 0) return {};
  // A fully transparent picture is kept whole.
  const Box box = alpha_bbox(input).value_or(Box{0, 0, input.width, input.height});
  const int square = std::max(box.width(), box.height());
  const Canvas canvas{input,  box,    (square - box.width()) / 2,  (square - box.height()) / 2,
                      square, square, static_cast<double>(square), static_cast<double>(square)};
  if (square != side) return resample(canvas, side, side);
  RgbaImage out(square, square);
  for (int y = 0; y < box.height(); ++y) {
    std::memcpy(out.at(canvas.x, canvas.y + y), input.at(box.x0, box.y0 + y),
                static_cast<std::size_t>(box.width()) * 4);
  }
  return out;
}

}  // namespace quillet::icons
