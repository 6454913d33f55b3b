// The tray icon and the rest of the desktop integration of the main window.
#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"

namespace quillet {

void QuilletApp::_apply_dark_titlebar() {}

void QuilletApp::_apply_autostart() {}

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
  }
}

void QuilletApp::_stop_tray() {
  if (!_tray_icon) return;
  try {
    _tray_icon->stop();
  } catch (...) {
  }
}

void QuilletApp::_show_main_window() {
  if (webview && _window) webview->show(_window);
}

}  // namespace quillet
