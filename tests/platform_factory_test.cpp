// The platforms the program is built with, made by the program's own factory:
// a desktop run gets every service it asks for, a command-line call gets no
// windows and no tray. A service left out here fails silently in the running
// program (no tray icon, no fence windows), so it is checked once per platform.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/platform_factory.h"

namespace quillet {
namespace {

std::vector<std::pair<const char*, bool>> services(const Platform& p) {
  return {
      {"make_native", static_cast<bool>(p.make_native)},
      {"make_icons", static_cast<bool>(p.make_icons)},
      {"make_scanner", static_cast<bool>(p.make_scanner)},
      {"make_shell", static_cast<bool>(p.make_shell)},
      {"make_launcher", static_cast<bool>(p.make_launcher)},
      {"make_tray", static_cast<bool>(p.make_tray)},
      {"webview", p.webview != nullptr},
      {"make_system", static_cast<bool>(p.make_system)},
      {"make_process_runner", static_cast<bool>(p.make_process_runner)},
      {"make_http_client", static_cast<bool>(p.make_http_client)},
      {"exit_process", static_cast<bool>(p.exit_process)},
  };
}

TEST(DesktopPlatform, HasEveryServiceADesktopRunNeeds) {
  // Reads html/bridge.js beside the test, as the program does beside itself.
  Platform p = desktop_platform();
  for (const auto& [name, present] : services(p)) EXPECT_TRUE(present) << name;
  // The factories make something (without starting it: no icon appears).
  ASSERT_TRUE(p.make_tray);
  EXPECT_NE(p.make_tray(), nullptr);
}

TEST(DesktopPlatform, ACommandLineCallGetsNoWindowsAndNoTray) {
  Platform p = command_line_platform();
  for (const auto& [name, present] : services(p)) {
    bool window_service = std::string(name) == "webview" || std::string(name) == "make_tray";
    EXPECT_EQ(present, !window_service) << name;
  }
}

}  // namespace
}  // namespace quillet
