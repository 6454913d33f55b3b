// UTF-8 text to and from std::filesystem::path without the Windows ANSI code
// page, kept here so the image code needs nothing from the application core.
#pragma once

#include <filesystem>
#include <string>

namespace quillet::icons {

inline std::filesystem::path u8_to_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path in the platform's own spelling (backslashes on Windows).
inline std::string path_to_u8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace quillet::icons
