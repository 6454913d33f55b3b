// Quillet's place in the user's session: the tray icon and its menu,
// starting with the session, the wallpaper and images the main page shows,
// links opened with the system's handler, and the dark title bar. Owns the
// platform's tray and desktop services and the wallpaper cache.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/messages.h"
#include "platform/fence_native.h"
#include "platform/system_integration.h"
#include "platform/tray.h"

namespace quillet {

// What the system glue uses of the program around it.
struct SystemGlueSetup {
  std::string data_dir;                                             // opened by open_data_folder
  std::string module_dir;                                           // 格式範本/ holds the logo and the gear
  std::function<std::unique_ptr<Tray>()> make_tray;                 // empty: no tray
  std::function<std::unique_ptr<SystemIntegration>()> make_system;  // empty: no desktop services
  FenceNative* native = nullptr;                                    // finds the main window
  // A message in the interface language.
  std::function<std::string(const std::string& key)> text;
  std::function<Json(const std::string& key)> setting;
  // Stores one setting and saves settings.json.
  std::function<void(const std::string& key, Json value)> save_setting;
  // The tray menu's entries after "show": new fence, show or hide all, quit.
  std::function<void()> show_main_window, new_fence, toggle_all, quit;
};

class SystemGlue {
 public:
  static constexpr const char* APP_NAME = "Quillet";
  // The name of the entry that starts Quillet with the session.
  static constexpr const char* APP_RUN_NAME = "Quillet";

  explicit SystemGlue(SystemGlueSetup setup);
  SystemGlue(const SystemGlue&) = delete;
  SystemGlue& operator=(const SystemGlue&) = delete;

  // ---- The main page's requests ---------------------------------------------
  Json get_images();
  // The desktop picture shrunk for the main page, made once.
  Json get_wallpaper();
  Json open_url(const Json& url);
  Json open_data_folder();
  Json get_autostart();
  Json set_autostart(const Json& enable);
  // The open-source notices of what ships beside the program (licenses.h).
  Json get_third_party_licenses() const;

  // ---- At start and on changes ----------------------------------------------
  // The stored autostart choice made true in the session.
  void apply_autostart();
  void apply_dark_titlebar();
  void setup_tray();
  // The menu again, in the current language.
  void rebuild_tray_menu();
  void stop_tray();

  // The desktop services, made on first use; null when the platform has none.
  SystemIntegration* system();

 private:
  std::vector<TrayEntry> tray_entries();

  const SystemGlueSetup setup_;
  std::unique_ptr<Tray> tray_;  // set once by setup_tray, before any other thread uses it
  std::unique_ptr<SystemIntegration> system_;
  std::once_flag system_once_;
  // Serialises the first fill of the wallpaper cache so two pages asking at
  // once decode the picture once.
  std::mutex wallpaper_fill_mu_;
  std::mutex mu_;
  std::optional<Json> wallpaper_;  // under mu_
};

}  // namespace quillet
