/*
 * Path-name helpers for fence items, working on strings with either separator and with drive
 * letters. They cover the last component of a path, a stem/extension split, a comparison key for
 * paths and a free name in a folder.
 */
#include "core/item_names.h"

#include <cctype>
#include <filesystem>

#include "core/paths.h"
#include "platform/fs.h"

namespace quillet {

// Trailing separators are dropped first, so "C:\a\b\" gives "b". A bare "C:" has no separator and
// gives the empty string.
std::string item_name(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  auto pos = p.find_last_of("/\\");
  if (pos != std::string::npos) return p.substr(pos + 1);
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) return p.substr(2);
  return p;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
  auto dot = name.find_last_of('.');
  // A name whose dots all lead, like ".profile", has no extension; "a.tar.gz" splits at the last
  // dot into "a.tar" and ".gz".
  if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string folded_path(const std::string& path, bool ignore_case) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(fs_path(path), ec);
  // When the absolute path cannot be formed, the path is normalised as given.
  if (ec) abs = fs_path(path);
  std::string text = utf8_path(abs.lexically_normal());
  for (auto& c : text) {
    if (c == '/') c = '\\';
    else if (ignore_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // "a\b\" and "a\b" are the same folder; a bare root keeps its separator.
  while (text.size() > 1 && text.back() == '\\' && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

std::string unique_name(const std::string& folder, const std::string& name) {
  if (!platform::path_occupied(join_path(folder, name))) return name;
  auto [stem, ext] = split_extension(name);
  // Counts up from 2 until a name is free: when "a.txt" is taken this tries "a (2).txt", then "a
  // (3).txt".
  for (unsigned long long n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!platform::path_occupied(join_path(folder, candidate))) return candidate;
  }
}

}  // namespace quillet
