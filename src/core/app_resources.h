// What the application needs before it can start: the pages delivered beside
// the program, and the data folder to itself.
#pragma once

#include <stdexcept>
#include <string>

namespace quillet {

// Another process owns the data folder (see platform/data_folder_lock.h).
struct DataFolderBusy : std::runtime_error {
  explicit DataFolderBusy(const std::string& data_dir)
      : std::runtime_error("another Quillet is using the data folder " + data_dir) {}
};

// Files delivered beside the program, read once before the application starts.
struct AppResources {
  std::string module_dir;  // holds html/, architecture/ and 格式範本/
  std::string main_html;
  std::string fence_html;
};

// Reads html/index.html and html/fence.html beside `module_dir`; throws when a
// page cannot be read, because the program cannot start without them.
AppResources load_resources(const std::string& module_dir);

// The data folder a start uses: the one named, without trailing separators,
// or the platform's default when none is named.
std::string data_dir_or_default(const std::string& data_dir);

}  // namespace quillet
