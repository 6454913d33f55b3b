// The size an image is shrunk to when it must fit a box: the aspect ratio is
// kept, the result is never larger than the image, and each side is rounded to
// whichever neighbouring whole number keeps the ratio closest (at least 1).
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillet {

inline std::pair<int, int> fit_within(int w, int h, int max_w, int max_h) {
  if (w <= 0 || h <= 0 || max_w <= 0 || max_h <= 0) return {w, h};
  if (w <= max_w && h <= max_h) return {w, h};
  double aspect = static_cast<double>(w) / h;
  auto closest = [](double n, auto error) {
    double lo = std::floor(n), hi = std::ceil(n);
    return std::max(static_cast<int>(error(lo) <= error(hi) ? lo : hi), 1);
  };
  int x = max_w, y = max_h;
  if (static_cast<double>(x) / y >= aspect) {
    x = closest(y * aspect, [&](double n) { return std::abs(aspect - n / y); });
  } else {
    y = closest(x / aspect, [&](double n) { return n == 0 ? 0.0 : std::abs(aspect - x / n); });
  }
  return {x, y};
}

}  // namespace quillet
