// Picture codecs from the Windows Imaging Component, digests from CNG and
// Base64 from CryptoAPI; the rounded rectangle is drawn here, with its edge
// coverage measured per pixel, so it looks the same on every platform.
#include <windows.h>
#include <bcrypt.h>
#include <wincodec.h>
#include <wincrypt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "icons/data_uri.h"
#include "icons/image_codec.h"
#include "platform/win32/com_ptr.h"

namespace quillet::icons {

namespace {

using win32::ComPtr;
using win32::ComScope;

std::string hr_text(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return std::string(what) + " failed (" + code + ")";
}

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw std::runtime_error(hr_text(what, hr));
}

ComPtr<IWICImagingFactory> imaging_factory() {
  ComPtr<IWICImagingFactory> factory;
  check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         factory.put_void()),
        "creating the imaging factory");
  return factory;
}

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Formats whose colour values are already multiplied by their alpha; their
// pixels are read premultiplied and divided out here, so the result never
// depends on whether a converter does that division itself.
bool is_premultiplied(const WICPixelFormatGUID& f) {
  for (const GUID* p : {&GUID_WICPixelFormat32bppPBGRA, &GUID_WICPixelFormat32bppPRGBA,
                        &GUID_WICPixelFormat64bppPRGBA, &GUID_WICPixelFormat64bppPBGRA,
                        &GUID_WICPixelFormat64bppPRGBAHalf, &GUID_WICPixelFormat128bppPRGBAFloat}) {
    if (same(f, *p)) return true;
  }
  return false;
}

// Formats that carry no transparency: their pictures must come out opaque
// whatever a converter leaves in the fourth byte (a 32-bit BMP's unused byte
// is often not 255). Everything else, palette formats included, keeps the
// alpha the converter gives.
bool is_opaque_format(const WICPixelFormatGUID& f) {
  for (const GUID* p : {&GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat24bppRGB, &GUID_WICPixelFormat32bppBGR,
                        &GUID_WICPixelFormat32bppRGB, &GUID_WICPixelFormat48bppRGB, &GUID_WICPixelFormat48bppBGR,
                        &GUID_WICPixelFormat64bppRGB, &GUID_WICPixelFormat16bppBGR555, &GUID_WICPixelFormat16bppBGR565,
                        &GUID_WICPixelFormat32bppBGR101010, &GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray,
                        &GUID_WICPixelFormat4bppGray, &GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormat16bppGray,
                        &GUID_WICPixelFormat32bppGrayFloat, &GUID_WICPixelFormat32bppCMYK,
                        &GUID_WICPixelFormat64bppCMYK}) {
    if (same(f, *p)) return true;
  }
  return false;
}

// An icon file lists one picture per size; the largest shows best when it is
// scaled to the item's icon. Other files show their first frame.
ComPtr<IWICBitmapFrameDecode> best_frame(IWICBitmapDecoder* decoder) {
  UINT count = 0;
  if (FAILED(decoder->GetFrameCount(&count)) || count == 0) return {};
  GUID container{};
  UINT chosen = 0;
  if (count > 1 && SUCCEEDED(decoder->GetContainerFormat(&container)) && same(container, GUID_ContainerFormatIco)) {
    unsigned long long best_area = 0;
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IWICBitmapFrameDecode> frame;
      UINT w = 0, h = 0;
      if (FAILED(decoder->GetFrame(i, frame.put())) || FAILED(frame->GetSize(&w, &h))) continue;
      const unsigned long long area = static_cast<unsigned long long>(w) * h;
      if (area > best_area) {
        best_area = area;
        chosen = i;
      }
    }
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(chosen, frame.put()))) return {};
  return frame;
}

RgbaImage decode_frame(IWICImagingFactory* factory, IWICBitmapSource* frame) {
  UINT w = 0, h = 0;
  WICPixelFormatGUID source_format{};
  if (FAILED(frame->GetSize(&w, &h)) || FAILED(frame->GetPixelFormat(&source_format))) return {};
  // A picture this large is no icon or wallpaper we can hold; refuse it
  // rather than overflow the size computations below.
  if (w == 0 || h == 0 || w > 32768 || h > 32768) return {};
  const bool premultiplied = is_premultiplied(source_format);
  const bool transparent = !is_opaque_format(source_format);

  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.put()))) return {};
  const WICPixelFormatGUID& target = premultiplied ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
  if (FAILED(converter->Initialize(frame, target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeMedianCut))) {
    return {};
  }
  RgbaImage img(static_cast<int>(w), static_cast<int>(h));
  const UINT stride = w * 4;
  if (FAILED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(img.pixels.size()), img.pixels.data()))) {
    return {};
  }
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    std::uint8_t* p = img.pixels.data() + i;
    std::swap(p[0], p[2]);  // BGRA to RGBA
    if (!transparent) {
      p[3] = 255;
    } else if (premultiplied) {
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c) {
        p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    }
  }
  return img;
}

// IWICBitmapSourceTransform, through which the JPEG decoder scales by 1/2,
// 1/4 and 1/8 as it decodes; mingw-w64's headers do not declare it. The
// layout and id are the ones Windows documents.
struct SourceTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                                               WICBitmapTransformOptions transform, UINT stride, UINT buffer_size,
                                               BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};
constexpr GUID kIidSourceTransform = {0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

UINT bits_per_pixel(IWICImagingFactory* factory, const WICPixelFormatGUID& format) {
  ComPtr<IWICComponentInfo> info;
  if (FAILED(factory->CreateComponentInfo(format, info.put()))) return 0;
  auto pixel_format = info.query<IWICPixelFormatInfo>();
  UINT bits = 0;
  if (!pixel_format || FAILED(pixel_format->GetBitsPerPixel(&bits))) return 0;
  return bits;
}

// The frame decoded at 1/2, 1/4 or 1/8 of its size, as fit_reduction allows,
// where its decoder can scale while decoding; empty where it cannot, for the
// caller to decode the frame whole.
RgbaImage decode_reduced(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, int max_w, int max_h) {
  UINT w = 0, h = 0;
  if (FAILED(frame->GetSize(&w, &h)) || w == 0 || h == 0 || w > 32768 || h > 32768) return {};
  const int d = fit_reduction(static_cast<int>(w), static_cast<int>(h), max_w, max_h);
  if (d == 1) return {};
  ComPtr<SourceTransform> transform;
  if (FAILED(frame->QueryInterface(kIidSourceTransform, transform.put_void()))) return {};
  // Only a size the decoder reaches by itself (it would resample to any
  // other), and one still no smaller than the fitted size.
  UINT sw = (w + d - 1) / d, sh = (h + d - 1) / d;
  const Size fit = fit_within(static_cast<int>(w), static_cast<int>(h), max_w, max_h);
  if (FAILED(transform->GetClosestSize(&sw, &sh)) || sw >= w || sh >= h || static_cast<int>(sw) < fit.width ||
      static_cast<int>(sh) < fit.height) {
    return {};
  }
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (FAILED(transform->GetClosestPixelFormat(&format))) return {};
  const UINT bits = bits_per_pixel(factory, format);
  if (bits == 0) return {};
  const UINT stride = (sw * bits + 31) / 32 * 4;
  std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * sh);
  const auto size = static_cast<UINT>(pixels.size());
  if (FAILED(transform->CopyPixels(nullptr, sw, sh, &format, WICBitmapTransformRotate0, stride, size, pixels.data()))) {
    return {};
  }
  ComPtr<IWICBitmap> bitmap;
  if (FAILED(factory->CreateBitmapFromMemory(sw, sh, format, stride, size, pixels.data(), bitmap.put()))) return {};
  return decode_frame(factory, bitmap.get());
}

struct FitBox {
  int max_w;
  int max_h;
};

RgbaImage decode(std::string_view bytes, const FitBox* fit) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) return {};
  try {
    ComScope com;
    if (!com.usable()) return {};
    auto factory = imaging_factory();
    // The stream reads from this buffer, which outlives every object below.
    std::vector<BYTE> buffer(bytes.begin(), bytes.end());
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put()))) return {};
    if (FAILED(stream->InitializeFromMemory(buffer.data(), static_cast<DWORD>(buffer.size())))) return {};
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(
            factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()))) {
      return {};
    }
    auto frame = best_frame(decoder.get());
    if (!frame) return {};
    if (fit) {
      RgbaImage reduced = decode_reduced(factory.get(), frame.get(), fit->max_w, fit->max_h);
      if (!reduced.empty()) return reduced;
    }
    return decode_frame(factory.get(), frame.get());
  } catch (...) {
    return {};
  }
}

// The whole content of a memory stream the encoder wrote into.
std::string stream_bytes(IStream* stream) {
  STATSTG stat{};
  check(stream->Stat(&stat, STATFLAG_NONAME), "measuring the encoded picture");
  if (stat.cbSize.QuadPart > std::numeric_limits<ULONG>::max()) throw std::runtime_error("encoded picture too large");
  std::string out(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER zero{};
  check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), "rewinding the encoded picture");
  ULONG read = 0;
  check(stream->Read(out.data(), static_cast<ULONG>(out.size()), &read), "reading the encoded picture");
  out.resize(read);
  return out;
}

// Encodes one frame of `w` x `h` pixels given in `format` with `stride` bytes
// a row. `quality` (0-1) applies to JPEG only.
std::string encode(const GUID& container, const WICPixelFormatGUID& format, UINT w, UINT h, UINT stride,
                   std::vector<BYTE>& pixels, float quality) {
  ComScope com;
  if (!com.usable()) throw std::runtime_error("COM is not available on this thread");
  auto factory = imaging_factory();
  ComPtr<IStream> stream;
  check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), "creating a memory stream");
  ComPtr<IWICBitmapEncoder> encoder;
  check(factory->CreateEncoder(container, nullptr, encoder.put()), "creating the encoder");
  check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "starting the encoder");
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  check(encoder->CreateNewFrame(frame.put(), options.put()), "creating the frame");
  if (quality >= 0 && options) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = quality;
    check(options->Write(1, &option, &value), "setting the quality");
  }
  check(frame->Initialize(options.get()), "starting the frame");
  check(frame->SetSize(w, h), "sizing the frame");
  WICPixelFormatGUID accepted = format;
  check(frame->SetPixelFormat(&accepted), "choosing the pixel format");
  if (same(accepted, format)) {
    check(frame->WritePixels(h, stride, static_cast<UINT>(pixels.size()), pixels.data()), "writing the pixels");
  } else {
    // The encoder wants another layout; let WIC convert on the way in.
    ComPtr<IWICBitmap> bitmap;
    check(factory->CreateBitmapFromMemory(w, h, format, stride, static_cast<UINT>(pixels.size()), pixels.data(),
                                          bitmap.put()),
          "wrapping the pixels");
    check(frame->WriteSource(bitmap.get(), nullptr), "writing the pixels");
  }
  check(frame->Commit(), "finishing the frame");
  check(encoder->Commit(), "finishing the picture");
  return stream_bytes(stream.get());
}

struct AlgorithmCloser {
  BCRYPT_ALG_HANDLE h = nullptr;
  ~AlgorithmCloser() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};
struct HashCloser {
  BCRYPT_HASH_HANDLE h = nullptr;
  ~HashCloser() {
    if (h) BCryptDestroyHash(h);
  }
};

void check_status(NTSTATUS status, const char* what) {
  if (status < 0) throw std::runtime_error(hr_text(what, static_cast<HRESULT>(status)));
}

// Coverage of the pixel square [x, x+1) x [y, y+1) by a rounded rectangle.
class RoundedRectCoverage {
 public:
  RoundedRectCoverage(double left, double top, double right, double bottom, double r)
      : left_(left), top_(top), right_(right), bottom_(bottom), r_(r) {}

  // 0..255.
  int at(int x, int y) const {
    if (x + 1 <= left_ || x >= right_ || y + 1 <= top_ || y >= bottom_) return 0;
    // The shape is convex: a pixel whose four corners are inside is covered.
    if (inside(x, y) && inside(x + 1, y) && inside(x, y + 1) && inside(x + 1, y + 1)) return 255;
    constexpr int kSteps = 16;
    int hits = 0;
    for (int j = 0; j < kSteps; ++j) {
      for (int i = 0; i < kSteps; ++i) {
        if (inside(x + (i + 0.5) / kSteps, y + (j + 0.5) / kSteps)) ++hits;
      }
    }
    return (hits * 255 + kSteps * kSteps / 2) / (kSteps * kSteps);
  }

 private:
  bool inside(double px, double py) const {
    if (px < left_ || px > right_ || py < top_ || py > bottom_) return false;
    const double cx = std::clamp(px, left_ + r_, right_ - r_);
    const double cy = std::clamp(py, top_ + r_, bottom_ - r_);
    const double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r_ * r_;
  }

  double left_, top_, right_, bottom_, r_;
};

}  // namespace

RgbaImage decode_image(std::string_view bytes) { return decode(bytes, nullptr); }

RgbaImage decode_image_to_fit(std::string_view bytes, int max_w, int max_h) {
  const FitBox box{max_w, max_h};
  return decode(bytes, &box);
}

RgbaImage load_image_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  return bytes ? decode_image(*bytes) : RgbaImage{};
}

RgbaImage load_image_file_to_fit(const std::string& path, int max_w, int max_h) {
  auto bytes = read_file_bytes(path);
  return bytes ? decode_image_to_fit(*bytes, max_w, max_h) : RgbaImage{};
}

std::string encode_png(const RgbaImage& img) {
  if (img.empty()) throw std::runtime_error("cannot encode an empty picture");
  std::vector<BYTE> bgra(img.pixels.begin(), img.pixels.end());
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  const UINT w = static_cast<UINT>(img.width), h = static_cast<UINT>(img.height);
  return encode(GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, w, h, w * 4, bgra, -1.0f);
}

std::string encode_jpeg(const RgbaImage& img, int quality) {
  if (img.empty()) throw std::runtime_error("cannot encode an empty picture");
  const UINT w = static_cast<UINT>(img.width), h = static_cast<UINT>(img.height);
  // Rows of 24-bit pixels are padded to whole 32-bit words.
  const UINT stride = (w * 3 + 3) & ~3u;
  std::vector<BYTE> bgr(static_cast<std::size_t>(stride) * h, 0);
  for (UINT y = 0; y < h; ++y) {
    for (UINT x = 0; x < w; ++x) {
      const std::uint8_t* p = img.at(static_cast<int>(x), static_cast<int>(y));
      BYTE* o = bgr.data() + static_cast<std::size_t>(y) * stride + x * 3;
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
    }
  }
  const float q = static_cast<float>(std::clamp(quality, 1, 100)) / 100.0f;
  return encode(GUID_ContainerFormatJpeg, GUID_WICPixelFormat24bppBGR, w, h, stride, bgr, q);
}

std::string md5_hex(std::string_view bytes) {
  AlgorithmCloser alg;
  check_status(BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_MD5_ALGORITHM, nullptr, 0), "opening MD5");
  HashCloser hash;
  check_status(BCryptCreateHash(alg.h, &hash.h, nullptr, 0, nullptr, 0, 0), "starting MD5");
  // Fed in pieces: one call takes at most a ULONG's worth of bytes.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
    check_status(BCryptHashData(hash.h, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), n, 0),
                 "hashing with MD5");
    rest.remove_prefix(n);
  }
  UCHAR digest[16];
  check_status(BCryptFinishHash(hash.h, digest, sizeof digest, 0), "finishing MD5");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (UCHAR b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xf]);
  }
  return hex;
}

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > std::numeric_limits<DWORD>::max() / 2) throw std::runtime_error("too much data for Base64");
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD size = static_cast<DWORD>(bytes.size());
  DWORD chars = 0;  // with the closing NUL
  if (!CryptBinaryToStringA(data, size, kFlags, nullptr, &chars) || chars == 0) {
    throw std::runtime_error("Base64 encoding failed");
  }
  std::string text(chars, '\0');
  if (!CryptBinaryToStringA(data, size, kFlags, text.data(), &chars)) throw std::runtime_error("Base64 encoding failed");
  text.resize(std::min<std::size_t>(chars, text.size()));
  while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

void fill_rounded_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int radius, Rgba color) {
  if (img.empty() || x1 < x0 || y1 < y0) return;
  // Inclusive pixel corners become the outer edges of those pixels; the
  // corner arcs follow the same half-pixel growth.
  const double left = x0, top = y0, right = x1 + 1.0, bottom = y1 + 1.0;
  const double r = std::max(0.0, std::min({radius + 0.5, (right - left) / 2, (bottom - top) / 2}));
  const RoundedRectCoverage shape(left, top, right, bottom, r);
  const std::uint8_t src[3] = {color.r, color.g, color.b};
  const int ys = std::max(0, y0), ye = std::min(img.height - 1, y1);
  const int xs = std::max(0, x0), xe = std::min(img.width - 1, x1);
  for (int y = ys; y <= ye; ++y) {
    for (int x = xs; x <= xe; ++x) {
      const int cover = shape.at(x, y);
      if (cover == 0) continue;
      std::uint8_t* p = img.at(x, y);
      const double sa = color.a / 255.0 * cover / 255.0;
      const double da = p[3] / 255.0;
      const double oa = sa + da * (1.0 - sa);
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<std::uint8_t>(std::lround((src[c] * sa + p[c] * da * (1.0 - sa)) / oa));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0));
    }
  }
}

}  // namespace quillet::icons
