// The notification-area icon and its menu. Entry actions run on the tray's own
// thread; the first entry is the default one, also run by activating the icon.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillet {

struct TrayEntry {
  std::string label;
  std::function<void()> action;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void start(const std::string& title, const std::string& icon_path,
                     std::vector<TrayEntry> entries) = 0;
  virtual void rebuild(std::vector<TrayEntry> entries) = 0;
  virtual void stop() = 0;
};

}  // namespace quillet
