#include "platform/clipboard_blocks.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::clipboard {
namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST(ClipboardBlocks, FileListSkipsEmptyEntriesAndEndsWithDoubleNul) {
  std::string block = file_list_block({"C:\\a\\x.txt", "", "D:\\é"});
  std::string expected = bytes({20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  for (char c : std::string("C:\\a\\x.txt")) expected += std::string{c, '\0'};
  expected += bytes({0, 0});
  for (char c : std::string("D:\\")) expected += std::string{c, '\0'};
  expected += bytes({0xE9, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(block, expected);
}

TEST(ClipboardBlocks, Utf16EncodesSurrogatePairsAndReplacesMalformedBytes) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string utf16;
  };
  const Case cases[] = {
      {"ascii", "A/", bytes({'A', 0, '/', 0})},
      {"cjk", "\xE6\xA1\x8C", bytes({0x4C, 0x68})},
      {"emoji", "\xF0\x9F\x98\x80", bytes({0x3D, 0xD8, 0x00, 0xDE})},
      {"stray continuation", "\x80", bytes({0xFD, 0xFF})},
      {"truncated", "a\xE6\xA1", bytes({'a', 0, 0xFD, 0xFF})},
      {"overlong slash", "\xC0\xAF", bytes({0xFD, 0xFF})},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16le_from_utf8(c.utf8), c.utf16) << c.name;
}

TEST(ClipboardBlocks, DropEffectBytesAndReading) {
  EXPECT_EQ(drop_effect_block(false), bytes({1, 0, 0, 0}));
  EXPECT_EQ(drop_effect_block(true), bytes({2, 0, 0, 0}));
  struct Case {
    std::string block;
    bool cut;
  };
  const Case cases[] = {
      {bytes({1, 0, 0, 0}), false}, {bytes({2, 0, 0, 0}), true}, {bytes({3, 0, 0, 0}), false},
      {bytes({2, 0, 0, 0x80}), true}, {bytes({2, 0}), false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_effect_is_cut(c.block), c.cut) << testing::PrintToString(c.block);
}

}  // namespace
}  // namespace quillet::clipboard
