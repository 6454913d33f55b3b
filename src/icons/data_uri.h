// data: URIs of pictures, the form pages get their images in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::icons {

// "data:<mime>;base64,<Base64 of bytes>".
std::string data_uri(std::string_view mime, std::string_view bytes);

// The data URI of a picture file, its type taken from the name's extension in
// lower case ("logo.PNG" gives "image/png"), except that .ico gives
// "image/x-icon". The empty text when the file is missing or cannot be read.
std::string image_file_data_uri(const std::string& path);

// A picture file shrunk (never enlarged), keeping its aspect ratio, to fit in
// max_w x max_h, its transparency dropped, encoded as JPEG of the given
// quality. Throws std::runtime_error, naming the file, when it cannot be read
// or is no picture; the wallpaper of the main window.
std::string fitted_jpeg(const std::string& path, int max_w, int max_h, int quality);

// fitted_jpeg as "data:image/jpeg;base64,...".
std::string fitted_jpeg_data_uri(const std::string& path, int max_w, int max_h, int quality);

// Whether `bytes` is a whole PNG stream: the signature at the start and the
// closing chunk at the end. A file cut short by a crash fails this.
bool looks_like_complete_png(std::string_view bytes);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const std::string& path);

}  // namespace quillet::icons
