// The desktop services of system_integration.h on Windows: the Run value of
// the current user, the desktop wallpaper and primary screen, the shell's
// default action and the dark title bar of the desktop window manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system_integration.h"

namespace quillet {

class Win32SystemIntegration : public SystemIntegration {
 public:
  // The value `name` under HKEY_CURRENT_USER\<kRunKey>, REG_SZ.
  void set_autostart_entry(const std::string& name, const std::string& program,
                           const std::vector<std::string>& args) override;
  void remove_autostart_entry(const std::string& name) override;
  std::string wallpaper_path() override;
  ScreenSize screen_size() override;
  std::string shrink_to_jpeg(const std::string& path, int max_w, int max_h, int quality) override;
  void open_with_default(const std::string& target) override;
  void request_dark_title_bar(NativeHandle window) override;
};

namespace win32 {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The command line Windows runs for a Run value: the program's full path in
// double quotes (with backslashes), then each argument, quoted only when it
// must be so the program reads it back unchanged.
std::string run_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace win32

std::unique_ptr<SystemIntegration> make_system_integration();

}  // namespace quillet
