// Moving and resizing frameless fence windows after the mouse, the fence pages'
// context menus, and native events on fence windows: files dropped from the
// shell, wheel turns and clicks elsewhere. Native events arrive on the hook
// thread or a window's own thread, which must never wait on a page.
#include "core/bridge.h"
#include "core/log.h"
#include "core/quillet_app.h"
#include "core/text.h"

namespace quillet {

namespace {

// Each hook tests that the page defines its function first, so a page without it evaluates to
// nothing instead of throwing.
constexpr const char* kCloseMenuHook = "window.fenceCloseMenu && window.fenceCloseMenu()";

std::string scroll_hook(std::int64_t dy) { return "window.fenceScroll && window.fenceScroll(" + std::to_string(dy) + ")"; }

std::string set_pos_hook(std::int64_t x, std::int64_t y) {
  return "window.fenceSetPos && window.fenceSetPos(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

Json result(bool ok) { return Json{{"ok", ok}}; }

// Parsed form of one _resize_anchor entry: the window's rect and the cursor position when the drag
// began.
struct Anchor {
  Rect rect;
  Point cursor;
};

}  // namespace

// Without a web-view host this does nothing; any exception from the script is logged and
// swallowed, so the native event threads calling this never see it.
void QuilletApp::_post_page_hook(WindowId window, const std::string& script) {
  if (!webview) return;
  try {
    webview->evaluate_js(window, script);
  } catch (...) {
    log_caught("[fence] cannot run a hook in a fence page");
  }
}

// Stores the start as JSON [[x,y,w,h],[cx,cy]] under the fence id, replacing any earlier one.
// Returns false when the fence has no native window or either reading fails.
Json QuilletApp::fence_drag_begin(const std::string& fence_id) {
  auto hwnd = _fence_hwnd(fence_id);
  if (!hwnd) return result(false);
  auto rect = native->get_rect(*hwnd);
  auto cursor = native->get_cursor_pos();
  if (!rect || !cursor) return result(false);
  std::lock_guard lock(state_mu_);
  _resize_anchor[fence_id] = Json::array({Json::array({rect->x, rect->y, rect->w, rect->h}),
                                          Json::array({cursor->x, cursor->y})});
  return result(true);
}

namespace {

// Expects the layout fence_drag_begin writes; an id without an entry gives nothing.
std::optional<Anchor> read_anchor(const Json& anchors, const std::string& fence_id) {
  auto it = anchors.find(fence_id);
  if (it == anchors.end()) return std::nullopt;
  const Json& a = *it;
  Anchor out;
  out.rect = Rect{a[0][0].get<int>(), a[0][1].get<int>(), a[0][2].get<int>(), a[0][3].get<int>()};
  out.cursor = Point{a[1][0].get<int>(), a[1][1].get<int>()};
  return out;
}

}  // namespace

// Keeps the size and shifts the start rect by the cursor's travel. With a start at (100,50) and
// the cursor going from (300,60) to (320,40), the window moves to (120,30). The anchor is copied
// under state_mu_ and used after the lock is released, so native calls never run while it is held.
Json QuilletApp::fence_move_update(const std::string& fence_id) {
  std::optional<Anchor> anchor;
  {
    std::lock_guard lock(state_mu_);
    anchor = read_anchor(_resize_anchor, fence_id);
  }
  auto hwnd = _fence_hwnd(fence_id);
  if (!anchor || !hwnd) return result(false);
  auto cursor = native->get_cursor_pos();
  if (!cursor) return result(false);
  native->move_resize(*hwnd, anchor->rect.x + (cursor->x - anchor->cursor.x),
                      anchor->rect.y + (cursor->y - anchor->cursor.y), anchor->rect.w, anchor->rect.h);
  return result(true);
}

// Keeps the top-left corner fixed and grows the start size by the cursor's travel, clamped below
// by the minimum.
Json QuilletApp::fence_resize_update(const std::string& fence_id) {
  std::optional<Anchor> anchor;
  {
    std::lock_guard lock(state_mu_);
    anchor = read_anchor(_resize_anchor, fence_id);
  }
  auto hwnd = _fence_hwnd(fence_id);
  if (!anchor || !hwnd) return result(false);
  auto cursor = native->get_cursor_pos();
  if (!cursor) return result(false);
  // The minimum is in logical pixels; the window is measured in physical ones.
  double scale = native->get_dpi(*hwnd) / 96.0;
  int min_w = static_cast<int>(FENCE_MIN_W * scale);
  int min_h = static_cast<int>(FENCE_MIN_H * scale);
  int w = std::max(anchor->rect.w + (cursor->x - anchor->cursor.x), min_w);
  int h = std::max(anchor->rect.h + (cursor->y - anchor->cursor.y), min_h);
  native->move_resize(*hwnd, anchor->rect.x, anchor->rect.y, w, h);
  // Re-applies the fence's region after each size change so it follows the new size.
  _apply_fence_region(fence_id);
  return result(true);
}

// The anchor goes first, so later update calls return false. The rect is stored only for a fence
// that still exists and a window of positive size, and the store is saved only when update reports
// success.
Json QuilletApp::fence_drag_end(const std::string& fence_id) {
  {
    std::lock_guard lock(state_mu_);
    _resize_anchor.erase(fence_id);
  }
  auto hwnd = _fence_hwnd(fence_id);
  if (hwnd && fence_store_.contains(fence_id)) {
    auto rect = native->get_rect(*hwnd);
    if (rect && rect->w > 0 && rect->h > 0) {
      bool stored = fence_store_.update(fence_id, [&](Fence& f) {
        f.x = rect->x;
        f.y = rect->y;
        f.w = rect->w;
        // A rolled fence is only its title bar tall; keep the height it unrolls to.
        if (!f.rolled) f.h = rect->h;
      });
      if (stored) fence_store_.save();
    }
  }
  // The page is told the position read back from the record: the new one when it was stored,
  // otherwise the one already there.
  _apply_fence_region(fence_id);
  auto f = fence_store_.find(fence_id);
  auto window = _fence_window(fence_id);
  if (f && window && webview) {
    try {
      webview->evaluate_js(*window, set_pos_hook(f->x, f->y));
    } catch (const std::exception& e) {
      log_line("[fence] cannot tell fence " + fence_id + " its position: " + e.what());
    } catch (...) {
      log_line("[fence] cannot tell fence " + fence_id + " its position");
    }
  }
  return result(true);
}

Json QuilletApp::fence_request_hide(const std::string& fence_id) { return fence_hide(fence_id); }

// Only one open menu is remembered; a later open from any fence replaces it.
bool QuilletApp::fence_menu_opened(const std::string& fence_id) {
  std::lock_guard lock(state_mu_);
  _open_menu_fence = fence_id;
  return true;
}

bool QuilletApp::fence_menu_closed(const std::string& fence_id) {
  std::lock_guard lock(state_mu_);
  // A late close from another fence must not forget a menu opened since.
  if (_open_menu_fence == fence_id) _open_menu_fence.reset();
  return true;
}

// With no menu open, or a click on the fence whose menu is open, nothing happens. A click outside
// every fence (no id) also closes the menu. The record is cleared under the lock and the hook is
// posted after the lock is released.
void QuilletApp::_on_global_mouse_down(const std::optional<std::string>& fence_id) {
  std::string open;
  {
    std::lock_guard lock(state_mu_);
    if (!_open_menu_fence || _open_menu_fence->empty() || _open_menu_fence == fence_id) return;
    open = *_open_menu_fence;
    _open_menu_fence.reset();
  }
  auto window = _fence_window(open);
  if (!window) return;
  _post_page_hook(*window, kCloseMenuHook);
}

// The sign is flipped before it reaches the page: a delta of 120 scrolls by -120.
void QuilletApp::_on_fence_wheel(const std::string& fence_id, int delta) {
  auto window = _fence_window(fence_id);
  if (!window) return;
  _post_page_hook(*window, scroll_hook(-static_cast<std::int64_t>(delta)));
}

// Shell drops move their files into the fence; the page is refreshed only when at least one item
// was added.
void QuilletApp::_on_native_drop(const std::string& fence_id, const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  if (_add_paths_to_fence(fence_id, list, "move") > 0) _push_fence_refresh(fence_id);
}

// Every op reads the fence id from argument 0; the menu ops wrap their bool in Json.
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
