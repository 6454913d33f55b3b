// The bytes a JSON string holds as they are: printable ASCII but the quote
// and the backslash (DEL included, as the JSON library takes and writes it).
// fences.json is mostly such runs, so the fast reader and writer skip them a
// word at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillet {

inline bool is_plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

// Eight bytes as one word, to test them together.
inline std::uint64_t word_at(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Moves `p` to the first of the bytes marked in `marked` (a high bit or any
// bit of each), a word read at `p`: found from the mask where bytes are
// stored least significant first; elsewhere left for the caller's byte loop.
// Marks after the first may be spurious, never one before it.
inline const unsigned char* to_first_marked(const unsigned char* p, std::uint64_t marked) {
  if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(marked) / 8;
  return p;
}

// The end of the run of plain bytes from `p`.
inline const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kHighs = kEveryByte * 0x80;
  // Bit tricks marking the bytes that are zero, or below a bound: a borrow
  // can mark a later byte too, never an earlier one.
  auto zero_bytes = [](std::uint64_t v) { return (v - kEveryByte) & ~v & kHighs; };
  while (end - p >= 8) {
    const std::uint64_t w = word_at(p);
    const std::uint64_t marked = (w & kHighs) | ((w - kEveryByte * 0x20) & ~w & kHighs) |
                                 zero_bytes(w ^ (kEveryByte * '"')) | zero_bytes(w ^ (kEveryByte * '\\'));
    if (marked != 0) {
      p = to_first_marked(p, marked);
      break;
    }
    p += 8;
  }
  while (p < end && is_plain_byte(*p)) ++p;
  return p;
}

}  // namespace quillet
