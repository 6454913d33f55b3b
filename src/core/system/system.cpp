// The tray icon and the rest of the desktop integration of the main window:
// images and start values for the main page, the wallpaper, links, autostart
// and the dark title bar.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/bridge.h"
#include "core/data_uri.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "platform/system_paths.h"

namespace quillet {

namespace {

constexpr int kWallpaperJpegQuality = 82;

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

SystemIntegration* QuilletApp::_system() {
  std::call_once(_system_once, [this] {
    if (platform_.make_system) _system_integration = platform_.make_system();
  });
  return _system_integration.get();
}

Json QuilletApp::get_images() {
  std::string dir = join_path(MODULE_DIR, "格式範本");
  return Json{{"logo", image_data_uri(join_path(dir, "logo.png"))},
              {"logo_ico", image_data_uri(join_path(dir, "logo.ico"))},
              {"gear", image_data_uri(join_path(dir, "齒輪.png"))}};
}

Json QuilletApp::get_initial_state() {
  return Json{{"language", _setting("language")}, {"data_path", APP_DIR}};
}

Json QuilletApp::get_wallpaper() {
  std::lock_guard lock(_wallpaper_mu);
  {
    std::lock_guard state(state_mu_);
    if (_wallpaper_cache) return *_wallpaper_cache;
  }
  SystemIntegration* sys = _system();
  ScreenSize screen = sys ? sys->screen_size() : ScreenSize{};
  int w = screen.w > 0 ? screen.w : 1920;
  int h = screen.h > 0 ? screen.h : 1080;
  std::string data;
  try {
    std::string path = sys ? sys->wallpaper_path() : "";
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(fs_path(path), ec)) {
      std::string jpeg = sys->shrink_to_jpeg(path, std::max(w, 1920), std::max(h, 1080), kWallpaperJpegQuality);
      data = data_uri("image/jpeg", jpeg);
    }
  } catch (const std::exception& e) {
    log_line(std::string("[wallpaper] ") + e.what());
  }
  Json record{{"data", data}, {"w", w}, {"h", h}};
  std::lock_guard state(state_mu_);
  _wallpaper_cache = record;
  return record;
}

Json QuilletApp::open_url(const Json& url) {
  try {
    SystemIntegration* sys = _system();
    if (!sys) throw std::runtime_error("no default handler on this system");
    sys->open_with_default(to_text(url));
    return Json{{"ok", true}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

Json QuilletApp::open_data_folder() { return open_url(APP_DIR); }

Json QuilletApp::get_autostart() {
  Json v = _setting("autostart");
  return Json{{"enabled", v.is_null() ? true : truthy(v)}};
}

std::string QuilletApp::_autostart_value() {
  return "\"" + join_path(platform::executable_dir(), platform::executable_name()) + "\" --background";
}

Json QuilletApp::set_autostart(const Json& enable_arg) {
  bool enable = truthy(enable_arg);
  try {
    SystemIntegration* sys = _system();
    if (!sys) throw std::runtime_error("starting with the session is not supported here");
    if (enable) {
      sys->set_autostart_entry(APP_RUN_NAME, join_path(platform::executable_dir(), platform::executable_name()),
                               {"--background"});
    } else {
      sys->remove_autostart_entry(APP_RUN_NAME);
    }
  } catch (const std::exception& e) {
    log_line(std::string("[autostart] ") + e.what());
    return Json{{"ok", false}, {"enabled", get_autostart()["enabled"]}};
  }
  _set_setting("autostart", enable);
  _save_settings();
  return Json{{"ok", true}, {"enabled", enable}};
}

void QuilletApp::_apply_autostart() {
  try {
    set_autostart(get_autostart()["enabled"]);
  } catch (...) {
    log_caught("[autostart] cannot apply the setting");
  }
}

void QuilletApp::_apply_dark_titlebar() {
  try {
    if (!native) return;
    NativeHandle handle = native->find_hwnd(APP_NAME);
    if (!handle) return;
    if (SystemIntegration* sys = _system()) sys->request_dark_title_bar(handle);
  } catch (...) {
    log_caught("[GUI] cannot darken the title bar");
  }
}

std::vector<TrayEntry> QuilletApp::_tray_entries() {
  // Texts are looked up each time so a language change shows in the menu.
  return {
      {_t("tray.show"), [this] { _show_main_window(); }},
      {_t("tray.new_fence"), [this] { call("fence_create", Json::array({Json::object()})); }},
      {_t("tray.toggle_all"), [this] { call("fence_toggle_all", Json::array()); }},
      {_t("tray.quit"), [this] { quit(); }},
  };
}

void QuilletApp::_setup_tray() {
  if (!platform_.make_tray) return;
  auto tray = platform_.make_tray();
  if (!tray) return;
  std::string icon = join_path(join_path(MODULE_DIR, "格式範本"), "logo.ico");
  tray->start(APP_NAME, icon, _tray_entries());
  _tray_icon = std::move(tray);
}

void QuilletApp::_rebuild_tray_menu() {
  if (!_tray_icon) return;
  try {
    _tray_icon->rebuild(_tray_entries());
  } catch (...) {
    log_caught("[tray] cannot rebuild the menu");
  }
}

void QuilletApp::_stop_tray() {
  if (!_tray_icon) return;
  try {
    _tray_icon->stop();
  } catch (...) {
    log_caught("[tray] cannot stop the tray icon");
  }
}

void QuilletApp::_show_main_window() {
  if (webview && _window) webview->show(_window);
}

Json QuilletApp::show_main_window() {
  if (!webview || !_window) return Json{{"ok", false}, {"error", "No main window is open"}};
  _show_main_window();
  return Json{{"ok", true}};
}

void register_system_ops(BridgeTable& t) {
  t.add("get_images", [](QuilletApp& app, const Json&) { return app.get_images(); });
  t.add("get_initial_state", [](QuilletApp& app, const Json&) { return app.get_initial_state(); });
  t.add("get_wallpaper", [](QuilletApp& app, const Json&) { return app.get_wallpaper(); });
  t.add("open_url", [](QuilletApp& app, const Json& a) { return app.open_url(arg(a, 0)); });
  t.add("open_data_folder", [](QuilletApp& app, const Json&) { return app.open_data_folder(); });
  t.add("get_autostart", [](QuilletApp& app, const Json&) { return app.get_autostart(); });
  t.add("set_autostart", [](QuilletApp& app, const Json& a) { return app.set_autostart(arg(a, 0)); });
  t.add("show_main_window", [](QuilletApp& app, const Json&) { return app.show_main_window(); });
}

}  // namespace quillet
