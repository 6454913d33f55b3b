// The shell's icons on Windows: icon handles turned into pictures, the
// spelling cache keys use, icon libraries, and real paths through the icon
// library's extractor, without leaking a bitmap or an icon on the way.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "gui_objects.h"
#include "icons/data_uri.h"
#include "icons/image_codec.h"
#include "icons/placeholder.h"
#include "icons/rgba_image.h"
#include "icons/test_images.h"
#include "platform/icon_extractor.h"
#include "platform/win32/icon_source_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using icons::RgbaImage;
using quillet::testing::decode_png_uri;
using quillet::testing::make_ico;
using quillet::testing::pixel;
using quillet::testing::solid;
using quillet::testing::TempDir;
using win32::GdiObject;
using win32::IconHandle;
using win32::widen;

// A 32-bit top-down DIB section holding `img` as the icon's colour bitmap.
GdiObject color_bitmap(const RgbaImage& img) {
  // A negative height makes the DIB section top-down, so row 0 of `img` is the top row of the
  // icon. A 32-bit BI_RGB pixel is stored as B, G, R, A, so the loop swaps the first and third
  // byte of each quad. For example, {200, 40, 10, 255} is written as 10, 40, 200, 255.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = img.width;
  bi.bmiHeader.biHeight = -img.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  GdiObject bmp(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  // When CreateDIBSection fails, `bits` is still null, so the empty object is returned before
  // anything is written through it.
  if (!bmp) return bmp;
  auto* out = static_cast<BYTE*>(bits);
  // The loop copies `img.pixels.size()` bytes. That matches the section only while `pixels` holds
  // exactly four bytes per pixel of a width-by-height image.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    out[i] = img.pixels[i + 2];
    out[i + 1] = img.pixels[i + 1];
    out[i + 2] = img.pixels[i];
    out[i + 3] = img.pixels[i + 3];
  }
  return bmp;
}

// A 1-bit mask `rows` tall whose pixels left of `clear_before` are set (the
// screen shows through there).
GdiObject mask_bitmap(int w, int rows, int clear_before) {
  // For example, w = 16 gives (31 / 16) * 2 = 2 bytes per row, and w = 17 gives 4 bytes per row.
  const int stride = ((w + 15) / 16) * 2;  // monochrome rows align to 16 bits
  std::vector<BYTE> bits(static_cast<std::size_t>(stride) * rows, 0);
  for (int y = 0; y < rows; ++y) {
    // Bits are filled from the most significant bit down: pixel x sets bit 7 - x % 8 of byte x / 8
    // in its row. With clear_before = 6, the first byte of every row becomes 0xFC.
    for (int x = 0; x < clear_before; ++x) bits[static_cast<std::size_t>(y) * stride + x / 8] |= 0x80 >> (x % 8);
  }
  // One plane at one bit per pixel makes this a monochrome bitmap built from the padded rows
  // above.
  return GdiObject(CreateBitmap(w, rows, 1, 1, bits.data()));
}

// fIcon = TRUE asks for an icon rather than a cursor. The caller keeps ownership of both bitmaps.
// An empty `color` leaves hbmColor null, which the monochrome case below relies on.
IconHandle make_icon(const GdiObject& color, const GdiObject& mask) {
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = static_cast<HBITMAP>(color.get());
  ii.hbmMask = static_cast<HBITMAP>(mask.get());
  return IconHandle(CreateIconIndirect(&ii));
}

// Three colour icons are checked at chosen pixels. A monochrome icon and a null handle must both
// give an empty image.
TEST(HiconToImage, ColourAlphaOrTheMaskGivesTheTransparency) {
  RgbaImage soft = solid(16, 8, {200, 40, 10, 255});
  // Row 0's alpha rises by 16 per column, so x = 3 gives 48, x = 15 gives 240 and x = 0 gives 0.
  // Every other row keeps alpha 255, which probe (8, 5) checks.
  for (int x = 0; x < 16; ++x) soft.at(x, 0)[3] = static_cast<std::uint8_t>(x * 16);
  // Alpha 0 in every pixel means the colour bitmap carries no alpha, so hicon_to_image has to take
  // the transparency from the mask.
  const RgbaImage no_alpha = solid(16, 8, {20, 90, 160, 0});

  struct Case {
    const char* name;
    IconHandle icon;
    std::vector<std::vector<int>> probes;  // x, y, then the expected RGBA
  };
  GdiObject soft_color = color_bitmap(soft), soft_mask = mask_bitmap(16, 8, 0);
  // half_mask sets columns 0 to 5 of every row. Those columns must come out with alpha 0, and
  // columns 6 to 15 with alpha 255.
  GdiObject plain_color = color_bitmap(no_alpha), half_mask = mask_bitmap(16, 8, 6);
  GdiObject full_mask = mask_bitmap(16, 8, 0);
  // A monochrome icon's mask holds the AND mask above the XOR mask, so a 16-row mask describes an
  // icon 8 rows tall.
  GdiObject mono_mask = mask_bitmap(16, 16, 4);
  std::vector<Case> cases;
  // The probe at (0, 0) expects alpha 0 even though this mask is clear everywhere: when the colour
  // bitmap has its own alpha, that alpha wins over the mask.
  cases.push_back({"its own alpha is kept exactly",
                   make_icon(soft_color, soft_mask),
                   {{3, 0, 200, 40, 10, 48}, {15, 0, 200, 40, 10, 240}, {0, 0, 200, 40, 10, 0}, {8, 5, 200, 40, 10, 255}}});
  cases.push_back({"no alpha: the mask's set pixels are transparent",
                   make_icon(plain_color, half_mask),
                   {{0, 0, 20, 90, 160, 0}, {5, 7, 20, 90, 160, 0}, {6, 0, 20, 90, 160, 255}, {15, 7, 20, 90, 160, 255}}});
  cases.push_back({"no alpha and a clear mask: opaque",
                   make_icon(plain_color, full_mask),
                   {{0, 0, 20, 90, 160, 255}, {15, 7, 20, 90, 160, 255}}});
  for (auto& c : cases) {
    // The test stops at the first icon that CreateIconIndirect refused, rather than reading pixels
    // from a null handle.
    ASSERT_TRUE(c.icon) << c.name;
    RgbaImage img = win32::hicon_to_image(c.icon.get());
    ASSERT_EQ(img.width, 16) << c.name;
    ASSERT_EQ(img.height, 8) << c.name;
    for (const auto& p : c.probes) {
      // Each probe's last four values are compared with the RGBA that `pixel` reads at (x, y).
      EXPECT_EQ(pixel(img, p[0], p[1]), std::vector<int>(p.begin() + 2, p.end())) << c.name << " at " << p[0] << ","
                                                                                   << p[1];
    }
  }

  // A monochrome icon has no colour bitmap: nothing to show.
  GdiObject no_color;
  // `no_color` is empty, so the icon is built with a null colour bitmap.
  IconHandle mono = make_icon(no_color, mono_mask);
  ASSERT_TRUE(mono);
  EXPECT_TRUE(win32::hicon_to_image(mono.get()).empty());
  EXPECT_TRUE(win32::hicon_to_image(nullptr).empty());
}

// fold_case lowercases letters and turns forward slashes into backslashes. Letters outside ASCII
// fold too (Ä to ä, Σ to σ, Ω to ω), while ideographs, which have no case, pass through unchanged.
TEST(IconSourceWin32, CacheKeysUseLowerCaseAndBackslashes) {
  auto source = make_win32_icon_source();
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"C:\\Users\\A\\X.TXT", "c:\\users\\a\\x.txt"},
      {"C:/Users/A/x.txt", "c:\\users\\a\\x.txt"},
      {"D:\\\xC3\x84rger\\\xCE\xA3\xCE\xA9", "d:\\\xC3\xA4rger\\\xCF\x83\xCF\x89"},  // Ärger\ΣΩ
      {"E:\\\xE6\xA1\x8C\xE9\x9D\xA2\\Read Me.TXT", "e:\\\xE6\xA1\x8C\xE9\x9D\xA2\\read me.txt"},  // 桌面 kept
  };
  for (const auto& c : cases) EXPECT_EQ(source->fold_case(c.in), c.out) << c.in;
}

// An image counts as found when icons::nonblank is true. Only a real icon index in a file that
// holds icons may give one.
TEST(IconSourceWin32, IconLibrariesGiveTheNumberedIconOrNothing) {
  auto source = make_win32_icon_source();
  TempDir dir;
  dir.write("notes.txt", "not a library");
  const std::string shell32 = "C:\\windows\\system32\\shell32.dll";
  struct Case {
    const char* name;
    std::string file;
    int index;
    bool found;
  };
  const Case cases[] = {
      {"the first icon", shell32, 0, true},
      {"the fourth icon", shell32, 3, true},
      {"an index past the last icon", shell32, 100000, false},
      {"-1, which asks for the count", shell32, -1, false},
      {"a missing file", dir.file("gone.dll"), 0, false},
      {"a text file", dir.file("notes.txt"), 0, false},
  };
  for (const auto& c : cases) {
    // Every failing case must give a blank image, not an error.
    RgbaImage img = source->library_icon(c.file, c.index);
    EXPECT_EQ(icons::nonblank(img), c.found) << c.name;
  }
  // Icons 0 and 3 must have different pixels, which shows the index really reaches the extraction.
  EXPECT_NE(source->library_icon(shell32, 0).pixels, source->library_icon(shell32, 3).pixels);
}

// Gives a copy of this test program one icon group (id 1) of a single colour,
// the way a resource compiler would.
bool add_icon_resource(const std::string& exe, const RgbaImage& picture) {
  // The group directory is a little-endian header followed by one entry. Width and height are
  // single bytes (48 here). The image's byte size is written as two 16-bit halves, low half first,
  // and the entry ends with the id of the RT_ICON resource it points to.
  const std::string image = testing::ico_bmp_entry(picture);
  std::string group;
  // Writes the low byte first: 0x1234 is written as 0x34, 0x12.
  auto put16 = [&](unsigned v) {
    group += static_cast<char>(v & 0xff);
    group += static_cast<char>((v >> 8) & 0xff);
  };
  put16(0);
  put16(1);
  put16(1);
  group += static_cast<char>(picture.width);
  group += static_cast<char>(picture.height);
  group += '\0';
  group += '\0';
  put16(1);
  put16(32);
  put16(static_cast<unsigned>(image.size() & 0xffff));
  put16(static_cast<unsigned>(image.size() >> 16));
  put16(1);  // the RT_ICON's id
  // FALSE keeps the resources the copied program already has and adds these two to them.
  HANDLE update = BeginUpdateResourceW(widen(exe).c_str(), FALSE);
  if (!update) return false;
  const WORD lang = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  // `&&` skips the group resource if the icon resource could not be written.
  bool ok = UpdateResourceW(update, MAKEINTRESOURCEW(3) /* RT_ICON */, MAKEINTRESOURCEW(1), lang,
                            const_cast<char*>(image.data()), static_cast<DWORD>(image.size())) &&
            UpdateResourceW(update, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, MAKEINTRESOURCEW(1), lang,
                            group.data(), static_cast<DWORD>(group.size()));
  // When `ok` is false, the second argument discards the pending changes. The result is true only
  // if both updates and the commit succeeded.
  return EndUpdateResourceW(update, !ok) && ok;
}

// GetModuleFileNameW returns the number of characters it wrote, without the terminator, which is
// how many the wstring takes from `buf`.
std::string own_exe() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return win32::narrow(std::wstring(buf, n));
}

// Encodes the image as PNG and wraps the bytes in an image/png data URI.
std::string png_uri(const RgbaImage& img) { return icons::data_uri("image/png", icons::encode_png(img)); }

// Every test gets a temporary directory holding "files/a folder". It also gets the placeholder
// URIs for the kinds "file", "folder", "missing" and "app", in that order, which is why tests use
// placeholders_[0] for a file and placeholders_[2] for a missing path.
class IconLibraryWin32 : public ::testing::Test {
 protected:
  IconLibraryWin32() {
    fs::create_directories(fs::path(dir_.file("files")) / "a folder");
    for (const char* kind : {"file", "folder", "missing", "app"}) {
      placeholders_.push_back(png_uri(icons::draw_placeholder(kind, 96)));
    }
  }
  // Writes `content` in binary mode to files/<name> and returns the full path. The default "x"
  // keeps the file from being empty.
  std::string file(const std::string& name, const std::string& content = "x") const {
    std::ofstream(fs::path(dir_.file("files")) / name, std::ios::binary) << content;
    return (fs::path(dir_.file("files")) / name).string();
  }
  // Compares whole URIs, so a placeholder drawn at another size would not match.
  bool is_placeholder(const std::string& uri) const {
    for (const auto& p : placeholders_) {
      if (uri == p) return true;
    }
    return false;
  }

  TempDir dir_;
  std::vector<std::string> placeholders_;
};

TEST_F(IconLibraryWin32, RealPathsGetTheShellsIcons) {
  // The extractor keeps its cache under the test's own directory, so nothing cached carries over
  // between tests.
  auto extractor = make_icon_extractor(dir_.file("cache"));
  auto source = make_win32_icon_source();
  const RgbaImage magenta = solid(48, 48, {200, 30, 160, 255});
  const std::string tool = dir_.file("files\\tool.exe");
  ASSERT_TRUE(CopyFileW(widen(own_exe()).c_str(), widen(tool).c_str(), FALSE));
  // The copy of this program gets a solid magenta icon, which the centre pixel of its URI must
  // show.
  ASSERT_TRUE(add_icon_resource(tool, magenta));
  const std::string ico = file("site.ico", make_ico({{solid(16, 16, {255, 0, 0, 255})},
                                                     {solid(48, 48, {0, 200, 0, 255})}}));
  const std::string unicode_ico = file("\xE5\x9C\x96\xE7\xA4\xBA.ico", make_ico({{solid(32, 32, {0, 0, 230, 255})}}));
  // An environment variable naming a folder in Chinese, as %USERPROFILE%
  // does for many users.
  const fs::path icon_dir = fs::path(widen(dir_.file("files"))) / L"\x5716\x793A";  // 圖示
  fs::create_directories(icon_dir);
  std::ofstream(icon_dir / L"teal.ico", std::ios::binary) << make_ico({{solid(32, 32, {0, 128, 128, 255})}});
  // The variable is set for this process only; the "env.url" case refers to it as
  // %QUILLET_TEST_ICON_DIR%.
  _wputenv_s(L"QUILLET_TEST_ICON_DIR", icon_dir.wstring().c_str());
  const std::string shell32 = "C:\\windows\\system32\\shell32.dll";
  // Builds the URI the extractor should return for a given shell32 icon: finalized at 96 pixels,
  // then encoded as PNG. This lets the shortcut cases demand exact equality.
  auto library_uri = [&](int index) { return png_uri(icons::finalize_icon(source->library_icon(shell32, index), 96)); };

  struct Case {
    const char* name;
    std::string path;
    std::vector<int> centre;  // empty: any real icon
    std::string exact;        // non-empty: this very URI
  };
  const std::vector<Case> cases = {
      {"a text file", file("notes.txt", "hello"), {}, ""},
      {"a file named in Chinese", file("\xE6\xA1\x8C\xE9\x9D\xA2.txt", "hello"), {}, ""},
      {"a folder", dir_.file("files\\a folder"), {}, ""},
      {"this test program", own_exe(), {}, ""},
      {"a program with its own icon", tool, {200, 30, 160, 255}, ""},
      {"a shortcut naming icon 3 of a library",
       file("three.url", "[InternetShortcut]\r\nURL=https://example.org/\r\n"
                         "IconFile=%SystemRoot%\\system32\\shell32.dll\r\nIconIndex=3\r\n"),
       {},
       library_uri(3)},
      {"a shortcut whose index is no number",
       file("zero.url", "[InternetShortcut]\r\nIconIndex=three\r\nIconFile=" + shell32 + "\r\n"), {}, library_uri(0)},
      {"a shortcut naming an .ico file", file("ico.url", "[InternetShortcut]\r\nIconFile=" + ico + "\r\n"),
       {0, 200, 0, 255}, ""},
      {"a shortcut naming an .ico file with a Chinese name",
       file("\xE7\xB6\xB2\xE7\xAB\x99.url", "[InternetShortcut]\r\nIconFile=" + unicode_ico + "\r\n"),
       {0, 0, 230, 255}, ""},
      {"a shortcut naming its icon through a variable whose value is Chinese",
       file("env.url", "[InternetShortcut]\r\nIconFile=%QUILLET_TEST_ICON_DIR%\\teal.ico\r\n"), {0, 128, 128, 255},
       ""},
      {"a shortcut without icon lines", file("plain.url", "[InternetShortcut]\r\nURL=https://example.org/\r\n"), {},
       ""},
  };
  std::vector<std::string> uris;
  for (const auto& c : cases) {
    // The first call for each path may extract the icon. The second call at the end of the loop
    // must answer with the same URI.
    const std::string uri = extractor->get_data_uri(c.path);
    uris.push_back(uri);
    EXPECT_FALSE(is_placeholder(uri)) << c.name << " got a placeholder";
    RgbaImage img = decode_png_uri(uri);
    // Every answer is decoded and must be 96 x 96, whatever the size of the source icon.
    ASSERT_EQ(img.width, 96) << c.name;
    ASSERT_EQ(img.height, 96) << c.name;
    if (!c.centre.empty()) {
      EXPECT_EQ(pixel(img, 48, 48), c.centre) << c.name;
    }
    if (!c.exact.empty()) {
      EXPECT_EQ(uri, c.exact) << c.name;
    }
    EXPECT_EQ(extractor->get_data_uri(c.path), uri) << c.name << ": a second call answers the same";
  }
  // An empty value removes the variable again, so later tests do not see it.
  _wputenv_s(L"QUILLET_TEST_ICON_DIR", L"");
  // Indexes follow `cases`: 5 is the shortcut naming icon 3, 6 the one falling back to icon 0, 3
  // this test program and 4 its magenta copy.
  EXPECT_NE(uris[5], uris[6]) << "icons 3 and 0 of the library differ";
  EXPECT_NE(uris[3], uris[4]) << "a program's own icon replaces the generic one";
}

// An empty path gets the "file" placeholder, and a path with no file behind it gets the "missing"
// placeholder.
TEST_F(IconLibraryWin32, PathsWithoutAnIconGetPlaceholders) {
  auto extractor = make_icon_extractor(dir_.file("cache"));
  EXPECT_EQ(extractor->get_data_uri(""), placeholders_[0]);
  EXPECT_EQ(extractor->get_data_uri(dir_.file("files\\nothing here.txt")), placeholders_[2]);
}

TEST_F(IconLibraryWin32, TwoThousandExtractionsGiveBackEveryHandle) {
  auto source = make_win32_icon_source();
  const std::vector<std::string> paths = {file("notes.txt"), dir_.file("files\\a folder"), own_exe()};
  const std::string shell32 = "C:\\windows\\system32\\shell32.dll";
  // Each kind of call once, and with every path, before counting: the shell
  // keeps its image lists and a first icon of each kind for good.
  for (int i = 0; i < 2; ++i) {
    for (const auto& p : paths) {
      source->jumbo_icon(p);
      source->large_icon(p);
    }
    for (int k = 0; k < 8; ++k) source->library_icon(shell32, k);
  }
  const auto before = testing::count_gui_objects();
  // Two threads without COM of their own, as bridge workers call.
  std::atomic<int> empty{0};
  // Thread a takes the even values of i and thread b the odd ones, so a only calls jumbo_icon (i %
  // 4 is 0 or 2) and b only calls large_icon or library_icon. For example, i = 9 gives
  // large_icon(paths[(9 / 4) % 3]), which is paths[2].
  auto work = [&](int first) {
    for (int i = first; i < 2000; i += 2) {
      RgbaImage img;
      switch (i % 4) {
        case 0: img = source->jumbo_icon(paths[(i / 4) % paths.size()]); break;
        case 1: img = source->large_icon(paths[(i / 4) % paths.size()]); break;
        case 2: img = source->jumbo_icon(paths[2]); break;
        default: img = source->library_icon(shell32, (i / 4) % 8); break;
      }
      // The counter is atomic because both threads increment it.
      if (img.empty()) ++empty;
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  // A few objects of slack for caches the system fills once per thread.
  constexpr long kSlack = 6;
  const auto after = testing::settled_gui_objects(before, kSlack);
  // Wine's shell, called from two threads, now and then answers one call in a
  // thousand with nothing; a path the shell cannot read fails hundreds.
  EXPECT_LE(empty.load(), 10);
  EXPECT_LE(after.gdi, before.gdi + kSlack) << "GDI objects before " << before.gdi;
  EXPECT_LE(after.user, before.user + kSlack) << "USER objects before " << before.user;
}

}  // namespace
}  // namespace quillet
