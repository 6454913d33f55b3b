#include "core/items/item_names.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "core/model/item.h"
#include "core/paths.h"
#include "platform/fs.h"

namespace quillet {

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
  if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string folded_path(const std::string& path, bool ignore_case) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(fs_path(path), ec);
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

namespace {

// Drops whole characters from the end of `text` (UTF-8) until `fits` holds or
// nothing is left.
template <class Fits>
std::string cut_to_fit(std::string text, const Fits& fits) {
  while (!text.empty() && !fits(text)) {
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
  }
  return text;
}

// stem + suffix + ext, with the stem (then, if need be, the extension)
// shortened so the whole fits the file system's limit for one name.
std::string fitted_name(const std::string& stem, const std::string& suffix, const std::string& ext,
                        std::size_t limit) {
  auto fits = [limit](const std::string& name) { return platform::name_length(name) <= limit; };
  if (fits(stem + suffix + ext)) return stem + suffix + ext;
  std::string short_stem = cut_to_fit(stem, [&](const std::string& s) { return fits(s + suffix + ext); });
  if (fits(short_stem + suffix + ext)) return short_stem + suffix + ext;
  // The counter must stay whole, or two counters could give the same name.
  if (!fits(suffix)) throw std::runtime_error("no counter name fits the file system's limit here");
  return suffix + cut_to_fit(ext, [&](const std::string& e) { return fits(suffix + e); });
}

}  // namespace

std::string unique_name(const std::string& folder, const std::string& name) {
  // A NUL would end the name early at the system call and make every counter
  // name look taken by whatever the shorter name is.
  if (name.find('\0') != std::string::npos) throw std::invalid_argument("a name cannot contain a NUL character");
  if (!platform::path_occupied(join_path(folder, name))) return name;
  auto [stem, ext] = split_extension(name);
  const std::size_t limit = platform::max_name_length(folder);
  for (unsigned long long n = 2;; ++n) {
    std::string candidate = fitted_name(stem, " (" + std::to_string(n) + ")", ext, limit);
    if (!platform::path_occupied(join_path(folder, candidate))) return candidate;
  }
}

std::string item_type_of(const std::string& path) {
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_directory(fs_path(path), ec)) return "folder";
  std::string name = last_path_component(path);
  // A leading run of dots is part of the name, not an extension (".exe" alone).
  auto dot = name.find_last_of('.');
  std::string ext;
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) ext = name.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".exe" || ext == ".msi" || ext == ".com" || ext == ".bat" || ext == ".cmd" || ext == ".lnk")
    return "app";
  if (ext == ".url") return "shortcut";
  return "file";
}

}  // namespace quillet
