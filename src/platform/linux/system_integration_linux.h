// The desktop services of system_integration.h for freedesktop desktops on X11.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system_integration.h"

namespace quillet {

class LinuxSystemIntegration : public SystemIntegration {
 public:
  // $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when unset).
  void set_autostart_entry(const std::string& name, const std::string& program,
                           const std::vector<std::string>& args) override;
  void remove_autostart_entry(const std::string& name) override;
  std::string wallpaper_path() override;
  ScreenSize screen_size() override;
  std::string shrink_to_jpeg(const std::string& path, int max_w, int max_h, int quality) override;
  void open_with_default(const std::string& target) override;
  void request_dark_title_bar(NativeHandle window) override;
};

// The Exec value of a desktop entry that runs `program` with `args`, quoted
// and escaped as the desktop-entry format requires.
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

std::unique_ptr<SystemIntegration> make_system_integration();

}  // namespace quillet
