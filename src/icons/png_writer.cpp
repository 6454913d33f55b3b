#include "icons/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quillet::icons {

namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void put32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// Sixteen bytes of a row at a time, as eight 16-bit lanes of the even bytes
// and eight of the odd ones: every filter works on bytes four apart, so the
// two halves never mix, and widening bytes this way stays in vector registers.
using Lanes = std::int16_t __attribute__((vector_size(16)));
using Unsigned = std::uint16_t __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little);

struct Split {
  Lanes even, odd;
};

Split split(const std::uint8_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return {v & 0xff, reinterpret_cast<Lanes>(reinterpret_cast<Unsigned>(v) >> 8)};
}

void join(std::uint8_t* p, Lanes even, Lanes odd) {
  const Lanes v = (even & 0xff) | (odd << 8);
  std::memcpy(p, &v, sizeof v);
}

Lanes magnitude(Lanes v) { return v < 0 ? -v : v; }

// The filtered byte taken as signed, without its sign.
Lanes signed_size(Lanes v) {
  v &= 0xff;
  const Lanes down = 256 - v;
  return v < down ? v : down;
}

Lanes paeth(Lanes a, Lanes b, Lanes c) {
  const Lanes pa = magnitude(b - c);
  const Lanes pb = magnitude(a - c);
  const Lanes pc = magnitude(a + b - c - c);
  return ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
}

constexpr int kFilters = 5;  // none, sub, up, average, Paeth

// The candidate rows for one picture row. Rows are held with four zero bytes
// in front (the pixel left of the first) and padded to whole vectors.
class RowFilter {
 public:
  explicit RowFilter(std::size_t row_len)
      : len_(row_len), padded_((row_len + 15) / 16 * 16), rows_(2 * (padded_ + 16), 0) {
    for (auto& c : candidates_) c.assign(padded_, 0);
  }

  // Appends the filter type and the filtered `row` (the one after the rows
  // passed before) to `out`.
  void filter(const std::uint8_t* row, std::vector<std::uint8_t>& out) {
    std::swap(current_, previous_);
    std::uint8_t* cur = rows_.data() + current_ * (padded_ + 16);
    const std::uint8_t* prev = rows_.data() + previous_ * (padded_ + 16);
    std::memcpy(cur + 4, row, len_);

    long long totals[kFilters] = {};
    Lanes sums[kFilters] = {};
    for (std::size_t i = 0, step = 0; i < padded_; i += 16, ++step) {
      const Split x = split(cur + 4 + i), a = split(cur + i), b = split(prev + 4 + i), c = split(prev + i);
      const Split f[kFilters] = {
          x,
          {x.even - a.even, x.odd - a.odd},
          {x.even - b.even, x.odd - b.odd},
          {x.even - ((a.even + b.even) >> 1), x.odd - ((a.odd + b.odd) >> 1)},
          {x.even - paeth(a.even, b.even, c.even), x.odd - paeth(a.odd, b.odd, c.odd)},
      };
      // The tail past the row's end counts for nothing.
      const Lanes keep = i + 16 <= len_ ? Lanes{} - 1 : tail_mask(len_ - i);
      for (int k = 0; k < kFilters; ++k) {
        if (k > 0) join(candidates_[k].data() + i, f[k].even, f[k].odd);
        sums[k] += (signed_size(f[k].even) + signed_size(f[k].odd)) & keep;
      }
      // Lanes gain at most 256 a step; empty them before they overflow.
      if (step % 64 == 63) flush(sums, totals);
    }
    flush(sums, totals);

    const int best = static_cast<int>(std::min_element(totals, totals + kFilters) - totals);
    out.push_back(static_cast<std::uint8_t>(best));
    const std::uint8_t* chosen = best == 0 ? cur + 4 : candidates_[best].data();
    out.insert(out.end(), chosen, chosen + len_);
  }

 private:
  // All lanes on for the first `bytes` bytes of 16 (as even/odd pairs).
  static Lanes tail_mask(std::size_t bytes) {
    Lanes m{};
    for (std::size_t j = 0; j < 8; ++j) m[j] = 2 * j < bytes ? -1 : 0;
    return m;
  }

  static void flush(Lanes* sums, long long* totals) {
    for (int k = 0; k < kFilters; ++k) {
      for (int j = 0; j < 8; ++j) totals[k] += static_cast<std::uint16_t>(sums[k][j]);
      sums[k] = Lanes{};
    }
  }

  std::size_t len_;
  std::size_t padded_;
  std::vector<std::uint8_t> rows_;  // two rows, current and previous
  int current_ = 0;
  int previous_ = 1;
  std::vector<std::uint8_t> candidates_[kFilters];
};

}  // namespace

std::string write_png(const RgbaImage& img) {
  const std::size_t row_len = static_cast<std::size_t>(img.width) * 4;
  std::vector<std::uint8_t> filtered;
  filtered.reserve((row_len + 1) * img.height);
  RowFilter filter(row_len);
  for (int y = 0; y < img.height; ++y) filter.filter(img.at(0, y), filtered);

  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(1));
  if (!compressor) throw std::runtime_error("cannot encode png: no memory");
  std::string data(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()), '\0');
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), data.data(), data.size());
  if (size == 0) throw std::runtime_error("cannot encode png: compression failed");
  data.resize(size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, static_cast<std::uint32_t>(img.width));
  put32(header, static_cast<std::uint32_t>(img.height));
  header += std::string_view("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", data);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace quillet::icons
