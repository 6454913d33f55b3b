/*
 * Builds the clipboard's byte blocks by hand. next_code_point decodes UTF-8 one code point at a
 * time, and utf16le_from_utf8 turns each code point into one or two little-endian UTF-16 units.
 * file_list_block puts a 20-byte header before the encoded paths, and the drop-effect pair writes
 * and reads back one 4-byte little-endian value.
 */
#include "platform/clipboard_blocks.h"

namespace quillet::clipboard {

namespace {

// Takes a 32-bit value but writes only its low 16 bits, low byte first.
void put_u16(std::string& out, std::uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Decodes one code point at `i`, advancing it; U+FFFD for anything malformed
// (overlong forms, surrogates, truncated sequences, values past U+10FFFF).
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  std::uint32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
  else {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    // A missing or non-continuation byte ends the sequence there. For "\xC3A" this yields U+FFFD,
    // and because i moves only past the lead byte, 'A' is decoded on the next call.
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) {
      i += k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  // Checked after i has moved past the whole sequence, so an overlong "\xC0\x80" (cp 0, below min
  // 0x80) uses up both bytes and gives a single U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

}  // namespace

std::string utf16le_from_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp = next_code_point(utf8, i);
    // Surrogate pair: U+1F600 leaves cp 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the
    // low unit is 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_u16(out, 0xD800 + (cp >> 10));
      put_u16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_u16(out, cp);
    }
  }
  return out;
}

std::string file_list_block(const std::vector<std::string>& paths) {
  std::string block;
  put_u32(block, kDropFilesHeaderSize);
  put_u32(block, 0);  // drop point x
  put_u32(block, 0);  // drop point y
  put_u32(block, 0);  // non-client flag
  put_u32(block, 1);  // wide characters
  for (const auto& p : paths) {
    if (p.empty()) continue;
    block += utf16le_from_utf8(p);
    put_u16(block, 0);
  }
  // This extra NUL ends the list; when no path is non-empty, the block is the header plus this one
  // unit, 22 bytes.
  put_u16(block, 0);
  return block;
}

std::string drop_effect_block(bool cut) {
  std::string block;
  put_u32(block, cut ? kDropEffectMove : kDropEffectCopy);
  return block;
}

bool drop_effect_is_cut(std::string_view block) {
  if (block.size() < 4) return false;
  std::uint32_t v = 0;
  // Rebuilds the little-endian value by reading bytes 3 down to 0; bytes past the fourth are
  // ignored.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(block[static_cast<std::size_t>(i)]);
  return (v & kDropEffectMove) && !(v & kDropEffectCopy);
}

}  // namespace quillet::clipboard
