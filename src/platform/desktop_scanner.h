// Where the user's desktop lives and what is on it.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace quillet {

class DesktopScanner {
 public:
  virtual ~DesktopScanner() = default;
  // The folders that together make up the desktop the user sees, in search order.
  virtual std::vector<std::string> desktop_dirs() = 0;
  // At most `limit` records, each with at least "type", "category" and "path".
  virtual Json scan_desktop(int limit = 300) = 0;
  // Category name -> list of entry names, categories in a readable order.
  virtual Json summarize(const Json& entries) = 0;
};

}  // namespace quillet
