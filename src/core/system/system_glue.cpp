/*
 * Serves the main page's system requests and the start-up tasks for the tray, autostart and the
 * title bar. Desktop services are made once, on first use, through system(); every caller handles
 * a null result, since the platform may have none. The wallpaper record is built once and kept in
 * wallpaper_ under mu_, while wallpaper_fill_mu_ holds off other first callers until it is ready.
 * setup_tray must run before rebuild_tray_menu and stop_tray, which do nothing without a tray;
 * autostart changes reach settings only after the platform call succeeds.
 */
#include "core/system/system_glue.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/data_uri.h"
#include "core/log.h"
#include "core/model/keys.h"
#include "core/paths.h"
#include "platform/system_paths.h"

namespace quillet {

namespace {

constexpr int kWallpaperJpegQuality = 82;

// Gives an empty string when the file is missing or cannot be read. The type is "image/" plus the
// lower-cased extension after the last dot, used only when that dot falls after the last '/', with
// "ico" mapped to "x-icon": "logo.PNG" gives "image/png".
std::string image_data_uri(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(fs_path(path), ec)) return "";
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) return "";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return "";
  std::string ext;
  if (auto dot = path.find_last_of('.'); dot != std::string::npos && path.find('/', dot) == std::string::npos)
    ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "ico") ext = "x-icon";
  return data_uri("image/" + ext, bytes.str());
}

}  // namespace

SystemGlue::SystemGlue(SystemGlueSetup setup) : setup_(std::move(setup)) {}

// call_once runs make_system at most once even with threads racing; if it is empty or returns
// null, system_ stays null for good and is not retried.
SystemIntegration* SystemGlue::system() {
  std::call_once(system_once_, [this] {
    if (setup_.make_system) system_ = setup_.make_system();
  });
  return system_.get();
}

Json SystemGlue::get_images() {
  std::string dir = join_path(setup_.module_dir, "格式範本");
  return Json{{"logo", image_data_uri(join_path(dir, "logo.png"))},
              {"logo_ico", image_data_uri(join_path(dir, "logo.ico"))},
              {"gear", image_data_uri(join_path(dir, "齒輪.png"))}};
}

// Locks wallpaper_fill_mu_ before mu_, and mu_ only briefly, so the long decode runs outside it.
// Failures are logged and the record is still cached with empty data, so it is never retried.
Json SystemGlue::get_wallpaper() {
  std::lock_guard fill(wallpaper_fill_mu_);
  {
    std::lock_guard lock(mu_);
    if (wallpaper_) return *wallpaper_;
  }
  SystemIntegration* sys = system();
  ScreenSize screen = sys ? sys->screen_size() : ScreenSize{};
  // Sizes that are unknown or zero fall back to 1920 x 1080.
  int w = screen.w > 0 ? screen.w : 1920;
  int h = screen.h > 0 ? screen.h : 1080;
  std::string data;
  try {
    std::string path = sys ? sys->wallpaper_path() : "";
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(fs_path(path), ec)) {
      // The bound is at least 1920 x 1080: on a 1366 x 768 screen the picture is shrunk to fit
      // 1920 x 1080, while the record still reports w 1366 and h 768.
      std::string jpeg = sys->shrink_to_jpeg(path, std::max(w, 1920), std::max(h, 1080), kWallpaperJpegQuality);
      data = data_uri("image/jpeg", jpeg);
    }
  } catch (const std::exception& e) {
    log_line(std::string("[wallpaper] ") + e.what());
  }
  Json record{{"data", data}, {"w", w}, {"h", h}};
  std::lock_guard lock(mu_);
  wallpaper_ = record;
  return record;
}

// Errors are returned as {"ok": false, "error": ...} instead of thrown, including when there are
// no desktop services.
Json SystemGlue::open_url(const Json& url) {
  try {
    SystemIntegration* sys = system();
    if (!sys) throw std::runtime_error("no default handler on this system");
    sys->open_with_default(to_text(url));
    return Json{{"ok", true}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

// Opens the folder with the same default handler as links, so it fails the same way when there is
// none.
Json SystemGlue::open_data_folder() { return open_url(setup_.data_dir); }

Json SystemGlue::get_autostart() {
  Json v = setup_.setting(key::autostart);
  // A setting never stored (null) counts as enabled, so autostart is on by default.
  return Json{{"enabled", v.is_null() ? true : truthy(v)}};
}

// The stored setting changes only after the platform call succeeds; on failure the reply carries
// the stored state, which is left unchanged.
Json SystemGlue::set_autostart(const Json& enable_arg) {
  bool enable = truthy(enable_arg);
  try {
    SystemIntegration* sys = system();
    if (!sys) throw std::runtime_error("starting with the session is not supported here");
    if (enable) {
      // Registers the running executable with "--background".
      sys->set_autostart_entry(APP_RUN_NAME, join_path(platform::executable_dir(), platform::executable_name()),
                               {"--background"});
    } else {
      sys->remove_autostart_entry(APP_RUN_NAME);
    }
  } catch (const std::exception& e) {
    log_line(std::string("[autostart] ") + e.what());
    return Json{{"ok", false}, {"enabled", get_autostart()["enabled"]}};
  }
  setup_.save_setting(key::autostart, enable);
  return Json{{"ok", true}, {"enabled", enable}};
}

void SystemGlue::apply_autostart() {
  try {
    // Applies the stored choice, or the enabled default; a successful call also writes that choice
    // to settings.
    set_autostart(get_autostart()["enabled"]);
  } catch (...) {
    log_caught("[autostart] cannot apply the setting");
  }
}

void SystemGlue::apply_dark_titlebar() {
  try {
    // Quietly does nothing without a native helper or when no window named APP_NAME is found.
    if (!setup_.native) return;
    NativeHandle handle = setup_.native->find_hwnd(APP_NAME);
    if (!handle) return;
    if (SystemIntegration* sys = system()) sys->request_dark_title_bar(handle);
  } catch (...) {
    log_caught("[GUI] cannot darken the title bar");
  }
}

// The callbacks are copied from the setup into each entry, so the menu keeps working however long
// the tray holds it.
std::vector<TrayEntry> SystemGlue::tray_entries() {
  // Texts are looked up each time so a language change shows in the menu.
  return {
      {setup_.text("tray.show"), setup_.show_main_window},
      {setup_.text("tray.new_fence"), setup_.new_fence},
      {setup_.text("tray.toggle_all"), setup_.toggle_all},
      {setup_.text("tray.quit"), setup_.quit},
  };
}

// With no tray factory, or a factory returning null, tray_ stays null. It is assigned only after
// start returns, so a start that throws leaves no tray behind.
void SystemGlue::setup_tray() {
  if (!setup_.make_tray) return;
  auto tray = setup_.make_tray();
  if (!tray) return;
  std::string icon = join_path(join_path(setup_.module_dir, "格式範本"), "logo.ico");
  tray->start(APP_NAME, icon, tray_entries());
  tray_ = std::move(tray);
}

// Failures are logged, not thrown, so a language change cannot fail because of the tray.
void SystemGlue::rebuild_tray_menu() {
  if (!tray_) return;
  try {
    tray_->rebuild(tray_entries());
  } catch (...) {
    log_caught("[tray] cannot rebuild the menu");
  }
}

void SystemGlue::stop_tray() {
  if (!tray_) return;
  try {
    tray_->stop();
  } catch (...) {
    log_caught("[tray] cannot stop the tray icon");
  }
}

}  // namespace quillet
