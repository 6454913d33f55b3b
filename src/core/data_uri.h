// Standard Base64 (with padding) and "data:" URIs built from it, for images
// handed to pages.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

std::string encode_base64(std::string_view bytes);
// "data:" + mime + ";base64," + the Base64 of the bytes.
std::string data_uri(std::string_view mime, std::string_view bytes);

}  // namespace quillet
