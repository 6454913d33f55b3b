/*
 * Finds the largest picture in an .ico file's bytes and hands it to the codec. The header and each
 * 16-byte directory entry are read little-endian, and each entry's data range is checked against
 * the buffer. The chosen picture comes back either as its own PNG stream or wrapped as a one-entry
 * .ico.
 */
#include "icons/ico_file.h"

#include <cstdint>

#include "icons/image_codec.h"

namespace quillet::icons {

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3]));
}

void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

}  // namespace

std::optional<std::string> largest_ico_picture(std::string_view ico) {
  // The header must hold a reserved zero and type 1, the icon type; the entry count follows at
  // offset 4.
  if (ico.size() < kHeaderSize || le16(ico, 0) != 0 || le16(ico, 2) != 1) return std::nullopt;
  const std::size_t count = le16(ico, 4);
  // The whole directory must fit; three entries need 6 + 48 = 54 bytes.
  if (ico.size() < kHeaderSize + count * kEntrySize) return std::nullopt;

  std::optional<std::size_t> best;
  std::uint64_t best_area = 0;
  std::uint32_t best_depth = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = kHeaderSize + i * kEntrySize;
    const std::uint32_t size = le32(ico, e + 8);
    const std::uint32_t offset = le32(ico, e + 12);
    // Offset is checked before the subtraction, so ico.size() - offset cannot wrap and offset +
    // size is never computed.
    if (size == 0 || offset > ico.size() || size > ico.size() - offset) continue;
    // A width or height byte of 0 stands for 256; PNG pictures carry their
    // true size in their own header, which may be larger still.
    std::uint64_t w = static_cast<std::uint8_t>(ico[e]) ? static_cast<std::uint8_t>(ico[e]) : 256;
    std::uint64_t h = static_cast<std::uint8_t>(ico[e + 1]) ? static_cast<std::uint8_t>(ico[e + 1]) : 256;
    std::string_view data = ico.substr(offset, size);
    if (data.starts_with(kPngSignature) && data.size() >= 24) {
      // A PNG keeps its width and height big-endian in its header chunk, at bytes 16 and 20 of the
      // stream.
      w = be32(data, 16);
      h = be32(data, 20);
    }
    const std::uint64_t area = w * h;
    const std::uint32_t depth = le16(ico, e + 6);
    // Strict comparisons keep the earlier entry when area and depth both tie.
    if (!best || area > best_area || (area == best_area && depth > best_depth)) {
      best = e;
      best_area = area;
      best_depth = depth;
    }
  }
  if (!best) return std::nullopt;

  const std::size_t e = *best;
  std::string_view data = ico.substr(le32(ico, e + 12), le32(ico, e + 8));
  if (data.starts_with(kPngSignature)) return std::string(data);
  std::string one;
  one.reserve(kHeaderSize + kEntrySize + data.size());
  put_le16(one, 0);
  put_le16(one, 1);
  put_le16(one, 1);
  one.append(ico.substr(e, 12));
  // The copied 12 bytes of the entry end with the data size; the new offset 22 puts the picture
  // right after the header and this single entry.
  put_le32(one, static_cast<std::uint32_t>(kHeaderSize + kEntrySize));
  one.append(data);
  return one;
}

RgbaImage decode_largest_ico_picture(std::string_view ico) {
  auto picture = largest_ico_picture(ico);
  return picture ? decode_image(*picture) : RgbaImage{};
}

}  // namespace quillet::icons
