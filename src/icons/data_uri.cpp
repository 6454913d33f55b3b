/*
 * Turns picture files into data: URIs, either as the raw file bytes under a MIME type taken from
 * the extension, or decoded, shrunk into a box and re-encoded as JPEG. read_file_bytes feeds both
 * paths. looks_like_complete_png is a separate check on stored PNG bytes.
 */
#include "icons/data_uri.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "icons/image_codec.h"
#include "icons/utf8_path.h"

namespace quillet::icons {

std::string data_uri(std::string_view mime, std::string_view bytes) {
  std::string uri = "data:";
  uri += mime;
  uri += ";base64,";
  uri += base64_encode(bytes);
  return uri;
}

std::optional<std::string> read_file_bytes(const std::string& path) {
  std::ifstream in(u8_to_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  // Whole blocks at a time: a wallpaper runs to megabytes, which take
  // milliseconds to read a character at a time.
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::string bytes;
  std::size_t got = 0;
  // Each pass grows the buffer by one block and counts only what gcount reports; a 100000-byte
  // file takes 65536 bytes on the first pass and 34464 on the second, whose short read ends the
  // loop.
  do {
    bytes.resize(got + kBlock);
    in.read(bytes.data() + got, kBlock);
    got += static_cast<std::size_t>(in.gcount());
  } while (in);
  // Hitting end of file sets only eof and fail; bad means the read itself failed, so the partial
  // bytes are dropped.
  if (in.bad()) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

std::string image_file_data_uri(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(u8_to_path(path), ec)) return "";
  auto bytes = read_file_bytes(path);
  if (!bytes) return "";
  std::string name = path_to_u8(u8_to_path(path).filename());
  auto dot = name.rfind('.');
  // Only the last dot counts, so "a.tar.gz" gives "gz".
  std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type == "ico") type = "x-icon";
  return data_uri("image/" + type, *bytes);
}

std::string fitted_jpeg(const std::string& path, int max_w, int max_h, int quality) {
  auto bytes = read_file_bytes(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  const RgbaImage picture = decode_image_to_fit(*bytes, max_w, max_h);
  if (picture.empty()) throw std::runtime_error("not a picture: " + path);
  // Often already the right size when decoding took the reduction.
  if (fit_within(picture.width, picture.height, max_w, max_h) == Size{picture.width, picture.height}) {
    return encode_jpeg(picture, quality);
  }
  return encode_jpeg(shrink_to_fit(picture, max_w, max_h), quality);
}

std::string fitted_jpeg_data_uri(const std::string& path, int max_w, int max_h, int quality) {
  return data_uri("image/jpeg", fitted_jpeg(path, max_w, max_h, quality));
}

bool looks_like_complete_png(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // The IEND chunk: zero length, its type, and its fixed CRC.
  static constexpr std::string_view kEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  // The length check keeps a short stream from passing with its signature and end chunk
  // overlapping: at least 20 bytes are needed.
  return bytes.size() >= kSignature.size() + kEnd.size() && bytes.starts_with(kSignature) && bytes.ends_with(kEnd);
}

}  // namespace quillet::icons
