/*
 * Converts between UTF-8 strings and filesystem paths, joins a folder with a name, and reads a
 * whole file, throwing when it cannot.
 */
#include "core/paths.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet {

std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_path(const std::filesystem::path& p) {
  // The generic form gives forward slashes, so Windows backslashes come back as "/".
  auto u8 = p.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  // No separator is added after a trailing slash or backslash: ("a/", "b") gives "a/b", and ("a",
  // "b") gives "a/b".
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return ss.str();
}

}  // namespace quillet
