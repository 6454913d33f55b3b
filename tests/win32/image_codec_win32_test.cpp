// The Windows codecs and digests beyond what the portable image tests check:
// pictures without transparency, icon files, JPEG quality, long inputs, and
// calls from threads in every COM state.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "icons/image_codec.h"
#include "icons/rgba_image.h"
#include "icons/test_images.h"

namespace quillet::icons {
namespace {

using testing::make_ico;
using testing::pattern;
using testing::pixel;
using testing::solid;

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, unsigned v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A bottom-up BMP of 2 x 2 pixels with 24 or 32 bits a pixel; in the 32-bit
// form the fourth byte is `fourth`, which a plain BI_RGB file leaves unused.
std::string bmp_2x2(int bits, unsigned char fourth) {
  // Rows bottom-up: (0,1) (1,1), then (0,0) (1,0).
  const unsigned char bgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {10, 20, 30}};
  // A 24-bit pixel takes 3 bytes, so each 2-pixel row is 6 bytes plus 2 of padding. A 32-bit row
  // is 8 bytes. In both cases `rows` ends up 16 bytes long.
  std::string rows;
  for (int i = 0; i < 4; ++i) {
    rows += static_cast<char>(bgr[i][0]);
    rows += static_cast<char>(bgr[i][1]);
    rows += static_cast<char>(bgr[i][2]);
    if (bits == 32) rows += static_cast<char>(fourth);
    // `i % 2 == 1` marks the second pixel of a row, which is where the padding goes.
    if (bits == 24 && i % 2 == 1) rows.append(2, '\0');  // rows pad to 4 bytes
  }
  // The header is 14 bytes and the info header 40 bytes, so the pixels start at offset 54 and the
  // file is 70 bytes long. The positive height of 2 makes the file bottom-up.
  std::string out = "BM";
  put32(out, static_cast<unsigned>(14 + 40 + rows.size()));
  put32(out, 0);
  put32(out, 14 + 40);
  put32(out, 40);
  put32(out, 2);
  put32(out, 2);
  put16(out, 1);
  put16(out, static_cast<unsigned>(bits));
  put32(out, 0);  // BI_RGB
  put32(out, static_cast<unsigned>(rows.size()));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  return out + rows;
}

// Stored BGR {0, 0, 255} is the first pixel of the bottom row, so pixel (0, 1) comes out as red
// {255, 0, 0}. Stored {255, 0, 0} lands at (0, 0) as blue. In every case alpha must be 255, even
// when the unused byte is 7.
TEST(WicDecode, PicturesWithoutTransparencyComeOutOpaque) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"24-bit BMP", bmp_2x2(24, 0)},
      {"32-bit BMP whose unused byte is 0", bmp_2x2(32, 0)},
      {"32-bit BMP whose unused byte is 7", bmp_2x2(32, 7)},
  };
  for (const auto& c : cases) {
    RgbaImage img = decode_image(c.bytes);
    ASSERT_EQ(img.width, 2) << c.name;
    ASSERT_EQ(img.height, 2) << c.name;
    EXPECT_EQ(pixel(img, 0, 0), (std::vector<int>{0, 0, 255, 255})) << c.name;
    EXPECT_EQ(pixel(img, 1, 0), (std::vector<int>{30, 20, 10, 255})) << c.name;
    EXPECT_EQ(pixel(img, 0, 1), (std::vector<int>{255, 0, 0, 255})) << c.name;
    EXPECT_EQ(pixel(img, 1, 1), (std::vector<int>{0, 255, 0, 255})) << c.name;
  }
}

void put32be(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

// This is the bitwise CRC-32 that PNG chunks end with. `0u - (c & 1u)` is all ones only when the
// low bit is set, so the polynomial is XORed in without a branch.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG of one row, its samples given as 16-bit values (written as 8 or 16
// bits), stored without compression so the test needs no zlib.
std::string png_row(int color_type, int depth, const std::vector<unsigned>& samples, int width) {
  // The length field counts only the data bytes, while the CRC covers the four type letters as
  // well as the data.
  auto chunk = [](const char* type, const std::string& data) {
    std::string out;
    put32be(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32be(out, crc32(body));
    return out;
  };
  // The header gives width, a height of 1, bit depth and colour type, then three zero bytes for
  // compression, filter and interlace.
  std::string ihdr;
  put32be(ihdr, static_cast<std::uint32_t>(width));
  put32be(ihdr, 1);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(color_type);
  ihdr += std::string(3, '\0');
  std::string raw(1, '\0');  // filter: none
  for (unsigned v : samples) {
    // At depth 8 only each sample's high byte is written, so 0xFA00 becomes 250. At depth 16 the
    // sample is written big-endian in two bytes.
    if (depth == 16) raw += static_cast<char>(v >> 8);
    raw += static_cast<char>(depth == 16 ? v & 0xff : v >> 8);
  }
  // The zlib stream holds a single stored block. Its length and the length's ones' complement
  // follow, low byte first. A 2-pixel RGBA row at 16 bits is 1 + 16 = 17 bytes.
  std::string z("\x78\x01\x01", 3);
  z += static_cast<char>(raw.size() & 0xff);
  z += static_cast<char>(raw.size() >> 8);
  z += static_cast<char>(~raw.size() & 0xff);
  z += static_cast<char>((~raw.size() >> 8) & 0xff);
  z += raw;
  // The Adler-32 of the uncompressed bytes closes the zlib stream, written big-endian.
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  put32be(z, (b << 16) | a);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// With 16-bit samples, 0xC8C8 must come out as 200 and an alpha of 0x8080 as 128. The colour 200,
// 40, 10 must stay as it is and not be scaled by that alpha. Colour types without alpha must come
// out opaque.
TEST(WicDecode, DeepAndAlphaLessPngsKeepStraightColours) {
  struct Case {
    const char* name;
    std::string png;
    std::vector<std::vector<int>> pixels;
  };
  const Case cases[] = {
      {"16-bit colour with alpha",
       png_row(6, 16, {0xC8C8, 0x2828, 0x0A0A, 0x8080, 0xFFFF, 0, 0, 0xFFFF}, 2),
       {{200, 40, 10, 128}, {255, 0, 0, 255}}},
      {"16-bit grey", png_row(0, 16, {0x6464, 0xFFFF}, 2), {{100, 100, 100, 255}, {255, 255, 255, 255}}},
      {"8-bit colour without alpha", png_row(2, 8, {0x0100, 0x0200, 0x0300, 0xFA00, 0xFB00, 0xFC00}, 2),
       {{1, 2, 3, 255}, {250, 251, 252, 255}}},
  };
  for (const auto& c : cases) {
    RgbaImage img = decode_image(c.png);
    ASSERT_EQ(img.width, 2) << c.name;
    ASSERT_EQ(img.height, 1) << c.name;
    for (int x = 0; x < 2; ++x) EXPECT_EQ(pixel(img, x, 0), c.pixels[x]) << c.name << " pixel " << x;
  }
}

// A 1 x 1 GIF whose one pixel is palette entry 0 (black), transparent when
// the graphic control block says so.
std::string gif_1x1(bool transparent) {
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
  gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
  // The two cases differ only in the flag byte of the graphic control block.
  gif += std::string("\x21\xf9\x04", 3) + (transparent ? '\x01' : '\x00') + std::string("\x00\x00\x00\x00", 4);
  gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
  gif += std::string("\x02\x02\x44\x01\x00\x3b", 6);
  return gif;
}

TEST(WicDecode, GifTransparencyComesFromItsControlBlock) {
  struct Case {
    const char* name;
    bool transparent;
    std::vector<int> pixel;
  };
  const Case cases[] = {{"transparent", true, {0, 0, 0, 0}}, {"opaque", false, {0, 0, 0, 255}}};
  for (const auto& c : cases) {
    RgbaImage img = decode_image(gif_1x1(c.transparent));
    ASSERT_EQ(img.width, 1) << c.name;
    ASSERT_EQ(img.height, 1) << c.name;
    // Alpha is checked in both cases, but the colour is compared only for the opaque one.
    EXPECT_EQ(img.at(0, 0)[3], c.pixel[3]) << c.name;
    if (!c.transparent) {
      EXPECT_EQ(pixel(img, 0, 0), c.pixel) << c.name;
    }
  }
}

// decode_image must pick the largest entry wherever it sits in the directory and whether it is
// stored as BMP or PNG. A partial alpha of 128 must survive decoding.
TEST(WicDecode, IconFilesGiveTheirLargestPictureWithItsAlpha) {
  const Rgba soft{10, 200, 90, 128};
  struct Case {
    const char* name;
    std::string bytes;
    int side;
    std::vector<int> centre;
  };
  const Case cases[] = {
      {"largest listed in the middle",
       make_ico({{solid(16, 16, {255, 0, 0, 255})}, {solid(48, 48, soft)}, {solid(32, 32, {0, 0, 255, 255})}}), 48,
       {10, 200, 90, 128}},
      {"largest stored as PNG",
       make_ico({{solid(16, 16, {255, 0, 0, 255})}, {solid(64, 64, {1, 2, 3, 255}), true}}), 64, {1, 2, 3, 255}},
      {"a single picture", make_ico({{solid(32, 32, soft)}}), 32, {10, 200, 90, 128}},
  };
  for (const auto& c : cases) {
    RgbaImage img = decode_image(c.bytes);
    ASSERT_EQ(img.width, c.side) << c.name;
    ASSERT_EQ(img.height, c.side) << c.name;
    EXPECT_EQ(pixel(img, c.side / 2, c.side / 2), c.centre) << c.name;
  }
}

TEST(WicDecode, WhatIsNoPictureGivesNothing) {
  const std::string png = encode_png(pattern(20, 20, true));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "hello, this is not a picture"},
      {"a PNG cut in half", png.substr(0, png.size() / 2)},
      {"a PNG signature alone", png.substr(0, 8)},
      {"an icon header without pictures", std::string("\0\0\1\0\0\0", 6)},
  };
  // Truncated or foreign input must give an empty image rather than a partial one.
  for (const auto& c : cases) EXPECT_TRUE(decode_image(c.bytes).empty()) << c.name;
}

TEST(WicEncode, JpegIsBaselineOpaqueAndFaithful) {
  // Smooth gradients, the kind of picture a wallpaper is.
  RgbaImage photo(160, 120);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      std::uint8_t* p = photo.at(x, y);
      // The red channel spans 0 at x = 0 to 255 at x = 159, and green does the same over y.
      p[0] = static_cast<std::uint8_t>(x * 255 / 159);
      p[1] = static_cast<std::uint8_t>(y * 255 / 119);
      p[2] = 128;
      p[3] = static_cast<std::uint8_t>(x);  // dropped: JPEG has no alpha
    }
  }
  std::vector<std::size_t> sizes;
  for (int quality : {10, 95}) {
    std::string jpeg = encode_jpeg(photo, quality);
    sizes.push_back(jpeg.size());
    // Every JPEG begins with the bytes FF D8, followed by FF, which starts the next marker.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF") << quality;
    // Baseline frames start with SOF0; a progressive one would be SOF2.
    EXPECT_NE(jpeg.find("\xFF\xC0"), std::string::npos) << quality;
    EXPECT_EQ(jpeg.find("\xFF\xC2"), std::string::npos) << quality;
    RgbaImage back = decode_image(jpeg);
    ASSERT_EQ(back.width, 160) << quality;
    ASSERT_EQ(back.height, 120) << quality;
    // The decoded alpha must be 255 everywhere, whatever alpha the source pixel had.
    EXPECT_EQ(channel_extrema(back, kAlpha).min, 255) << quality;
    if (quality == 95) {
      long total = 0;
      for (std::size_t i = 0; i < back.pixels.size(); ++i) {
        // Sums the absolute error of R, G and B only. The mean over 160 * 120 * 3 = 57600 samples
        // must stay under 2.
        if (i % 4 != 3) total += std::abs(back.pixels[i] - photo.pixels[i]);
      }
      EXPECT_LT(total / static_cast<double>(160 * 120 * 3), 2.0) << "colours drift at quality 95";
    }
  }
  // Wine's encoder accepts the quality but encodes every picture alike.
  EXPECT_LE(sizes[0], sizes[1]) << "a lower quality must not give a larger file";
}

TEST(SystemDigests, LongAndBinaryInputs) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  struct Case {
    const char* name;
    std::string in, md5;
  };
  const Case cases[] = {
      {"foob", "foob", "d0871a2b53c62de5e046fede42f3f7ab"},
      {"fooba", "fooba", "73cf88a0b4a18c88a3996fa3d5b69a46"},
      {"foobar", "foobar", "3858f62230ac3c915f300c664312c63f"},
      {"every byte value", all_bytes, "e2c865db4162bed963bfaa9ef6ac18f0"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.in), c.md5) << c.name;
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // A million times "a" is the published long MD5 vector; its Base64 must
  // come as one line, without the breaks the system adds by default.
  const std::string million(1000000, 'a');
  // A million bytes of 'a'.
  EXPECT_EQ(md5_hex(million), "7707d6ae4e027c70eea2a935c2296f21");
  const std::string b64 = base64_encode(million);
  // 1000000 bytes make 333334 groups, the last holding a single byte, so the result is 1333336
  // characters long.
  EXPECT_EQ(b64.size(), (million.size() + 2) / 3 * 4);
  // "aaa" encodes as "YWFh", so every full group may contain only those letters.
  EXPECT_EQ(b64.substr(0, b64.size() - 4).find_first_not_of("YWFh"), std::string::npos)
      << "one line of \"aaa\" groups, no line breaks";
  EXPECT_EQ(b64.substr(b64.size() - 4), "YQ==");
  const std::string binary = base64_encode(all_bytes);
  // 256 bytes are 85 full groups and one leftover byte. The last full group, 252 253 254, gives
  // "/P3+" and the lone 255 gives "/w==".
  EXPECT_EQ(binary.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(binary.substr(binary.size() - 8), "/P3+/w==");
  EXPECT_EQ(binary.find_first_of("\r\n"), std::string::npos);
}

// 4 threads each make 10 round trips, for 40 in all. Each round trip must decode back to the same
// pixels and encode to the same bytes, compared through MD5, as the encoding made on the main
// thread.
TEST(WicThreads, CodecsWorkInEveryComStateAndOnManyThreads) {
  const RgbaImage img = pattern(33, 17, true, 3);
  const std::string expected_png = encode_png(img);
  struct Case {
    const char* name;
    int com;  // -1: none; otherwise the model the thread sets up first
  };
  const Case cases[] = {
      {"a thread without COM", -1},
      {"a single-threaded apartment", COINIT_APARTMENTTHREADED},
      {"the multithreaded apartment", COINIT_MULTITHREADED},
  };
  for (const auto& c : cases) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // CoInitializeEx is called before any codec call on the thread. Case -1 skips it, so the
        // codecs have to manage COM on their own.
        if (c.com >= 0) CoInitializeEx(nullptr, static_cast<DWORD>(c.com));
        for (int i = 0; i < 10; ++i) {
          RgbaImage back = decode_image(encode_png(img));
          if (back.pixels == img.pixels && md5_hex(expected_png) == md5_hex(encode_png(img))) ++good;
        }
        // Each successful setup is matched with one CoUninitialize before the thread ends.
        if (c.com >= 0) CoUninitialize();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 40) << c.name;
  }
}

}  // namespace
}  // namespace quillet::icons
