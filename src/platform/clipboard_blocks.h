// The byte blocks that carry a file list on the Windows clipboard, built
// without any Windows header so they can be checked byte for byte anywhere.
//
//   file-list block:   a 20-byte DROPFILES header (list offset 20, drop point
//                      0,0, non-client flag 0, wide flag 1; little-endian), then
//                      every path in UTF-16LE followed by one NUL code unit, and
//                      one more NUL code unit after the last.
//   drop-effect block: 4 bytes, little-endian; 2 (move) for a cut, 1 (copy) otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::clipboard {

constexpr std::uint32_t kDropEffectCopy = 1;
constexpr std::uint32_t kDropEffectMove = 2;
constexpr std::size_t kDropFilesHeaderSize = 20;

// UTF-8 in, UTF-16LE bytes out; malformed input becomes U+FFFD rather than
// being dropped, so a path is never silently shortened into another one.
std::string utf16le_from_utf8(std::string_view utf8);

// Empty entries are skipped; callers pass paths already made absolute.
std::string file_list_block(const std::vector<std::string>& paths);

std::string drop_effect_block(bool cut);

// A cut only when the move bit is set and the copy bit is not (3 is a copy).
// Blocks shorter than 4 bytes read as a copy.
bool drop_effect_is_cut(std::string_view block);

}  // namespace quillet::clipboard
