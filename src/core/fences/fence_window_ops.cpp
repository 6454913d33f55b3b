// The fence pages' calls for moving and resizing their frameless windows after
// the mouse and for their context menus (the work is the fence windows'), and
// files dropped on a fence from the shell.
#include "core/bridge.h"
#include "core/quillet_app.h"
#include "core/text.h"

namespace quillet {

namespace {

Json result(bool ok) { return Json{{"ok", ok}}; }

}  // namespace

Json QuilletApp::fence_drag_begin(const std::string& fence_id) { return result(fence_windows_->drag_begin(fence_id)); }

Json QuilletApp::fence_move_update(const std::string& fence_id) {
  return result(fence_windows_->move_update(fence_id));
}

Json QuilletApp::fence_resize_update(const std::string& fence_id) {
  return result(fence_windows_->resize_update(fence_id));
}

Json QuilletApp::fence_drag_end(const std::string& fence_id) {
  fence_windows_->drag_end(fence_id);
  return result(true);
}

Json QuilletApp::fence_request_hide(const std::string& fence_id) { return fence_hide(fence_id); }

bool QuilletApp::fence_menu_opened(const std::string& fence_id) {
  fence_windows_->menu_opened(fence_id);
  return true;
}

bool QuilletApp::fence_menu_closed(const std::string& fence_id) {
  fence_windows_->menu_closed(fence_id);
  return true;
}

void QuilletApp::on_native_drop(const std::string& fence_id, const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  if (item_store_.add_paths(fence_id, list, "move").added > 0) fence_windows_->refresh(fence_id);
}

void register_interaction_ops(BridgeTable& table) {
  auto id = [](const Json& args) { return id_text(arg(args, 0)); };
  table.add("fence_drag_begin", [id](QuilletApp& app, const Json& args) { return app.fence_drag_begin(id(args)); });
  table.add("fence_move_update", [id](QuilletApp& app, const Json& args) { return app.fence_move_update(id(args)); });
  table.add("fence_resize_update",
            [id](QuilletApp& app, const Json& args) { return app.fence_resize_update(id(args)); });
  table.add("fence_drag_end", [id](QuilletApp& app, const Json& args) { return app.fence_drag_end(id(args)); });
  table.add("fence_request_hide", [id](QuilletApp& app, const Json& args) { return app.fence_request_hide(id(args)); });
  table.add("fence_menu_opened",
            [id](QuilletApp& app, const Json& args) { return Json(app.fence_menu_opened(id(args))); });
  table.add("fence_menu_closed",
            [id](QuilletApp& app, const Json& args) { return Json(app.fence_menu_closed(id(args))); });
}

}  // namespace quillet
