// UTF-8 text paths, the form every record and bridge call uses, and the standard
// library's path type. Conversions go through char8_t so Windows never applies
// the ANSI code page.
#pragma once

#include <filesystem>
#include <string>

namespace quillet {

std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& p);
// The folder joined with a name, forward slashes as the stored files use them.
std::string join_path(const std::string& dir, const std::string& name);
// The whole file as bytes; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace quillet
