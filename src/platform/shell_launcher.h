// Handing paths and addresses to the desktop: opening a file with its default
// application, showing an item selected in the file manager, opening a web
// address. No operation throws or waits for the launched program; each answers
// nothing on success or the failure's text, ready to show to the user.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillet {

class ShellLauncher {
 public:
  virtual ~ShellLauncher() = default;
  // Documents open in their application, programs start, folders open in the
  // file manager.
  virtual std::optional<std::string> open_path(const std::string& path) = 0;
  // The file manager opens the containing folder with the item selected, or at
  // least the containing folder when it cannot select.
  virtual std::optional<std::string> show_in_folder(const std::string& path) = 0;
  virtual std::optional<std::string> open_url(const std::string& url) = 0;
};

// The platform's implementation.
std::unique_ptr<ShellLauncher> make_shell_launcher();

}  // namespace quillet
