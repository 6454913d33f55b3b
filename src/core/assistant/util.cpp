/*
 * Small text and JSON-file helpers: trimming and lowercasing strings, testing for a regular file,
 * and reading and writing JSON objects. The two readers treat trouble differently.
 * read_object_or_empty turns a missing, unparsable or non-object file into an empty object.
 * read_object_for_update gives an empty object only for a path that does not exist and throws
 * otherwise. Writes go through the platform's private-file helpers after the parent folders are
 * made.
 */
#include "core/assistant/util.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/paths.h"
#include "platform/fs.h"

namespace quillet::assistant {

namespace fs = std::filesystem;

std::string strip(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // Empty or all-blank input has no non-blank character, so it yields an empty string before
  // substr is reached.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs_path(path), ec);
}

Json read_object_or_empty(const std::string& path) {
  try {
    if (!is_file(path)) return Json::object();
    Json data = Json::parse(read_file(path));
    return data.is_object() ? data : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

Json read_object_for_update(const std::string& path) {
  if (!is_file(path)) {
    std::error_code ec;
    // A path that exists but is not a regular file, such as a folder, is refused rather than
    // treated as absent.
    if (fs::exists(fs_path(path), ec)) throw std::runtime_error(path + " is not a file");
    return Json::object();
  }
  Json data = Json::parse(read_file(path));
  if (!data.is_object()) throw std::runtime_error(path + " does not hold a JSON object");
  return data;
}

void write_private_json_file(const std::string& path, const Json& obj) {
  fs::path p = fs_path(path);
  if (p.has_parent_path()) platform::create_private_folders(utf8_path(p.parent_path()));
  platform::write_private_file(path, dump_pretty(obj));
}

std::string nonblank_text(const Json& v) { return v.is_string() ? strip(v.get<std::string>()) : ""; }

}  // namespace quillet::assistant
