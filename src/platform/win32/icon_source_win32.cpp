#include "platform/win32/icon_source_win32.h"

#include <shellapi.h>
#include <commctrl.h>
#include <commoncontrols.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/win32/com_ptr.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace quillet {

namespace {

using icons::RgbaImage;
using win32::ComPtr;
using win32::ComScope;
using win32::GdiObject;
using win32::IconHandle;
using win32::MemoryDc;
using win32::ScreenDc;
using win32::widen;

// IImageList, written out from its published parts rather than taken from a
// library that may not export it.
constexpr GUID kIidImageList = {0x46EB5926, 0x582E, 0x4017, {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};

// Rows top to bottom, 4 bytes a pixel in blue, green, red, alpha order.
std::vector<BYTE> read_dib(HDC memdc, HBITMAP bitmap, int w, int h) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<BYTE> bits(static_cast<std::size_t>(w) * h * 4);
  if (GetDIBits(memdc, bitmap, 0, static_cast<UINT>(h), bits.data(), &info, DIB_RGB_COLORS) == 0) return {};
  return bits;
}

RgbaImage image_from_bgra(const std::vector<BYTE>& bits, int w, int h) {
  RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = bits[i + 2];
    img.pixels[i + 1] = bits[i + 1];
    img.pixels[i + 2] = bits[i];
    img.pixels[i + 3] = bits[i + 3];
  }
  return img;
}

// The shell's icon calls fail on forward slashes, which the program's own
// paths (the store, the data folder) are written with.
std::wstring shell_path(const std::string& path) {
  std::wstring wide = widen(path);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

class Win32IconSource : public icons::IconSource {
 public:
  RgbaImage jumbo_icon(const std::string& path) override {
    try {
      ComScope com;
      if (!com.usable()) return {};
      SHFILEINFOW info{};
      if (SHGetFileInfoW(shell_path(path).c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_SYSICONINDEX) == 0) {
        return {};
      }
      ComPtr<IImageList> list;
      if (SHGetImageList(SHIL_JUMBO, kIidImageList, list.put_void()) != S_OK || !list) return {};
      HICON raw = nullptr;
      if (list->GetIcon(info.iIcon, ILD_TRANSPARENT, &raw) != S_OK) {
        // Nothing is handed over on failure; a value left behind is not ours.
        return {};
      }
      IconHandle icon(raw);
      if (!icon) return {};
      return win32::hicon_to_image(icon.get());
    } catch (...) {
      return {};
    }
  }

  RgbaImage large_icon(const std::string& path) override {
    ComScope com;
    SHFILEINFOW info{};
    if (SHGetFileInfoW(shell_path(path).c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_ICON | SHGFI_LARGEICON) ==
        0) {
      return {};
    }
    IconHandle icon(info.hIcon);
    if (!icon) return {};
    return win32::hicon_to_image(icon.get());
  }

  RgbaImage library_icon(const std::string& file, int index) override {
    try {
      // Index -1 asks for the number of icons in the file, not for an icon.
      if (index == -1) return {};
      HICON raw = nullptr;
      UINT count = 0;
      // Under load the call was seen to report an icon yet hand back no
      // handle; asking again gives it.
      for (int attempt = 0; attempt < 3 && !raw; ++attempt) {
        raw = nullptr;
        count = ExtractIconExW(shell_path(file).c_str(), index, &raw, nullptr, 1);
        // Only the count says whether an icon was extracted: for an index out
        // of range the handle slot is left holding garbage.
        if (count == 0 || count == UINT_MAX) return {};
      }
      if (!raw) return {};
      IconHandle icon(raw);
      return win32::hicon_to_image(icon.get());
    } catch (...) {
      return {};
    }
  }

  // Lower case and backslashes, the spelling Windows' own path comparisons
  // treat as one, independent of the user's language.
  std::string fold_case(const std::string& absolute_path) override {
    std::wstring wide = widen(absolute_path);
    if (wide.empty()) return absolute_path;
    for (auto& c : wide) {
      if (c == L'/') c = L'\\';
    }
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) return win32::narrow(wide);
    std::wstring lower(static_cast<std::size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lower.data(), n,
                  nullptr, nullptr, 0);
    return win32::narrow(lower);
  }
};

}  // namespace

namespace win32 {

RgbaImage hicon_to_image(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  // Declared so they are given back in this order: colour bitmap, mask,
  // memory DC, screen DC.
  ScreenDc screen(GetDC(nullptr));
  MemoryDc memdc(CreateCompatibleDC(screen.get()));
  GdiObject mask(info.hbmMask);
  GdiObject color(info.hbmColor);
  if (!color) return {};  // a monochrome icon has no colour bitmap
  BITMAP bm{};
  GetObjectW(color.get(), sizeof bm, &bm);
  const int w = bm.bmWidth, h = bm.bmHeight;
  if (w <= 0 || h <= 0) return {};
  auto bits = read_dib(memdc.get(), static_cast<HBITMAP>(color.get()), w, h);
  if (bits.empty()) return {};
  RgbaImage img = image_from_bgra(bits, w, h);
  if (icons::channel_extrema(img, icons::kAlpha).max == 0) {
    RgbaImage mask_img;
    if (mask) {
      auto mask_bits = read_dib(memdc.get(), static_cast<HBITMAP>(mask.get()), w, h);
      if (!mask_bits.empty()) mask_img = image_from_bgra(mask_bits, w, h);
    }
    icons::alpha_from_mask(img, mask_img.empty() ? nullptr : &mask_img);
  }
  return img;
}

}  // namespace win32

std::unique_ptr<icons::IconSource> make_win32_icon_source() { return std::make_unique<Win32IconSource>(); }

}  // namespace quillet
