// A desktop scanner over plain folders: the platform says which folders make up
// the desktop, this lists and sorts what is in them. Entries carry "name",
// "type", "category" and "path"; they are listed by category in the order of
// desktop_categories(), then by name, ignoring letter case.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop_scanner.h"

namespace quillet {

struct DesktopKind {
  std::string type;      // "folder", "application", "shortcut", "document", "image", "audio", "video", "archive", "file"
  std::string category;  // one of desktop_categories()
};

// Category names in the order a snapshot lists them.
const std::vector<std::string>& desktop_categories();

// What a desktop entry is, from its name and what the file system says of it.
DesktopKind classify_desktop_entry(const std::string& name, bool is_folder, bool is_link, bool is_executable);

class FolderDesktopScanner : public DesktopScanner {
 public:
  using DirsSource = std::function<std::vector<std::string>()>;
  explicit FolderDesktopScanner(DirsSource dirs);

  std::vector<std::string> desktop_dirs() override;
  // Hidden entries and the shell's own bookkeeping files are left out; a
  // folder that is missing or unreadable contributes nothing.
  Json scan_desktop(int limit = 300) override;
  // Categories in desktop_categories() order, then unknown ones as they come.
  Json summarize(const Json& entries) override;

 private:
  DirsSource dirs_;
};

}  // namespace quillet
