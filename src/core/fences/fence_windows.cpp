// Windows are made hidden; a short-lived set-up task takes the native window
// the host made, puts it in the desktop layer, places it and only then shows
// it, so a fence never flashes up in the wrong place.
#include "core/fences/fence_windows.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/log.h"
#include "core/text.h"

namespace quillet {

namespace {

constexpr const char* kRefreshHook = "window.fenceRefresh && window.fenceRefresh()";
constexpr const char* kCloseMenuHook = "window.fenceCloseMenu && window.fenceCloseMenu()";

std::string scroll_hook(std::int64_t dy) {
  return "window.fenceScroll && window.fenceScroll(" + std::to_string(dy) + ")";
}

std::string set_pos_hook(std::int64_t x, std::int64_t y) {
  return "window.fenceSetPos && window.fenceSetPos(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

int pixels(std::int64_t v) { return static_cast<int>(v); }

std::string window_title(const std::string& fence_id) { return "QuilletFence_" + fence_id; }

}  // namespace

FenceWindows::FenceWindows(FenceWindowsSetup setup)
    : page_(std::move(setup.page)),
      webview_(std::move(setup.webview)),
      native_(setup.native),
      fences_(*setup.fences),
      start_thread_(std::move(setup.start_thread)),
      sleep_unless_stopped_(std::move(setup.sleep_unless_stopped)),
      stopping_(std::move(setup.stopping)) {}

// ---- Windows -----------------------------------------------------------------

void FenceWindows::create(const Fence& f) {
  const std::string& id = f.id;
  if (!webview_) return;
  WindowOptions o;
  o.title = window_title(id);
  // Ids come from fences.json, which anyone can edit.
  o.html = replace_all(page_, "__FENCE_ID__", html_attribute(id));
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
  o.min_height = TITLE_H;
  o.background_color = "#0d0f14";
  o.hidden = true;
  o.text_select = false;
  WindowId window = 0;
  try {
    window = webview_->create_window(o);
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
    std::lock_guard lock(mu_);
    if (fences_.contains(id) && !windows_.count(id)) {
      windows_[id] = window;
      adopted = true;
    }
  }
  if (!adopted) {
    try {
      webview_->destroy(window);
    } catch (const std::exception& e) {
      log_line(std::string("[fence] spare window: ") + e.what());
    }
    return;
  }
  if (!f.hidden) start_thread_([this, id] { set_up(id); });
}

void FenceWindows::set_up(const std::string& fence_id) {
  auto win = window(fence_id);
  if (!win) return;
  NativeHandle hwnd = handle(fence_id).value_or(0);
  if (!hwnd && webview_) hwnd = webview_->native_handle(*win);
  if (!hwnd) {
    // A host that cannot name its windows: look for the unique title.
    std::string title = window_title(fence_id);
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (stopping_()) return;
      hwnd = native_->find_hwnd(title);
      if (hwnd) break;
      if (sleep_unless_stopped_(0.1)) return;
    }
  }
  if (!hwnd || !claim(fence_id, *win, hwnd)) return;
  native_->set_desktop_exstyle(hwnd);
  native_->attach_to_desktop(hwnd);
  if (auto f = fences_.find(fence_id)) {
    int height = f->rolled ? rolled_height(hwnd) : pixels(f->h);
    Rect stored{pixels(f->x), pixels(f->y), pixels(f->w), height};
    move_within_reach(fence_id, hwnd, stored, std::nullopt, native_->work_areas());
  }
  native_->enable_drop(hwnd, fence_id);
  native_->show_no_activate(hwnd);
  // A hide or delete that came while the window was being shown wins: it may
  // have found the window not yet shown, so the last word is checked here.
  if (!shows_window(fence_id, *win)) {
    native_->hide(hwnd);
    return;
  }
  native_->raise_in_parent(hwnd);
  apply_region(fence_id);
}

bool FenceWindows::claim(const std::string& fence_id, WindowId window, NativeHandle hwnd) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(fence_id);
  if (it == windows_.end() || it->second != window) return false;
  auto f = fences_.find(fence_id);
  if (!f || f->hidden) return false;
  handles_[fence_id] = hwnd;
  return true;
}

bool FenceWindows::shows_window(const std::string& fence_id, WindowId window) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(fence_id);
  if (it == windows_.end() || it->second != window) return false;
  auto f = fences_.find(fence_id);
  return f && !f->hidden;
}

void FenceWindows::destroy(const std::string& fence_id) {
  auto win = window(fence_id);
  auto hwnd = handle(fence_id);
  forget(fence_id);
  if (hwnd && *hwnd && native_) native_->release(*hwnd);
  if (win && webview_) {
    try {
      webview_->destroy(*win);
    } catch (const std::exception& e) {
      log_line("[fence] cannot close the window of fence " + fence_id + ": " + e.what());
    } catch (...) {
      log_line("[fence] cannot close the window of fence " + fence_id);
    }
  }
}

void FenceWindows::destroy_all() {
  for (const auto& id : ids()) destroy(id);
}

void FenceWindows::spawn_all() {
  for (const auto& f : fences_.all()) {
    if (stopping_()) return;
    create(f);
    if (sleep_unless_stopped_(0.05)) return;
  }
}

void FenceWindows::show(const Fence& f) {
  if (window(f.id)) {
    start_thread_([this, id = f.id] { set_up(id); });
  } else {
    create(f);
  }
}

void FenceWindows::hide(const std::string& fence_id) {
  if (auto hwnd = handle(fence_id)) {
    native_->hide(*hwnd);
  } else if (auto win = window(fence_id); win && webview_) {
    try {
      webview_->hide(*win);
    } catch (const std::exception& e) {
      log_line("[fence] cannot hide the window of fence " + fence_id + ": " + e.what());
    } catch (...) {
      log_line("[fence] cannot hide the window of fence " + fence_id);
    }
  }
}

void FenceWindows::raise(const std::string& fence_id) {
  if (auto hwnd = handle(fence_id)) native_->raise_in_parent(*hwnd);
}

void FenceWindows::set_rolled(const std::string& fence_id, bool rolled, std::int64_t unrolled_h) {
  if (auto hwnd = handle(fence_id)) {
    if (auto rect = native_->get_rect(*hwnd)) {
      int h = rolled ? rolled_height(*hwnd) : pixels(unrolled_h);
      native_->move_resize(*hwnd, rect->x, rect->y, rect->w, h);
    }
  }
  apply_region(fence_id);
}

int FenceWindows::rolled_height(NativeHandle hwnd) {
  // nearbyint rounds halves to the even neighbour (42.5 -> 42).
  return static_cast<int>(std::nearbyint(TITLE_H * native_->get_dpi(hwnd) / 96.0));
}

void FenceWindows::apply_region(const std::string& fence_id) {
  auto f = fences_.find(fence_id);
  auto hwnd = handle(fence_id);
  if (!f || !hwnd || !*hwnd) return;
  auto rect = native_->get_rect(*hwnd);
  if (!rect) return;
  if (rect->w > 0 && rect->h > 0) native_->set_corner_radius(*hwnd, rect->w, rect->h, pixels(f->radius));
}

std::map<std::string, Rect> FenceWindows::shown_rects() const {
  std::map<std::string, NativeHandle> handles;
  {
    std::lock_guard lock(mu_);
    handles = handles_;
  }
  std::map<std::string, Rect> out;
  for (const auto& [id, hwnd] : handles) {
    if (!hwnd) continue;
    auto rect = native_ ? native_->get_rect(hwnd) : std::nullopt;
    if (rect && rect->w > 0 && rect->h > 0) out[id] = *rect;
  }
  return out;
}

// ---- Registries --------------------------------------------------------------

std::optional<WindowId> FenceWindows::window(const std::string& fence_id) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(fence_id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<NativeHandle> FenceWindows::handle(const std::string& fence_id) const {
  std::lock_guard lock(mu_);
  auto it = handles_.find(fence_id);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

void FenceWindows::set_window(const std::string& fence_id, WindowId window) {
  std::lock_guard lock(mu_);
  windows_[fence_id] = window;
}

void FenceWindows::set_handle(const std::string& fence_id, NativeHandle hwnd) {
  std::lock_guard lock(mu_);
  handles_[fence_id] = hwnd;
}

void FenceWindows::forget(const std::string& fence_id) {
  std::lock_guard lock(mu_);
  windows_.erase(fence_id);
  handles_.erase(fence_id);
  anchors_.erase(fence_id);
}

std::vector<std::string> FenceWindows::ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, window] : windows_) out.push_back(id);
  return out;
}

// ---- Keeping them in place ---------------------------------------------------

void FenceWindows::on_desktop_change(DesktopChange change) {
  if (stopping_()) return;
  start_thread_([this, change] {
    // Explorer takes a moment to put up its new desktop window.
    if (sleep_unless_stopped_(change == DesktopChange::shell_restarted ? 0.5 : 0.2)) return;
    recover();
    place_on_screen();
  });
}

void FenceWindows::recover() {
  if (!native_) return;
  for (const auto& id : ids()) {
    if (stopping_()) return;
    auto hwnd = handle(id);
    if (!hwnd || !*hwnd) continue;
    if (native_->is_window(*hwnd)) {
      if (shows_window(id, window(id).value_or(0))) native_->attach_to_desktop(*hwnd);
      continue;
    }
    log_line("[fence] window of " + id + " is gone; making it again");
    destroy(id);
    if (auto f = fences_.find(id)) create(*f);
  }
}

void FenceWindows::move_within_reach(const std::string& fence_id, NativeHandle hwnd, const Rect& stored,
                                     const std::optional<Rect>& now, const std::vector<Rect>& areas) {
  Rect place = reachable_place(stored, areas, rolled_height(hwnd));
  const bool displaced = place.x != stored.x || place.y != stored.y;
  // Noted before the move and forgotten only after it, so the layout loop
  // never takes a place it sees meanwhile for one the user chose.
  if (displaced) displaced_.set(fence_id, place);
  if (!now || now->x != place.x || now->y != place.y || now->w != place.w || now->h != place.h)
    native_->move_resize(hwnd, place.x, place.y, place.w, place.h);
  if (!displaced) displaced_.clear(fence_id);
}

void FenceWindows::place_on_screen() {
  if (!native_) return;
  const std::vector<Rect> areas = native_->work_areas();
  for (const auto& f : fences_.all()) {
    if (f.hidden) continue;
    auto hwnd = handle(f.id);
    if (!hwnd || !*hwnd) continue;
    auto now = native_->get_rect(*hwnd);
    if (!now) continue;
    // The record's place, not the window's: a fence moved aside earlier goes
    // back when its monitor has returned.
    Rect stored{pixels(f.x), pixels(f.y), now->w, now->h};
    move_within_reach(f.id, *hwnd, stored, *now, areas);
  }
}

void FenceWindows::layout_sync_loop() {
  long tick = 0;
  while (!stopping_()) {
    if (sleep_unless_stopped_(1.2)) return;
    ++tick;
    bool changed = false;
    bool window_lost = false;
    for (const auto& f : fences_.all()) {
      // One fence's failure must not stop the others from being kept in place.
      try {
        const std::string& id = f.id;
        if (f.hidden) continue;
        auto hwnd = handle(id);
        if (!hwnd || !*hwnd) continue;
        if (!native_->is_window(*hwnd)) {
          window_lost = true;
          continue;
        }
        if (native_->is_minimized(*hwnd)) {
          native_->restore_no_activate(*hwnd);
          native_->raise_in_parent(*hwnd);
          continue;
        }
        if (tick % 2 == 0) native_->raise_in_parent(*hwnd);
        auto rect = native_->get_rect(*hwnd);
        if (!rect || rect->w <= 0 || rect->h <= 0) continue;
        if (auto shown = displaced_.shown_at(id)) {
          // Still where it was put to stay reachable: the stored place waits
          // for its monitor. Moved by the user: that is the new place.
          if (shown->x == rect->x && shown->y == rect->y) continue;
          displaced_.clear(id);
        }
        fences_.update(id, [&](Fence& rec) {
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
    if (changed) fences_.save();
    // A window that died with the desktop window it lived in (the shell
    // restarted without a word) is made again.
    if (window_lost) recover();
  }
}

// ---- Pages -------------------------------------------------------------------

void FenceWindows::refresh(const std::string& fence_id) {
  if (auto win = window(fence_id)) post_hook(*win, kRefreshHook);
}

void FenceWindows::refresh_all() {
  for (const auto& id : ids()) refresh(id);
}

void FenceWindows::post_hook(WindowId window, const std::string& script) {
  if (!webview_) return;
  try {
    webview_->evaluate_js(window, script);
  } catch (...) {
    log_caught("[fence] cannot run a hook in a fence page");
  }
}

// ---- The mouse ---------------------------------------------------------------

bool FenceWindows::drag_begin(const std::string& fence_id) {
  auto hwnd = handle(fence_id);
  if (!hwnd) return false;
  auto rect = native_->get_rect(*hwnd);
  auto cursor = native_->get_cursor_pos();
  if (!rect || !cursor) return false;
  std::lock_guard lock(mu_);
  anchors_[fence_id] = Anchor{*rect, *cursor};
  return true;
}

bool FenceWindows::move_update(const std::string& fence_id) {
  std::optional<Anchor> anchor;
  {
    std::lock_guard lock(mu_);
    if (auto it = anchors_.find(fence_id); it != anchors_.end()) anchor = it->second;
  }
  auto hwnd = handle(fence_id);
  if (!anchor || !hwnd) return false;
  auto cursor = native_->get_cursor_pos();
  if (!cursor) return false;
  native_->move_resize(*hwnd, anchor->rect.x + (cursor->x - anchor->cursor.x),
                       anchor->rect.y + (cursor->y - anchor->cursor.y), anchor->rect.w, anchor->rect.h);
  return true;
}

bool FenceWindows::resize_update(const std::string& fence_id) {
  std::optional<Anchor> anchor;
  {
    std::lock_guard lock(mu_);
    if (auto it = anchors_.find(fence_id); it != anchors_.end()) anchor = it->second;
  }
  auto hwnd = handle(fence_id);
  if (!anchor || !hwnd) return false;
  auto cursor = native_->get_cursor_pos();
  if (!cursor) return false;
  // The minimum is in logical pixels; the window is measured in physical ones.
  double scale = native_->get_dpi(*hwnd) / 96.0;
  int min_w = static_cast<int>(FENCE_MIN_W * scale);
  int min_h = static_cast<int>(FENCE_MIN_H * scale);
  int w = std::max(anchor->rect.w + (cursor->x - anchor->cursor.x), min_w);
  int h = std::max(anchor->rect.h + (cursor->y - anchor->cursor.y), min_h);
  native_->move_resize(*hwnd, anchor->rect.x, anchor->rect.y, w, h);
  apply_region(fence_id);
  return true;
}

void FenceWindows::drag_end(const std::string& fence_id) {
  {
    std::lock_guard lock(mu_);
    anchors_.erase(fence_id);
  }
  auto hwnd = handle(fence_id);
  if (hwnd && fences_.contains(fence_id)) {
    auto rect = native_->get_rect(*hwnd);
    if (rect && rect->w > 0 && rect->h > 0) {
      bool stored = fences_.update(fence_id, [&](Fence& f) {
        f.x = rect->x;
        f.y = rect->y;
        f.w = rect->w;
        // A rolled fence is only its title bar tall; keep the height it unrolls to.
        if (!f.rolled) f.h = rect->h;
      });
      if (stored) fences_.save();
    }
  }
  apply_region(fence_id);
  auto f = fences_.find(fence_id);
  auto win = window(fence_id);
  if (f && win) post_hook(*win, set_pos_hook(f->x, f->y));
}

void FenceWindows::menu_opened(const std::string& fence_id) {
  std::lock_guard lock(mu_);
  open_menu_ = fence_id;
}

void FenceWindows::menu_closed(const std::string& fence_id) {
  std::lock_guard lock(mu_);
  // A late close from another fence must not forget a menu opened since.
  if (open_menu_ == fence_id) open_menu_.reset();
}

void FenceWindows::on_mouse_down(const std::optional<std::string>& fence_id) {
  std::string open;
  {
    std::lock_guard lock(mu_);
    if (!open_menu_ || open_menu_->empty() || open_menu_ == fence_id) return;
    open = *open_menu_;
    open_menu_.reset();
  }
  if (auto win = window(open)) post_hook(*win, kCloseMenuHook);
}

void FenceWindows::on_wheel(const std::string& fence_id, int delta) {
  if (auto win = window(fence_id)) post_hook(*win, scroll_hook(-static_cast<std::int64_t>(delta)));
}

}  // namespace quillet
