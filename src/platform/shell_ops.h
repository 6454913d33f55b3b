// The shell's own file operations: the clipboard in the shell's file-list format,
// the recycle bin and the properties dialog. No operation throws.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

class ShellOps {
 public:
  virtual ~ShellOps() = default;
  virtual bool copy_files(const std::vector<std::string>& paths, bool cut) = 0;
  // The file list on the clipboard and whether it was cut.
  virtual std::pair<std::vector<std::string>, bool> paste_files() = 0;
  virtual bool delete_to_recycle(const std::vector<std::string>& paths) = 0;
  virtual bool show_properties(const std::string& path) = 0;
};

// The platform's implementation, from the shell-operations library.
std::unique_ptr<ShellOps> make_shell_ops();

}  // namespace quillet
