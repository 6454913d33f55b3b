// Well-formed UTF-8, as the JSON library reads and writes it: what the fast
// reader and writer of fences.json accept must be exactly what it accepts.
#pragma once

#include <cstddef>

namespace quillet {

// The length of the well-formed sequence that starts at `p` (a byte of 0x80 or
// above) and ends by `end`; 0 when there is none. Overlong forms, surrogates
// and code points above U+10FFFF are not well formed.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  auto follows = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return static_cast<std::size_t>(end - p) > i && p[i] >= lo && p[i] <= hi;
  };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return follows(1) ? 2 : 0;
  if (c == 0xE0) return follows(1, 0xA0) && follows(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return follows(1) && follows(2) ? 3 : 0;
  if (c == 0xED) return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
  if (c == 0xF0) return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return follows(1) && follows(2) && follows(3) ? 4 : 0;
  if (c == 0xF4) return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
  return 0;
}

}  // namespace quillet
