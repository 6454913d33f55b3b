// One frameless web-view window per visible fence, embedded in the desktop, and
// the loop that keeps the records in step with where the windows really are.
//
// Windows are made hidden with a unique title; a short-lived set-up thread
// finds the native window by that title, puts it in the desktop layer, places
// it and only then shows it, so a fence never flashes up in the wrong place.
#include <cmath>
#include <thread>

#include "core/log.h"
#include "core/quillet_app.h"

namespace quillet {

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

int int_field(const Json& f, const char* key, int fallback) {
  auto it = f.find(key);
  if (it == f.end()) return fallback;
  auto v = to_int(*it);
  return v ? static_cast<int>(*v) : fallback;
}

}  // namespace

std::string QuilletApp::_fence_win_title(const std::string& fence_id) { return "QuilletFence_" + fence_id; }

void QuilletApp::_create_fence_window(const Json& f) {
  std::string id = to_text(f.value("id", Json("")));
  if (!webview) return;
  WindowOptions o;
  o.title = _fence_win_title(id);
  o.html = replace_all(FENCE_HTML, "__FENCE_ID__", id);
  o.js_api = true;
  o.x = int_field(f, "x", 0);
  o.y = int_field(f, "y", 0);
  o.width = int_field(f, "w", FENCE_DEFAULT_W);
  o.height = int_field(f, "h", FENCE_DEFAULT_H);
  o.frameless = true;
  o.easy_drag = false;
  o.resizable = true;
  o.on_top = false;
  o.min_width = FENCE_MIN_W;
  o.min_height = FENCE_TITLE_H;
  o.background_color = "#0d0f14";
  o.hidden = true;
  o.text_select = false;
  WindowId window = 0;
  try {
    window = webview->create_window(o);
  } catch (const std::exception& e) {
    log_line(std::string("[fence] create window failed: ") + e.what());
    return;
  }
  if (!window) {
    log_line("[fence] create window failed: no window");
    return;
  }
  _set_fence_window(id, window);
  if (!truthy(f.value("hidden", Json()))) _start_thread([this, id] { _post_fence_setup(id); });
}

void QuilletApp::_post_fence_setup(const std::string& fence_id) {
  NativeHandle hwnd = _fence_hwnd(fence_id).value_or(0);
  if (!hwnd) {
    std::string title = _fence_win_title(fence_id);
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (_stop) return;
      hwnd = native->find_hwnd(title);
      if (hwnd) break;
      if (_sleep_unless_stopped(0.1)) return;
    }
  }
  if (!hwnd) return;
  _set_fence_hwnd(fence_id, hwnd);
  native->set_desktop_exstyle(hwnd);
  native->attach_to_desktop(hwnd);
  if (auto f = _find_fence(fence_id)) {
    int height = truthy(f->value("rolled", Json())) ? _rolled_phys_h(hwnd) : int_field(*f, "h", FENCE_DEFAULT_H);
    native->move_resize(hwnd, int_field(*f, "x", 0), int_field(*f, "y", 0), int_field(*f, "w", FENCE_DEFAULT_W),
                        height);
  }
  native->enable_drop(hwnd, fence_id);
  native->show_no_activate(hwnd);
  native->raise_in_parent(hwnd);
  _apply_fence_region(fence_id);
}

int QuilletApp::_rolled_phys_h(NativeHandle hwnd) {
  // nearbyint rounds halves to the even neighbour (42.5 -> 42).
  return static_cast<int>(std::nearbyint(FENCE_TITLE_H * native->get_dpi(hwnd) / 96.0));
}

void QuilletApp::_apply_fence_region(const std::string& fence_id) {
  auto f = _find_fence(fence_id);
  auto hwnd = _fence_hwnd(fence_id);
  if (!f || !hwnd || !*hwnd) return;
  auto rect = native->get_rect(*hwnd);
  if (!rect) return;
  if (rect->w > 0 && rect->h > 0)
    native->set_corner_radius(*hwnd, rect->w, rect->h, int_field(*f, "radius", FENCE_DEFAULT_RADIUS));
}

void QuilletApp::_destroy_fence_window(const std::string& fence_id) {
  auto window = _fence_window(fence_id);
  auto hwnd = _fence_hwnd(fence_id);
  _forget_fence_window(fence_id);
  if (hwnd && *hwnd && native) native->release(*hwnd);
  if (window && webview) {
    try {
      webview->destroy(*window);
    } catch (...) {
      // Already gone.
    }
  }
}

void QuilletApp::_spawn_all_fences() {
  for (const auto& f : _fences_snapshot()) {
    if (_stop) return;
    _create_fence_window(f);
    if (_sleep_unless_stopped(0.05)) return;
  }
}

void QuilletApp::_layout_sync_loop() {
  long tick = 0;
  while (!_stop) {
    if (_sleep_unless_stopped(1.2)) return;
    ++tick;
    bool changed = false;
    for (const auto& f : _fences_snapshot()) {
      // One fence's failure must not stop the others from being kept in place.
      try {
        std::string id = to_text(f.value("id", Json("")));
        if (truthy(f.value("hidden", Json()))) continue;
        auto hwnd = _fence_hwnd(id);
        if (!hwnd || !*hwnd) continue;
        if (native->is_minimized(*hwnd)) {
          native->restore_no_activate(*hwnd);
          native->raise_in_parent(*hwnd);
          continue;
        }
        if (tick % 2 == 0) native->raise_in_parent(*hwnd);
        auto rect = native->get_rect(*hwnd);
        if (!rect || rect->w <= 0 || rect->h <= 0) continue;
        _update_fence(id, [&](Json& rec) {
          bool rolled = truthy(rec.value("rolled", Json()));
          bool differs = int_field(rec, "x", INT32_MIN) != rect->x || int_field(rec, "y", INT32_MIN) != rect->y ||
                         int_field(rec, "w", INT32_MIN) != rect->w ||
                         (!rolled && int_field(rec, "h", INT32_MIN) != rect->h);
          if (!differs) return;
          rec["x"] = rect->x;
          rec["y"] = rect->y;
          rec["w"] = rect->w;
          if (!rolled) rec["h"] = rect->h;
          changed = true;
        });
      } catch (const std::exception& e) {
        log_line(std::string("[fence] layout sync: ") + e.what());
      }
    }
    if (changed) _save_fences();
  }
}

}  // namespace quillet
