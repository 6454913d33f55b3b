// One frameless web-view window per visible fence, embedded in the desktop, and
// the loop that keeps the records in step with where the windows really are.
//
// Windows are made hidden; a short-lived set-up thread takes the native window
// the host made, puts it in the desktop layer, places it and only then shows
// it, so a fence never flashes up in the wrong place. Windows that die with the
// desktop window they live in are made again, and a fence whose place is off
// every monitor is shown where it can be reached.
#include <cmath>
#include <thread>

#include "core/log.h"
#include "core/quillet_app.h"
#include "core/text.h"

namespace quillet {

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

int pixels(std::int64_t v) { return static_cast<int>(v); }

}  // namespace

std::string QuilletApp::_fence_win_title(const std::string& fence_id) { return "QuilletFence_" + fence_id; }

void QuilletApp::_create_fence_window(const Fence& f) {
  const std::string& id = f.id;
  if (!webview) return;
  WindowOptions o;
  o.title = _fence_win_title(id);
  // Ids come from fences.json, which anyone can edit.
  o.html = replace_all(FENCE_HTML, "__FENCE_ID__", html_attribute(id));
  o.js_api = true;
  o.x = pixels(f.x);
  o.y = pixels(f.y);
  o.width = pixels(f.w);
  o.height = pixels(f.h);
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
  bool adopted = false;
  {
    // Deleted meanwhile, or given a window by a call that came at the same
    // time: this one is not needed.
    std::lock_guard lock(state_mu_);
    if (fence_store_.contains(id) && !fence_windows.count(id)) {
      fence_windows[id] = window;
      adopted = true;
    }
  }
  if (!adopted) {
    try {
      webview->destroy(window);
    } catch (const std::exception& e) {
      log_line(std::string("[fence] spare window: ") + e.what());
    }
    return;
  }
  if (!f.hidden) _start_thread([this, id] { _post_fence_setup(id); });
}

void QuilletApp::_post_fence_setup(const std::string& fence_id) {
  auto window = _fence_window(fence_id);
  if (!window) return;
  NativeHandle hwnd = _fence_hwnd(fence_id).value_or(0);
  if (!hwnd && webview) hwnd = webview->native_handle(*window);
  if (!hwnd) {
    // A host that cannot name its windows: look for the unique title.
    std::string title = _fence_win_title(fence_id);
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (_stop) return;
      hwnd = native->find_hwnd(title);
      if (hwnd) break;
      if (_sleep_unless_stopped(0.1)) return;
    }
  }
  if (!hwnd || !_claim_fence_hwnd(fence_id, *window, hwnd)) return;
  native->set_desktop_exstyle(hwnd);
  native->attach_to_desktop(hwnd);
  if (auto f = fence_store_.find(fence_id)) {
    int height = f->rolled ? _rolled_phys_h(hwnd) : pixels(f->h);
    Rect stored{pixels(f->x), pixels(f->y), pixels(f->w), height};
    _move_within_reach(fence_id, hwnd, stored, std::nullopt, native->work_areas());
  }
  native->enable_drop(hwnd, fence_id);
  native->show_no_activate(hwnd);
  // A hide or delete that came while the window was being shown wins: it may
  // have found the window not yet shown, so the last word is checked here.
  if (!_fence_shows_window(fence_id, *window)) {
    native->hide(hwnd);
    return;
  }
  native->raise_in_parent(hwnd);
  _apply_fence_region(fence_id);
}

bool QuilletApp::_claim_fence_hwnd(const std::string& fence_id, WindowId window, NativeHandle hwnd) {
  std::lock_guard lock(state_mu_);
  if (!_fence_shows_window(fence_id, window)) return false;
  fence_hwnds[fence_id] = hwnd;
  return true;
}

bool QuilletApp::_fence_shows_window(const std::string& fence_id, WindowId window) const {
  std::lock_guard lock(state_mu_);
  auto it = fence_windows.find(fence_id);
  if (it == fence_windows.end() || it->second != window) return false;
  auto f = fence_store_.find(fence_id);
  return f && !f->hidden;
}

int QuilletApp::_rolled_phys_h(NativeHandle hwnd) {
  // nearbyint rounds halves to the even neighbour (42.5 -> 42).
  return static_cast<int>(std::nearbyint(FENCE_TITLE_H * native->get_dpi(hwnd) / 96.0));
}

void QuilletApp::_apply_fence_region(const std::string& fence_id) {
  auto f = fence_store_.find(fence_id);
  auto hwnd = _fence_hwnd(fence_id);
  if (!f || !hwnd || !*hwnd) return;
  auto rect = native->get_rect(*hwnd);
  if (!rect) return;
  if (rect->w > 0 && rect->h > 0) native->set_corner_radius(*hwnd, rect->w, rect->h, pixels(f->radius));
}

void QuilletApp::_destroy_fence_window(const std::string& fence_id) {
  auto window = _fence_window(fence_id);
  auto hwnd = _fence_hwnd(fence_id);
  _forget_fence_window(fence_id);
  if (hwnd && *hwnd && native) native->release(*hwnd);
  if (window && webview) {
    try {
      webview->destroy(*window);
    } catch (const std::exception& e) {
      log_line("[fence] cannot close the window of fence " + fence_id + ": " + e.what());
    } catch (...) {
      log_line("[fence] cannot close the window of fence " + fence_id);
    }
  }
}

void QuilletApp::_spawn_all_fences() {
  for (const auto& f : fence_store_.all()) {
    if (_stop) return;
    _create_fence_window(f);
    if (_sleep_unless_stopped(0.05)) return;
  }
}

void QuilletApp::_on_desktop_change(DesktopChange change) {
  if (_stop) return;
  _start_thread([this, change] {
    // Explorer takes a moment to put up its new desktop window.
    if (_sleep_unless_stopped(change == DesktopChange::shell_restarted ? 0.5 : 0.2)) return;
    _recover_fence_windows();
    _place_fences_on_screen();
  });
}

void QuilletApp::_recover_fence_windows() {
  if (!native) return;
  for (const auto& id : _fence_window_ids()) {
    if (_stop) return;
    auto hwnd = _fence_hwnd(id);
    if (!hwnd || !*hwnd) continue;
    if (native->is_window(*hwnd)) {
      if (_fence_shows_window(id, _fence_window(id).value_or(0))) native->attach_to_desktop(*hwnd);
      continue;
    }
    log_line("[fence] window of " + id + " is gone; making it again");
    _destroy_fence_window(id);
    if (auto f = fence_store_.find(id)) _create_fence_window(*f);
  }
}

void QuilletApp::_move_within_reach(const std::string& fence_id, NativeHandle hwnd, const Rect& stored,
                                    const std::optional<Rect>& now, const std::vector<Rect>& areas) {
  Rect place = reachable_place(stored, areas, _rolled_phys_h(hwnd));
  const bool displaced = place.x != stored.x || place.y != stored.y;
  // Noted before the move and forgotten only after it, so the layout loop
  // never takes a place it sees meanwhile for one the user chose.
  if (displaced) _displaced.set(fence_id, place);
  if (!now || now->x != place.x || now->y != place.y || now->w != place.w || now->h != place.h)
    native->move_resize(hwnd, place.x, place.y, place.w, place.h);
  if (!displaced) _displaced.clear(fence_id);
}

void QuilletApp::_place_fences_on_screen() {
  if (!native) return;
  const std::vector<Rect> areas = native->work_areas();
  for (const auto& f : fence_store_.all()) {
    const std::string& id = f.id;
    if (f.hidden) continue;
    auto hwnd = _fence_hwnd(id);
    if (!hwnd || !*hwnd) continue;
    auto now = native->get_rect(*hwnd);
    if (!now) continue;
    // The record's place, not the window's: a fence moved aside earlier goes
    // back when its monitor has returned.
    Rect stored{pixels(f.x), pixels(f.y), now->w, now->h};
    _move_within_reach(id, *hwnd, stored, *now, areas);
  }
}

void QuilletApp::_layout_sync_loop() {
  long tick = 0;
  while (!_stop) {
    if (_sleep_unless_stopped(1.2)) return;
    ++tick;
    bool changed = false;
    bool window_lost = false;
    for (const auto& f : fence_store_.all()) {
      // One fence's failure must not stop the others from being kept in place.
      try {
        const std::string& id = f.id;
        if (f.hidden) continue;
        auto hwnd = _fence_hwnd(id);
        if (!hwnd || !*hwnd) continue;
        if (!native->is_window(*hwnd)) {
          window_lost = true;
          continue;
        }
        if (native->is_minimized(*hwnd)) {
          native->restore_no_activate(*hwnd);
          native->raise_in_parent(*hwnd);
          continue;
        }
        if (tick % 2 == 0) native->raise_in_parent(*hwnd);
        auto rect = native->get_rect(*hwnd);
        if (!rect || rect->w <= 0 || rect->h <= 0) continue;
        if (auto shown = _displaced.shown_at(id)) {
          // Still where it was put to stay reachable: the stored place waits
          // for its monitor. Moved by the user: that is the new place.
          if (shown->x == rect->x && shown->y == rect->y) continue;
          _displaced.clear(id);
        }
        fence_store_.update(id, [&](Fence& rec) {
          bool differs = rec.x != rect->x || rec.y != rect->y || rec.w != rect->w || (!rec.rolled && rec.h != rect->h);
          if (!differs) return;
          rec.x = rect->x;
          rec.y = rect->y;
          rec.w = rect->w;
          if (!rec.rolled) rec.h = rect->h;
          changed = true;
        });
      } catch (const std::exception& e) {
        log_line(std::string("[fence] layout sync: ") + e.what());
      }
    }
    if (changed) fence_store_.save();
    // A window that died with the desktop window it lived in (the shell
    // restarted without a word) is made again.
    if (window_lost) _recover_fence_windows();
  }
}

}  // namespace quillet
