// The main window's requests: its start values, and showing it; the page
// operations of the system glue by name.
#include "core/bridge.h"
#include "core/quillet_app.h"

namespace quillet {

Json QuilletApp::get_initial_state() { return Json{{"language", settings_.language()}, {"data_path", APP_DIR}}; }

void QuilletApp::raise_main_window() {
  if (webview && main_window) webview->show(main_window);
}

Json QuilletApp::show_main_window() {
  if (!webview || !main_window) return Json{{"ok", false}, {"error", "No main window is open"}};
  raise_main_window();
  return Json{{"ok", true}};
}

void register_system_ops(BridgeTable& t) {
  t.add("get_images", [](QuilletApp& app, const Json&) { return app.system_glue().get_images(); });
  t.add("get_initial_state", [](QuilletApp& app, const Json&) { return app.get_initial_state(); });
  t.add("get_wallpaper", [](QuilletApp& app, const Json&) { return app.system_glue().get_wallpaper(); });
  t.add("open_url", [](QuilletApp& app, const Json& a) { return app.system_glue().open_url(arg(a, 0)); });
  t.add("open_data_folder", [](QuilletApp& app, const Json&) { return app.system_glue().open_data_folder(); });
  t.add("get_autostart", [](QuilletApp& app, const Json&) { return app.system_glue().get_autostart(); });
  t.add("set_autostart", [](QuilletApp& app, const Json& a) { return app.system_glue().set_autostart(arg(a, 0)); });
  t.add("show_main_window", [](QuilletApp& app, const Json&) { return app.show_main_window(); });
}

}  // namespace quillet
